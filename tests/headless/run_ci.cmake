cmake_minimum_required(VERSION 3.18)
# Runs as a CI job makes them: what ended the run and the exit status, the console as a stream, a
# fixed clock, and run.sh's command line.
#   -DCASE=<name> -DTOOL=<karvel-headless> -DEMULATOR=<runner> -DRUN_SH=<run.sh> -DBUILD=<build tree>
#   -DGUEST=<tests/guest build folder> -DWORK=<scratch dir>
# WORK/game holds CI.COM (200 lines, then the exit code its tail gives, or "hang"), bad.conf (a
# configuration whose language file cannot be read: the machine stops on that error), CLK.COM
# (shows and saves the clock) and ARGS.COM (shows its tail); runs start in WORK/start.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/start ${WORK}/tmp ${WORK}/game)
file(COPY_FILE ${GUEST}/console_lines.bin ${WORK}/game/CI.COM)
file(WRITE ${WORK}/game/bad.conf "[karvel]\nlanguage=/dev/zero\n")
file(COPY_FILE ${GUEST}/clock_show.bin ${WORK}/game/CLK.COM)
file(COPY_FILE ${GUEST}/run_probe.bin ${WORK}/game/ARGS.COM)
set(start ${WORK}/start)
set(exit_on_end --set karvel_qel_exit_on_program_end=true)

# run(<headless|run.sh> args...): output in `out` (standard output in `stdout`), exit status in
# `status`.
macro(run how)
  if("${how}" STREQUAL "headless")
    set(command ${EMULATOR} ${TOOL} --quiet)
  else()
    set(command ${RUN_SH})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK}/tmp KARVEL_BUILD_DIR=${BUILD} KARVEL_RUN_BUILD=no
                          ${command} ${ARGN}
    WORKING_DIRECTORY ${start} OUTPUT_VARIABLE stdout ERROR_VARIABLE err RESULT_VARIABLE status)
  set(out "${stdout}${err}")
endmacro()

function(expect text regex what)
  if(NOT text MATCHES "${regex}")
    message(FATAL_ERROR "${what}: no match for \"${regex}\" in:\n${text}")
  endif()
endfunction()

function(reject text regex what)
  if(text MATCHES "${regex}")
    message(FATAL_ERROR "${what}: unexpected \"${regex}\" in:\n${text}")
  endif()
endfunction()

# A configuration whose start-up lines run LINE, then leave the shell.
function(conf name line)
  file(WRITE ${WORK}/game/${name}.conf "[autoexec]\nmount c \"${WORK}/game\"\nc:\n${line}\nexit\n")
endfunction()

