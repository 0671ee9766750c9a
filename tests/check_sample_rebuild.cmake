# Rebuilds the index of the sample tree shipped in sample/ and compares the index, the messages and the
# exit status with sample/expected/, byte for byte. Run from the source folder, with TOOL and WORK set.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${TOOL}" "sample\\Patients" "${WORK}/KZPatients.vxb"
                OUTPUT_FILE "${WORK}/output.txt" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the sample rebuild ended with status ${status}")
endif()
foreach(produced KZPatients.vxb output.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/${produced}" "sample/expected/${produced}"
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${produced} differs from sample/expected/${produced}")
  endif()
endforeach()
