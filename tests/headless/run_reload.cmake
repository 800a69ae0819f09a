cmake_minimum_required(VERSION 3.18)
# Runs reload_core on a program that resets the machine once (its first run) and then spins.
#   -DRELOAD=<reload_core> -DEMULATOR=<runner> -DCORE=<core library> -DGUEST=<machine_reset.bin>
#   -DWORK=<dir> -DCYCLES=<n> -DFRAMES=<n> -DGROWTH=<KB, negative: not checked>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/game ${WORK}/save)
configure_file(${GUEST} ${WORK}/game/RESET.COM COPYONLY)
file(WRITE ${WORK}/game/RUN.BAT "@echo off\r\nreset 64\r\n")
execute_process(COMMAND ${EMULATOR} ${RELOAD} ${CORE} ${WORK}/game/RUN.BAT ${WORK}/save ${CYCLES} ${FRAMES} ${GROWTH}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 600)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "reload_core ended with ${status}:\n${out}${err}")
endif()
# One line a run of the program: one a cycle, and one more after the reset.
file(STRINGS ${WORK}/game/LOG.TXT runs)
list(LENGTH runs count)
math(EXPR expected "${CYCLES} + 1")
if(NOT count EQUAL expected)
  message(FATAL_ERROR "the program ran ${count} times, not ${expected}: the machine did not reset once:\n${out}${err}")
endif()
message(STATUS "${out}")
