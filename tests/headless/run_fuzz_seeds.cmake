cmake_minimum_required(VERSION 3.18)
# Runs tools/fuzz/run_seeds.sh and checks its report and exit status.
#   -DSCRIPT=<run_seeds.sh> -DBUILD=<build folder> -DARGS=<^^-separated arguments>
#   -DEXPECT=<^^-separated regexes> -DSTATUS=<exit status expected>
string(REPLACE "^^" ";" args "${ARGS}")
execute_process(COMMAND sh ${SCRIPT} -b ${BUILD} ${args}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 600)
if(NOT status EQUAL STATUS)
  message(FATAL_ERROR "run_seeds.sh ${args} ended with ${status}, expected ${STATUS}:\n${out}${err}")
endif()
string(REPLACE "^^" ";" expectations "${EXPECT}")
foreach(regex ${expectations})
  if(NOT "${out}${err}" MATCHES "${regex}")
    message(FATAL_ERROR "no match for \"${regex}\" in:\n${out}${err}")
  endif()
endforeach()
