# The example consumer in C on an index of the samples: its output and exit
# status for a keyword held twice, an absent keyword and a missing file.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(GLOB samples ${SAMPLES}/*.ndx)
execute_process(COMMAND ${PREPARE} ${samples} WORKING_DIRECTORY ${WORK} OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "KorvelPrepare: exit status ${status}")
endif()

function(expect_lookup keyword file expected_status expected_out expected_err)
  execute_process(COMMAND ${LOOKUP} ${file} ${keyword}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL expected_status OR NOT out STREQUAL expected_out OR NOT err STREQUAL expected_err)
    message(FATAL_ERROR "korvel_lookup ${file} ${keyword}: status ${status}, output [${out}], errors [${err}]; "
                        "expected ${expected_status}, [${expected_out}], [${expected_err}]")
  endif()
endfunction()

string(ASCII 9 tab)
expect_lookup(Open ${WORK}/kz.ndx 0
  "Open${tab}editor.inf${tab}OpenFile${tab}${tab}\nOpen${tab}files.inf${tab}FolderOpen${tab}${tab}\n" "")
expect_lookup(Ope ${WORK}/kz.ndx 1 "" "")
expect_lookup(Open ${WORK}/missing.ndx 2 ""
  "korvel_lookup: ${WORK}/missing.ndx: cannot open: No such file or directory\n")