if(CASE STREQUAL "exit_status")
  conf(seven "CI 7")
  conf(all "CI 255")
  conf(hang "CI hang")
  # One run a row: name, tool, arguments ("," between), status, how it ended, then what else the
  # output must hold (or "").
  set(rows
    "program_code|headless|${WORK}/game/seven.conf|7|exit:7|"
    "highest_code|headless|${WORK}/game/all.conf|255|exit:255|"
    "program_as_content|headless|${WORK}/game/CI.COM|0|exit:0|"
    "frames_run_out|headless|--frames,60,${WORK}/game/hang.conf|124|frames|the program had not ended when --frames 60 ran out"
    "fatal_stop|headless|${WORK}/game/bad.conf|125|error|the machine stopped on an error: MSG:Can't load messages"
    # The first run through run.sh makes the save folder; a program's 2 is no refusal.
    "run_sh_code_of_a_refusal|run.sh|../game/CI.COM,2|2|exit:2|saves: .*/karvel-save/"
    "run_sh_code|run.sh|../game/CI.COM,9|9|exit:9|"
    "run_sh_frames_run_out|run.sh|../game/CI.COM,hang,--frames,60|124|frames|"
    "run_sh_fatal_stop|run.sh|../game/bad.conf|125|error|MSG:Can't load messages")
  # Without the switch the statuses stay as they were, and the summary still says what ended it.
  set(plain_rows
    "plain_code|headless|${WORK}/game/seven.conf|0|exit:7|"
    "plain_frames_run_out|headless|--frames,60,${WORK}/game/hang.conf|0|frames|"
    "plain_fatal_stop|headless|${WORK}/game/bad.conf|0|error|the machine stopped on an error: MSG:Can't load messages")
  # The statuses are those the help names.
  run(headless --help)
  expect("${stdout}" "124 when\n--frames ran out first, 125 when the machine stopped on an error" help)
  foreach(row ${rows} - ${plain_rows})
    if(row STREQUAL "-")
      set(exit_on_end "")
      continue()
    endif()
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 how)
    list(GET fields 2 args)
    list(GET fields 3 want_status)
    list(GET fields 4 ended)
    list(GET fields 5 also)
    string(REPLACE "," ";" args "${args}")
    if(how STREQUAL "run.sh" AND NOT RUN_SH)
      continue()
    endif()
    run(${how} ${exit_on_end} ${args})
    if(NOT status EQUAL want_status)
      message(FATAL_ERROR "${name}: ended with ${status}, not ${want_status}:\n${out}")
    endif()
    expect("${stdout}" "frames=[0-9]+ audio_frames=[0-9]+ last_frame=[0-9]+x[0-9]+ shutdown=(yes|no) ended=${ended}\n"
           ${name})
    if(also)
      expect("${out}" "${also}" ${name})
    endif()
  endforeach()
elseif(CASE STREQUAL "console_stream")
  # Everything through the console, in order, also what scrolled off the screen long ago; to a
  # file and to standard output, before the summary.
  set(lines "")
  foreach(n RANGE 1 200)
    string(LENGTH "${n}" digits)
    if(digits EQUAL 1)
      set(n "00${n}")
    elseif(digits EQUAL 2)
      set(n "0${n}")
    endif()
    string(APPEND lines "line ${n}\n")
  endforeach()
  string(APPEND lines "bios ä\n")
  run(headless ${exit_on_end} --console console.txt --text screen.txt ${WORK}/game/CI.COM)
  if(NOT status EQUAL 0 OR NOT EXISTS ${start}/console.txt)
    message(FATAL_ERROR "no console written (status ${status}):\n${out}")
  endif()
  file(READ ${start}/console.txt console)
  string(FIND "${console}" "${lines}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the 200 lines and the BIOS's are not in the console as written:\n${console}")
  endif()
  file(READ ${start}/console.txt console_hex HEX)
  string(REGEX MATCH "^(..)*0d" carriage_return "${console_hex}")
  if(carriage_return)
    message(FATAL_ERROR "a carriage return in the console")
  endif()
  file(READ ${start}/screen.txt screen)
  reject("${screen}" "line 001" "the screen")
  run(headless ${exit_on_end} --console - ${WORK}/game/CI.COM)
  string(FIND "${stdout}" "${lines}" at)
  string(FIND "${stdout}" "frames=" summary)
  if(at LESS 0 OR summary LESS at)
    message(FATAL_ERROR "the lines are not on standard output before the summary:\n${stdout}")
  endif()
