cmake_minimum_required(VERSION 3.18)
# Runs the core on a configuration that names files, and checks what the run printed and left on
# its text screen. The run must end by itself, within its time limit: a file that never ends or a
# pipe without a writer must not hold it.
#   -DTOOL=<karvel-headless> -DEMULATOR=<runner> -DWORK=<dir> -DCONF=<^^-separated lines of
#   %WORK%/run.conf> -DFRAMES=<n> -DEXPECT=<^^-separated regexes over the output and the screen>
#   [-DFIFOS=<^^-separated pipes made in WORK>] [-DSPARSE=<^^-separated NAME:BYTES files made in WORK>]
#   [-DISO=<name: an ISO image holding README.TXT made in WORK with xorriso>]
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/tmp)
string(REPLACE "^^" ";" fifos "${FIFOS}")
foreach(f ${fifos})
  execute_process(COMMAND mkfifo ${WORK}/${f} RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "cannot make the pipe ${WORK}/${f}")
  endif()
endforeach()
string(REPLACE "^^" ";" sparse "${SPARSE}")
foreach(s ${sparse})
  string(REPLACE ":" ";" parts "${s}")
  list(GET parts 0 name)
  list(GET parts 1 bytes)
  execute_process(COMMAND truncate -s ${bytes} ${WORK}/${name} RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "cannot make ${WORK}/${name}")
  endif()
endforeach()
if(ISO)
  file(MAKE_DIRECTORY ${WORK}/iso)
  file(WRITE ${WORK}/iso/README.TXT "on the disc\n")
  execute_process(COMMAND xorriso -as mkisofs -quiet -o ${WORK}/${ISO} ${WORK}/iso RESULT_VARIABLE made
                  OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "cannot make ${WORK}/${ISO}:\n${log}")
  endif()
endif()
string(REPLACE "^^" "\n" conf "${CONF}")
string(REPLACE "%WORK%" "${WORK}" conf "${conf}")
file(WRITE ${WORK}/run.conf "${conf}\n")

execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK}/tmp ${EMULATOR} ${TOOL} --frames ${FRAMES}
                        --text ${WORK}/screen.txt ${WORK}/run.conf
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 120)
set(screen "")
if(EXISTS ${WORK}/screen.txt)
  file(READ ${WORK}/screen.txt screen)
endif()
set(all "${out}${err}\n--- screen:\n${screen}")
if(NOT status MATCHES "^[0-9]+$")
  message(FATAL_ERROR "the run did not end by itself (${status}):\n${all}")
endif()
string(REPLACE "^^" ";" expectations "${EXPECT}")
string(REPLACE "%WORK%" "${WORK}" expectations "${expectations}")
foreach(regex ${expectations})
  if(NOT all MATCHES "${regex}")
    message(FATAL_ERROR "no match for \"${regex}\" in:\n${all}")
  endif()
endforeach()
