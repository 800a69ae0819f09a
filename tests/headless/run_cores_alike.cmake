cmake_minimum_required(VERSION 3.18)
# Runs a guest program through karvel-headless on the normal and on the dynamic core (or on the
# cores CORES names) and fails unless all leave the same text screen and the same sound, byte for
# byte, and the screen shows what EXPECT asks.
#   -DTOOL=<karvel-headless> -DEMULATOR=<runner, may be empty> -DGUEST=<the program>
#   -DCOMMAND=<the command line the shell runs, the program named PROGRAM> -DFRAMES=<frames>
#   -DDONE=<text the screen shows once the program has ended> -DWORK=<scratch dir>
#   [-DCORES=<^^-separated cores>] [-DKEYS=<keys for --keys>]
#   [-DEXPECT=<regular expression the screen must match as well>]
#   [-DHELPER=<a program beside it, named HELPER>] (COMMAND may hold ^^-separated lines)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/tmp ${WORK}/game)
file(COPY_FILE ${GUEST} ${WORK}/game/PROGRAM.COM)
if(HELPER)
  file(COPY_FILE ${HELPER} ${WORK}/game/HELPER.COM)
endif()
string(REPLACE "^^" "\r\n" batch "${COMMAND}")
file(WRITE ${WORK}/game/RUN.BAT "${batch}\r\n")
if(CORES)
  string(REPLACE "^^" ";" cores "${CORES}")
else()
  set(cores normal dynamic)
endif()
set(keys)
if(KEYS)
  set(keys --keys ${KEYS})
endif()
foreach(core ${cores})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK}/tmp ${EMULATOR} ${TOOL} --quiet
                          --frames ${FRAMES} --set karvel_qel_cpu_core=${core} ${keys}
                          --text ${WORK}/${core}.txt --wav ${WORK}/${core}.wav ${WORK}/game/RUN.BAT
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the run on the ${core} core ended with ${status}:\n${out}${err}")
  endif()
  file(SHA256 ${WORK}/${core}.txt text_${core})
  file(SHA256 ${WORK}/${core}.wav sound_${core})
endforeach()
list(GET cores 0 first)
file(READ ${WORK}/${first}.txt screen)
if(NOT screen MATCHES "${DONE}")
  message(FATAL_ERROR "the program did not end within ${FRAMES} frames:\n${screen}")
endif()
if(EXPECT AND NOT screen MATCHES "${EXPECT}")
  message(FATAL_ERROR "no match for \"${EXPECT}\" in:\n${screen}")
endif()
foreach(core ${cores})
  if(NOT text_${core} STREQUAL text_${first})
    file(READ ${WORK}/${core}.txt other)
    message(FATAL_ERROR "the screens differ:\n${screen}\n--- ${core} core:\n${other}")
  endif()
  if(NOT sound_${core} STREQUAL sound_${first})
    message(FATAL_ERROR "the sound differs (${WORK}/${first}.wav, ${WORK}/${core}.wav)")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