elseif(CASE STREQUAL "fixed_clock")
  # The program reads the clock every way a DOS program can and writes a file: two runs a few
  # seconds apart, with the clock fixed, give the same screen, picture, sound and file, stamped
  # with the emulated time.
  foreach(pass 1 2)
    file(REMOVE ${WORK}/game/CLOCK.TXT ${WORK}/game/EMPTY.TXT)
    run(headless --frames 70 --clock 1995-06-01T12:00:00 --text screen${pass}.txt --png shot${pass}.png
        --wav sound${pass}.wav ${WORK}/game/CLK.COM)
    if(NOT status EQUAL 0 OR NOT EXISTS ${WORK}/game/CLOCK.TXT)
      message(FATAL_ERROR "run ${pass} ended with ${status} or wrote no CLOCK.TXT:\n${out}")
    endif()
    file(READ ${WORK}/game/CLOCK.TXT clock${pass})
    file(TIMESTAMP ${WORK}/game/CLOCK.TXT stamp${pass} "%Y-%m-%d %H:%M")
    file(TIMESTAMP ${WORK}/game/EMPTY.TXT empty_stamp "%Y-%m-%d %H:%M")
    if(NOT empty_stamp STREQUAL "1995-06-01 12:00")
      message(FATAL_ERROR "EMPTY.TXT is stamped ${empty_stamp}, not with the emulated clock")
    endif()
    if(pass EQUAL 1)
      execute_process(COMMAND sleep 2)
    endif()
  endforeach()
  expect("${clock1}" "^dos=1995-06-01 1[12]:[05][09]:[0-9][0-9]\\.[0-9][0-9] cmos=1995-06-01 12:00:0[0-9] ticks=000C00[0-9A-F][0-9A-F]\n"
         "the clock read")
  if(NOT stamp1 STREQUAL "1995-06-01 12:00")
    message(FATAL_ERROR "CLOCK.TXT is stamped ${stamp1}, not with the emulated clock")
  endif()
  foreach(kind clock stamp)
    if(NOT "${${kind}1}" STREQUAL "${${kind}2}")
      message(FATAL_ERROR "the ${kind} differs: ${${kind}1} and ${${kind}2}")
    endif()
  endforeach()
  foreach(file screen%.txt shot%.png sound%.wav)
    string(REPLACE "%" 1 first ${file})
    string(REPLACE "%" 2 second ${file})
    file(SHA256 ${start}/${first} one)
    file(SHA256 ${start}/${second} two)
    if(NOT one STREQUAL two)
      message(FATAL_ERROR "${first} and ${second} differ")
    endif()
  endforeach()
  # A file made in the save overlay takes the emulated time too.
  file(REMOVE ${WORK}/game/CLOCK.TXT ${WORK}/game/EMPTY.TXT)
  file(MAKE_DIRECTORY ${start}/save)
  run(headless --frames 70 --clock 2001-02-03T04:05:06 --save-dir save --set karvel_qel_save_overlay=true
      ${WORK}/game/CLK.COM)
  set(saved ${start}/save/game/CLOCK.TXT)
  if(NOT EXISTS ${saved} OR EXISTS ${WORK}/game/CLOCK.TXT)
    message(FATAL_ERROR "the overlay did not take CLOCK.TXT:\n${out}")
  endif()
  foreach(name CLOCK.TXT EMPTY.TXT)
    file(TIMESTAMP ${start}/save/game/${name} stamp "%Y-%m-%d %H:%M")
    if(NOT stamp STREQUAL "2001-02-03 04:05")
      message(FATAL_ERROR "${name} in the overlay is stamped ${stamp}, not with the emulated clock")
    endif()
  endforeach()
  # What the clock cannot take is refused before anything runs.
  foreach(bad 1995-02-29T12:00:00 1979-12-31T23:59:59 1995-06-01T24:00:00 1995-06-01 yesterday)
    run(headless --clock ${bad} ${WORK}/game/CLK.COM)
    if(NOT status EQUAL 2)
      message(FATAL_ERROR "--clock ${bad} ended with ${status}, not refused:\n${out}")
    endif()
    expect("${out}" "--clock ${bad} is no date and time" "--clock ${bad}")
  endforeach()
