cmake_minimum_required(VERSION 3.18)
# Runs reload_core on content of one kind:
#   reset  a program that resets the machine once (its first run) and then spins
#   fatal  a configuration whose language file is missing, which stops the machine as it loads
#   -DRELOAD=<reload_core> -DEMULATOR=<runner> -DCORE=<core library> -DGUEST=<machine_reset.bin>
#   -DWORK=<dir> -DKIND=<reset|fatal> -DCYCLES=<n> -DFRAMES=<n> -DGROWTH=<KB, negative: not checked>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/game ${WORK}/save)
if(KIND STREQUAL "fatal")
  file(WRITE ${WORK}/game/BAD.CONF "[karvel]\nlanguage=${WORK}/game/missing.lng\n")
  set(content ${WORK}/game/BAD.CONF)
  set(fatal fatal)
else()
  configure_file(${GUEST} ${WORK}/game/RESET.COM COPYONLY)
  file(WRITE ${WORK}/game/RUN.BAT "@echo off\r\nreset 64\r\n")
  set(content ${WORK}/game/RUN.BAT)
  set(fatal)
endif()
execute_process(COMMAND ${EMULATOR} ${RELOAD} ${CORE} ${content} ${WORK}/save ${CYCLES} ${FRAMES} ${GROWTH} ${fatal}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 600)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "reload_core ended with ${status}:\n${out}${err}")
endif()
if(KIND STREQUAL "fatal")
  if(NOT "${out}${err}" MATCHES "MSG:Can't load messages: [^\n]*missing.lng")
    message(FATAL_ERROR "the machine did not stop on the missing language file:\n${out}${err}")
  endif()
else()
  # One line a run of the program: one a cycle, and one more after the reset.
  file(STRINGS ${WORK}/game/LOG.TXT runs)
  list(LENGTH runs count)
  math(EXPR expected "${CYCLES} + 1")
  if(NOT count EQUAL expected)
    message(FATAL_ERROR "the program ran ${count} times, not ${expected}: the machine did not reset once:\n${out}${err}")
  endif()
endif()
message(STATUS "${out}")
