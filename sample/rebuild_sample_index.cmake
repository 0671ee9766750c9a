# Rebuilds the index of the sample patient tree and prints the tool's messages, its exit status and the
# index. Run from the source folder, with TOOL and INDEX set.
get_filename_component(index_folder "${INDEX}" DIRECTORY)
file(MAKE_DIRECTORY "${index_folder}")
message(STATUS "${TOOL} sample\\Patients ${INDEX}")
execute_process(COMMAND "${TOOL}" "sample\\Patients" "${INDEX}" RESULT_VARIABLE status)
message("\nexit status: ${status}")
file(READ "${INDEX}" index)
message("index ${INDEX}:\n${index}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the sample rebuild ended with status ${status}")
endif()
