# The reader library's folder, copied alone into a scratch folder, configures,
# builds and installs on its own, and installs exactly what the whole
# project's build (WHOLE) installs of the reader: the same files, links and
# bytes. What the whole project installs beyond the reader is the tool's.
#   cmake -DSOURCE=src/index -DWHOLE=<build folder> -DWORK=<scratch folder>
#         [-DGENERATOR=...] [-D<setting>=... for the settings below]
#         -P tests/ReaderAloneTest.cmake
# Without settings the folder is configured as a plain configure would be;
# a test of a build passes that build's compiler and flags on.
set(lToolFiles
  "^bin/KorvelPrepare$"
  "^bin/KorvelIndex$"
  "^share/man/man1/KorvelPrepare\\.1$"
  "^share/man/man1/KorvelIndex\\.1$"
  "^share/man/man5/kz\\.ndx\\.5$"
  "^share/doc/KorvelPrepare/LICENSE$")
# The kinds of file the reader installs, each of which must be there.
set(lReaderFiles
  "^include/korvel/KorvelIndexFile\\.hpp$"
  "^include/korvel/korvel_index\\.h$"
  "^include/korvel/korvel_index_version\\.h$"
  "/libkorvel_index\\.a$"
  "/libkorvel_index\\.so$"
  "/libkorvel_index\\.so\\.[0-9]+$"
  "/cmake/KorvelIndex/KorvelIndexConfig\\.cmake$"
  "/cmake/KorvelIndex/KorvelIndexTargets\\.cmake$"
  "/pkgconfig/korvel-index\\.pc$"
  "^share/man/man3/korvel_index\\.3$"
  "^share/man/man3/korvel_index_open\\.3$")
set(lForwarded CMAKE_MAKE_PROGRAM CMAKE_CXX_COMPILER CMAKE_CXX_FLAGS CMAKE_SHARED_LINKER_FLAGS
  CMAKE_BUILD_TYPE CMAKE_INSTALL_PREFIX KORVEL_WERROR)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: exit status ${status}\n${out}")
  endif()
endfunction()

# Both are installed under the same prefix, which the pkg-config file names,
# one after the other.
function(install_into build tree)
  run(${CMAKE_COMMAND} --install ${build} --prefix ${WORK}/prefix)
  file(RENAME ${WORK}/prefix ${WORK}/${tree})
endfunction()

function(installed_files tree output)
  file(GLOB_RECURSE lFiles LIST_DIRECTORIES false RELATIVE ${WORK}/${tree} ${WORK}/${tree}/*)
  list(SORT lFiles)
  set(${output} "${lFiles}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${SOURCE}/ DESTINATION ${WORK}/index)
set(lConfigure)
if(DEFINED GENERATOR)
  list(APPEND lConfigure -G ${GENERATOR})
endif()
foreach(setting IN LISTS lForwarded)
  if(DEFINED ${setting})
    list(APPEND lConfigure "-D${setting}=${${setting}}")
  endif()
endforeach()
run(${CMAKE_COMMAND} -S ${WORK}/index -B ${WORK}/build ${lConfigure})
run(${CMAKE_COMMAND} --build ${WORK}/build)
install_into(${WORK}/build alone)
install_into(${WHOLE} whole)

installed_files(alone lAlone)
installed_files(whole lWhole)
set(lWholeReader)
foreach(file IN LISTS lWhole)
  set(tool FALSE)
  foreach(pattern IN LISTS lToolFiles)
    if(file MATCHES "${pattern}")
      set(tool TRUE)
    endif()
  endforeach()
  if(NOT tool)
    list(APPEND lWholeReader ${file})
  endif()
endforeach()

set(lFaults)
foreach(pattern IN LISTS lReaderFiles)
  set(lMatches ${lAlone})
  list(FILTER lMatches INCLUDE REGEX "${pattern}")
  if(NOT lMatches)
    list(APPEND lFaults "nothing installed alone matches ${pattern}")
  endif()
endforeach()
if(NOT lAlone STREQUAL lWholeReader)
  set(lOnlyAlone ${lAlone})
  list(REMOVE_ITEM lOnlyAlone ${lWholeReader})
  set(lOnlyWhole ${lWholeReader})
  list(REMOVE_ITEM lOnlyWhole ${lAlone})
  foreach(file IN LISTS lOnlyAlone)
    list(APPEND lFaults "${file}: installed alone, not by the whole project")
  endforeach()
  foreach(file IN LISTS lOnlyWhole)
    list(APPEND lFaults "${file}: installed by the whole project, not alone")
  endforeach()
else()
  foreach(file IN LISTS lAlone)
    set(alone ${WORK}/alone/${file})
    set(whole ${WORK}/whole/${file})
    if(IS_SYMLINK ${alone} AND IS_SYMLINK ${whole})
      file(READ_SYMLINK ${alone} aloneTarget)
      file(READ_SYMLINK ${whole} wholeTarget)
      if(NOT aloneTarget STREQUAL wholeTarget)
        list(APPEND lFaults "${file}: links to ${aloneTarget} alone, to ${wholeTarget} in the whole project")
      endif()
    elseif(IS_SYMLINK ${alone} OR IS_SYMLINK ${whole})
      list(APPEND lFaults "${file}: a link in one install, a file in the other")
    else()
      file(SHA256 ${alone} aloneHash)
      file(SHA256 ${whole} wholeHash)
      if(NOT aloneHash STREQUAL wholeHash)
        list(APPEND lFaults "${file}: contents differ")
      endif()
    endif()
  endforeach()
endif()
if(lFaults)
  string(REPLACE ";" "\n" faults "${lFaults}")
  message(FATAL_ERROR "${faults}")
endif()
list(LENGTH lAlone count)
message(STATUS "the folder alone installs the ${count} reader files of the whole project, byte for byte")
