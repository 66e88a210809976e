# Each manual page's title line names the project's version, which
# src/index/cmake/KorvelVersion.cmake holds: a new version that leaves a page
# behind fails here.
#   cmake -DSOURCE=<project folder> -DVERSION=<version> -P tests/ManualPageVersionTest.cmake
file(GLOB lPages ${SOURCE}/man/*.[1-9] ${SOURCE}/src/index/*.[1-9])
if(NOT lPages)
  message(FATAL_ERROR "no manual pages in ${SOURCE}/man or ${SOURCE}/src/index")
endif()
set(faults "")
foreach(page IN LISTS lPages)
  file(STRINGS ${page} title REGEX "^\\.TH " LIMIT_COUNT 1)
  string(FIND "${title}" "\"KorvelPrepare ${VERSION}\"" at)
  if(at EQUAL -1)
    string(APPEND faults "${page}: title line [${title}] does not name KorvelPrepare ${VERSION}\n")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "${faults}")
endif()
