cmake_minimum_required(VERSION 3.18)
# Runs a guest program through karvel-headless on the normal and on the dynamic core and fails
# unless both leave the same text screen and the same sound, byte for byte.
#   -DTOOL=<karvel-headless> -DEMULATOR=<runner, may be empty> -DGUEST=<the program>
#   -DCOMMAND=<the command line the shell runs, the program named PROGRAM> -DFRAMES=<frames>
#   -DDONE=<text the screen shows once the program has ended> -DWORK=<scratch dir>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/tmp ${WORK}/game)
file(COPY_FILE ${GUEST} ${WORK}/game/PROGRAM.COM)
file(WRITE ${WORK}/game/RUN.BAT "${COMMAND}\r\n")
foreach(core normal dynamic)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK}/tmp ${EMULATOR} ${TOOL} --quiet
                          --frames ${FRAMES} --set karvel_qel_cpu_core=${core}
                          --text ${WORK}/${core}.txt --wav ${WORK}/${core}.wav ${WORK}/game/RUN.BAT
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the run on the ${core} core ended with ${status}:\n${out}${err}")
  endif()
  file(SHA256 ${WORK}/${core}.txt text_${core})
  file(SHA256 ${WORK}/${core}.wav sound_${core})
endforeach()
file(READ ${WORK}/normal.txt screen)
if(NOT screen MATCHES "${DONE}")
  message(FATAL_ERROR "the program did not end within ${FRAMES} frames:\n${screen}")
endif()
if(NOT text_normal STREQUAL text_dynamic)
  file(READ ${WORK}/dynamic.txt other)
  message(FATAL_ERROR "the screens differ:\n${screen}\n--- dynamic core:\n${other}")
endif()
if(NOT sound_normal STREQUAL sound_dynamic)
  message(FATAL_ERROR "the sound differs (${WORK}/normal.wav, ${WORK}/dynamic.wav)")
endif()
file(REMOVE_RECURSE ${WORK})
