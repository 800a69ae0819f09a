cmake_minimum_required(VERSION 3.18)
# Runs karvel-headless twice on the same machine, once with scripted keys (or other extra
# arguments) and once without, and compares the pictures of the frames from FROM on: with
# CHANGED=1 at least one must differ (the keys changed what is shown), with CHANGED=0 all must be
# the same.
#   -DTOOL=<karvel-headless> -DEMULATOR=<runner, may be empty> -DWORK=<scratch dir>
#   -DARGS=<arguments of both runs, separated by ^^>  -DKEYS=<the --keys list, may be empty>
#   -DEXTRA=<further arguments of the second run, separated by ^^>
#   -DFRAMES=<frames to run>  -DFROM=<first frame compared>  -DCHANGED=<0 or 1>
string(REPLACE "^^" ";" args "${ARGS}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/tmp)

foreach(run plain keys)
  set(extra)
  if(run STREQUAL "keys")
    string(REPLACE "^^" ";" extra "${EXTRA}")
    if(KEYS)
      list(APPEND extra --keys ${KEYS})
    endif()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK}/tmp ${EMULATOR} ${TOOL} ${args} ${extra}
                          --frames ${FRAMES} --png-every 1 ${WORK}/${run}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out MATCHES "frames=${FRAMES} ")
    message(FATAL_ERROR "karvel-headless ${args} ${extra} ended with ${status}:\n${out}${err}")
  endif()
endforeach()

set(differing 0)
math(EXPR last "${FRAMES} - 1")
foreach(frame RANGE ${FROM} ${last})
  string(LENGTH "${frame}" digits)
  math(EXPR pad "6 - ${digits}")
  string(REPEAT "0" ${pad} zeros)
  set(name frame-${zeros}${frame}.png)
  foreach(run plain keys)
    if(NOT EXISTS ${WORK}/${run}/${name})
      message(FATAL_ERROR "${run} run wrote no ${name}")
    endif()
  endforeach()
  file(SHA256 ${WORK}/plain/${name} a)
  file(SHA256 ${WORK}/keys/${name} b)
  if(NOT a STREQUAL b)
    math(EXPR differing "${differing} + 1")
  endif()
endforeach()

if(CHANGED AND differing EQUAL 0)
  message(FATAL_ERROR "${KEYS} ${EXTRA} changed no picture from frame ${FROM} on")
elseif(NOT CHANGED AND NOT differing EQUAL 0)
  message(FATAL_ERROR "${KEYS} ${EXTRA} changed ${differing} pictures from frame ${FROM} on")
endif()
file(REMOVE_RECURSE ${WORK})