elseif(CASE STREQUAL "run_sh_value_options")
  # Every option the tool's help lists with a value goes through run.sh with its value, before
  # the program: the program still runs, and is not taken for the value. One option a row, then
  # its value ("," between two).
  file(MAKE_DIRECTORY ${start}/dir)
  set(rows "--core|${BUILD}/karvel_qel_virezedo.so" "--frames|40" "--set|karvel_qel_cpu_cycles=5"
           "--png|shot.png" "--png-every|20,shots" "--wav|sound.wav" "--text|screen.txt" "--console|other.txt"
           "--clock|1995-06-01T12:00:00" "--keys|1:a" "--type|1:x" "--joypad|1:0:a" "--analog|1:0:left:x:5"
           "--mouse|1:1:1" "--disk|1:eject" "--port|0:joystick" "--system-dir|dir" "--save-dir|dir"
           "--content-dir|dir")
  run(headless --help)
  string(FIND "${stdout}" "Options the core registers" core_part)
  string(SUBSTRING "${stdout}" 0 ${core_part} usage)
  string(REGEX MATCHALL "--[a-z-]+ (\\[[A-Z]+:\\])?[A-Z]" listed "${usage}")
  list(TRANSFORM listed REPLACE " .*" "")
  list(REMOVE_DUPLICATES listed)
  list(LENGTH listed count)
  if(count LESS 10)
    message(FATAL_ERROR "the help lists only ${listed}:\n${usage}")
  endif()
  foreach(option ${listed})
    set(value "")
    foreach(row ${rows})
      string(REPLACE "|" ";" fields "${row}")
      list(GET fields 0 name)
      if(name STREQUAL option)
        list(GET fields 1 value)
      endif()
    endforeach()
    if(value STREQUAL "")
      message(FATAL_ERROR "no row for ${option}, which the help lists with a value")
    endif()
    string(REPLACE "," ";" value "${value}")
    file(REMOVE ${start}/console.txt)
    run(run.sh ${option} ${value} ../game/ARGS.COM --frames 40 --console console.txt)
    if(NOT status EQUAL 0 OR NOT EXISTS ${start}/console.txt)
      message(FATAL_ERROR "run.sh ${option} ${value}: ended with ${status}, or ran no program:\n${out}")
    endif()
    file(READ ${start}/console.txt console)
    expect("${console}" "ARGS.COM *\ntail=\\[\\]" "run.sh ${option} ${value}")
  endforeach()
elseif(CASE STREQUAL "run_sh_words")
  # Words after the program reach its command line as a DOS C runtime reads them, and a long
  # name runs by its short one with words too. One run a row: name, the program, its words ("," between), the
  # command tail it must see.
  file(COPY_FILE ${WORK}/game/ARGS.COM ${WORK}/game/LONGNAME1.COM)
  file(COPY_FILE ${WORK}/game/ARGS.COM "${WORK}/game/my prog.com")
  file(MAKE_DIRECTORY ${WORK}/twins)
  file(COPY_FILE ${WORK}/game/ARGS.COM ${WORK}/twins/LONGNAME1.COM)
  file(COPY_FILE ${WORK}/game/ARGS.COM ${WORK}/twins/LONGNAME2.COM)
  set(rows
    "blank_in_a_word|ARGS.COM|two words,x| \"two words\" x"
    "quote_in_a_quoted_word|ARGS.COM|say \"hi\" now| \"say \\\"hi\\\" now\""
    "long_name|LONGNAME1.COM|x| x"
    "long_name_with_a_blank|my prog.com|y| y")
  foreach(row ${rows})
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 program)
    list(GET fields 2 words)
    list(GET fields 3 tail)
    string(REPLACE "," ";" words "${words}")
    run(run.sh "../game/${program}" ${words} --frames 40 --console console.txt)
    file(READ ${start}/console.txt console)
    string(FIND "${console}" "tail=[${tail}]\n" at)
    if(NOT status EQUAL 0 OR at LESS 0)
      message(FATAL_ERROR "${name}: ended with ${status}, or the program saw another tail than [${tail}]:\n${out}\n${console}")
    endif()
  endforeach()
  # Two long names alike: which short name each has is the drive's to say.
  run(run.sh ../twins/LONGNAME1.COM x --frames 40)
  if(NOT status EQUAL 1)
    message(FATAL_ERROR "twins: ended with ${status}:\n${out}")
  endif()
  expect("${out}" "run.sh: words after ../twins/LONGNAME1.COM need its short DOS name, which LONGNAME2.COM beside it makes uncertain" twins)
else()
  message(FATAL_ERROR "unknown case ${CASE}")
endif()
