# The shared library exports exactly the functions that the C header
# declares, and the Debian symbols file lists exactly those.
function(names_of description output)
  list(REMOVE_DUPLICATES ARGN)
  list(SORT ARGN)
  set(${output} "${ARGN}" PARENT_SCOPE)
  message(STATUS "${description}: ${ARGN}")
endfunction()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE exported RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${LIBRARY}: exit status ${status}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${exported}")
set(lExported)
foreach(line IN LISTS lines)
  # "address type name"; a version node (type A) is no symbol.
  if(line MATCHES "^[0-9a-f]* *([A-Za-z]) ([^ @]+)" AND NOT CMAKE_MATCH_1 STREQUAL "A")
    list(APPEND lExported ${CMAKE_MATCH_2})
  endif()
endforeach()
names_of("exported" lExported ${lExported})

file(STRINGS ${HEADER} lDeclarations REGEX "^KORVEL_INDEX_API ")
set(lDeclared)
foreach(declaration IN LISTS lDeclarations)
  string(REGEX MATCH "(korvel_index_[a-z0-9_]+)\\(" match "${declaration}")
  list(APPEND lDeclared ${CMAKE_MATCH_1})
endforeach()
names_of("declared" lDeclared ${lDeclared})

file(STRINGS ${SYMBOLS} lEntries REGEX "^ [^ ]+@Base ")
set(lListed)
foreach(entry IN LISTS lEntries)
  string(REGEX MATCH "^ ([^ ]+)@Base" match "${entry}")
  list(APPEND lListed ${CMAKE_MATCH_1})
endforeach()
names_of("in the symbols file" lListed ${lListed})

if(NOT lDeclared OR NOT lExported STREQUAL lDeclared OR NOT lListed STREQUAL lDeclared)
  message(FATAL_ERROR "exported, declared and listed symbols differ")
endif()
