# Plants one bad include at a time in a copy of src/ and expects the include check to refuse
# it, naming the include; the untouched copy must pass, so each refusal is the plant's.
cmake_minimum_required(VERSION 3.18)

function(run_check result output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${WORK}/src -DRULES=${RULES} -P ${CHECK}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(COPY ${SRC}/ DESTINATION ${WORK}/src)
run_check(rc out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the untouched copy of src/ fails the check:\n${out}")
endif()

# Each case: the file written (or rewritten), its new text, and what the check must say.
set(cases
  "cpu/planted.cpp|#include \"frontend/gfx.h\"|cpu/planted.cpp includes frontend/gfx.h: frontend/ is above cpu/"
  "video/scalers/planted.h|#include \"../../shell/shell.h\"|video/scalers/planted.h includes shell/shell.h: shell/ is above video/"
  "sound/planted.cpp|#include \"dos/dos.h\"|sound/planted.cpp includes dos/dos.h: dos/ is above sound/"
  "machine/support.h|#include \"cpu/regs.h\"|machine/support.h includes cpu/regs.h: cpu/ is above machine/"
  "sound/gus.cpp|// no include of the shell|\"allow sound/gus.cpp shell/shell.h\" is used by no include")
set(failed 0)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 file)
  list(GET fields 1 text)
  list(GET fields 2 expected)
  set(path ${WORK}/src/${file})
  set(original "")
  if(EXISTS ${path})
    file(READ ${path} original)
  endif()
  file(WRITE ${path} "${text}\n")
  run_check(rc out)
  if(original STREQUAL "")
    file(REMOVE ${path})
  else()
    file(WRITE ${path} "${original}")
  endif()
  string(FIND "${out}" "${expected}" at)
  if(rc EQUAL 0 OR at EQUAL -1)
    message(NOTICE "${file}: the check should have refused it with \"${expected}\"; it said (exit ${rc}):\n${out}")
    math(EXPR failed "${failed} + 1")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(failed GREATER 0)
  message(FATAL_ERROR "${failed} planted include(s) not refused")
endif()
