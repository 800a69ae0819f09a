#!/usr/bin/env bash
# run.sh's build step as a user meets it, on a stand-in project whose targets take a moment to
# build: the first run in a fresh clone waits for the build and then runs, a run with nothing to
# build says nothing of building, a run in a terminal (a pseudo-terminal from script) shows its
# progress on one line, and Ctrl+C in that terminal ends the build along with run.sh.
#   run_sh_build.sh RUN_SH
set -uo pipefail
run_sh=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/run-sh-build.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The clone: run.sh beside a project with the three targets it builds. The slow step sleeps
# while slow.txt says so and leaves its process id behind.
clone="$scratch/my.clone"
mkdir -p "$clone"
cp "$run_sh" "$clone/run.sh"
echo 0 >"$clone/slow.txt"
cat >"$clone/karvel-headless.in" <<'EOF'
#!/bin/sh
echo "stand-in tool: $*"
EOF
cat >"$clone/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(standin NONE)
set(b ${CMAKE_BINARY_DIR})
foreach(n 1 2 3)
  add_custom_command(OUTPUT ${b}/step${n} COMMAND sleep 0.7 COMMAND ${CMAKE_COMMAND} -E touch ${b}/step${n}
    DEPENDS ${CMAKE_SOURCE_DIR}/slow.txt)
endforeach()
add_custom_command(OUTPUT ${b}/slow
  COMMAND sh -c "echo $$ > '${b}/slow.pid'; exec sleep $(cat '${CMAKE_SOURCE_DIR}/slow.txt')"
  COMMAND ${CMAKE_COMMAND} -E touch ${b}/slow DEPENDS ${CMAKE_SOURCE_DIR}/slow.txt ${b}/step1 VERBATIM)
add_custom_target(karvel_qel_virezedo DEPENDS ${b}/step1 ${b}/step2 ${b}/slow)
add_custom_command(OUTPUT ${b}/tool.stamp BYPRODUCTS ${b}/karvel-headless
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/karvel-headless.in ${b}/karvel-headless
  COMMAND chmod +x ${b}/karvel-headless COMMAND ${CMAKE_COMMAND} -E touch ${b}/tool.stamp
  DEPENDS ${CMAKE_SOURCE_DIR}/karvel-headless.in ${b}/step3)
add_custom_target(karvel-headless DEPENDS ${b}/tool.stamp)
add_custom_command(OUTPUT ${b}/demo/hello.com COMMAND ${CMAKE_COMMAND} -E make_directory ${b}/demo
  COMMAND ${CMAKE_COMMAND} -E touch ${b}/demo/hello.com)
add_custom_target(demo_programs DEPENDS ${b}/demo/hello.com)
EOF
cd "$clone" || exit 1
unset KARVEL_BUILD_DIR KARVEL_RUN_BUILD KARVEL_RUN_FRAMES

# run_sh_in_terminal OUT: run.sh in a pseudo-terminal, its whole output in OUT.
run_sh_in_terminal() {
  script -qec ./run.sh /dev/null </dev/null >"$1" 2>&1
}

# A first run without a terminal: it builds, waits for the build, then runs the program.
./run.sh >"$scratch/out" 2>"$scratch/err"
status=$?
[[ $status -eq 0 ]] || fail "the first run ended with $status: $(cat "$scratch/out" "$scratch/err")"
grep -q '^run.sh: building into build/ (first time' "$scratch/err" || fail "no word of building: $(cat "$scratch/err")"
grep -qE '^run.sh: building, [0-9]+%$' "$scratch/err" || fail "no progress: $(cat "$scratch/err")"
grep -q '^stand-in tool: --quiet --frames 300 .*build/demo/hello.com$' "$scratch/out" ||
  fail "the tool did not run after the build: $(cat "$scratch/out" "$scratch/err")"
[[ -f build/step1 && -f build/step2 && -f build/step3 ]] || fail "the build did not finish"

# Nothing to build: not a word of building, with or without a terminal.
./run.sh >"$scratch/out" 2>"$scratch/err" || fail "a run on a built tree ended with $?: $(cat "$scratch/err")"
[[ ! -s $scratch/err ]] || fail "a run with nothing to build said: $(cat "$scratch/err")"
run_sh_in_terminal "$scratch/tty" || fail "a run in a terminal ended with $?: $(cat "$scratch/tty")"
! grep -q 'run.sh: buil' "$scratch/tty" || fail "a run in a terminal with nothing to build said: $(cat "$scratch/tty")"
grep -q 'stand-in tool:' "$scratch/tty" || fail "no run in the terminal: $(cat "$scratch/tty")"

# Something to build, in a terminal: the progress stays on one line, cleared before the run.
echo 1 >slow.txt
run_sh_in_terminal "$scratch/tty" || fail "a build in a terminal ended with $?: $(cat "$scratch/tty")"
grep -qa $'\rrun.sh: building, [0-9]*%' "$scratch/tty" || fail "no progress line in the terminal: $(cat -A "$scratch/tty")"
grep -qa $'\r\033\\[K' "$scratch/tty" || fail "the progress line is not cleared: $(cat -A "$scratch/tty")"
grep -q 'stand-in tool:' "$scratch/tty" || fail "no run after the build in the terminal"

# Waits up to 30 s for the slow step to start.
await_slow_step() {
  local i
  for ((i = 0; i < 300; i++)); do
    [[ -s build/slow.pid ]] && return
    sleep 0.1
  done
}
# The slow step must be gone within 5 s; else it is ended and the test fails with WHY.
expect_slow_step_gone() {
  local pid=$1 why=$2 i
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || return
    sleep 0.1
  done
  kill "$pid"
  fail "$why"
}

# Ctrl+C in the terminal while the slow step runs: run.sh ends, and so does the build. An
# interactive shell in the terminal runs run.sh as a user's does, and keys reach it through a pipe;
# a caller that ignores SIGINT (a background job) would pass that on, so the terminal's programs
# start with its default.
echo 600 >slow.txt
rm -f build/slow.pid
type_ctrl_c_when_slow() {
  echo ./run.sh
  await_slow_step
  printf '\003'
  sleep 3
  echo exit
}
type_ctrl_c_when_slow |
  timeout 60 env --default-signal=INT script -qec 'bash --norc --noprofile -i' /dev/null >"$scratch/tty" 2>&1
status=$?
[[ -s build/slow.pid ]] || fail "the slow step never started: $(cat "$scratch/tty")"
[[ $status -ne 124 ]] || fail "run.sh did not end on Ctrl+C: $(cat "$scratch/tty")"
expect_slow_step_gone "$(cat build/slow.pid)" "the build went on after run.sh ended: $(cat "$scratch/tty")"
grep -q 'run.sh: stopped; the build is ended too' "$scratch/tty" || fail "no word of stopping: $(cat "$scratch/tty")"
! grep -q 'stand-in tool:' "$scratch/tty" || fail "the program ran after Ctrl+C"

# Ended by another program while it builds: the build ends with it.
rm -f build/slow.pid
./run.sh >"$scratch/out" 2>&1 &
run_pid=$!
await_slow_step
[[ -s build/slow.pid ]] || fail "the slow step never started: $(cat "$scratch/out")"
kill -TERM "$run_pid"
wait "$run_pid"
status=$?
[[ $status -eq 143 ]] || fail "run.sh ended with $status on SIGTERM: $(cat "$scratch/out")"
expect_slow_step_gone "$(cat build/slow.pid)" "the build went on after run.sh was ended: $(cat "$scratch/out")"
echo "run.sh builds, waits, shows its progress and stops with its build"
