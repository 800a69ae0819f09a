#!/usr/bin/env bash
# run.sh's build step as a user meets it, on a stand-in project whose targets take a moment to
# build: --help in a fresh clone builds nothing; the packages the build needs are installed
# through apt when missing (stand-ins for dpkg-query, apt-get and sudo say what is there and
# record what is asked); the first run waits for the build and then runs, a run with nothing to
# build says nothing of building, a run in a terminal (a pseudo-terminal from script) shows its
# progress on one line, Ctrl+C in that terminal, SIGTERM and SIGHUP end the build along with
# run.sh, and SIGTERM and SIGHUP during the run reach the tool; --install installs what the
# project's install rules name and says where, and refuses to when given a program too.
#   run_sh_build.sh RUN_SH
set -uo pipefail
run_sh=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/run-sh-build.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  # What a failed case left of the stand-in build goes too.
  local left
  left=$(build_processes)
  [[ -z $left ]] || kill $left 2>/dev/null
  exit 1
}
# The processes working in the stand-in build (make's steps run there).
build_processes() {
  local p
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/cwd" 2>/dev/null) == "$clone_real/build"* ]] && echo "${p#/proc/}"
  done
}

# The clone: run.sh beside a project with the three targets it builds. The slow step sleeps
# while slow.txt says so and leaves its process id behind.
clone="$scratch/my.clone"
mkdir -p "$clone"
clone_real=$(cd "$clone" && pwd -P)
mkdir -p "$clone/tools"
cp "$run_sh" "$clone/run.sh"
cp "$(dirname "$run_sh")/tools/packages.sh" "$clone/tools/"
echo 0 >"$clone/slow.txt"
# With STANDIN_HOLD naming a file, the tool writes its process id there and waits for a signal.
cat >"$clone/karvel-headless.in" <<'EOF'
#!/bin/sh
echo "stand-in tool: $*"
if [ -n "${STANDIN_HOLD:-}" ]; then
  sleep 600 &
  sleeper=$!
  trap 'echo "stand-in tool: signal TERM"; kill $sleeper; exit 143' TERM
  trap 'echo "stand-in tool: signal HUP"; kill $sleeper; exit 129' HUP
  echo $$ >"$STANDIN_HOLD"
  wait $sleeper
fi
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
  COMMAND sh -c "echo $$ > '${b}/slow.pid'; echo $$ >> '${b}/slow.starts'; exec sleep $(cat '${CMAKE_SOURCE_DIR}/slow.txt')"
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
set(KARVEL_CORE_INSTALL_DIR ${b}/installed/cores CACHE PATH "")
set(KARVEL_INFO_INSTALL_DIR ${b}/installed/info CACHE PATH "")
install(FILES ${b}/step1 DESTINATION ${KARVEL_CORE_INSTALL_DIR} RENAME karvel_qel_virezedo.so)
install(FILES ${b}/step2 DESTINATION ${KARVEL_INFO_INSTALL_DIR} RENAME karvel_qel_virezedo.info)
EOF
cd "$clone" || exit 1
unset KARVEL_BUILD_DIR KARVEL_RUN_BUILD KARVEL_RUN_FRAMES STANDIN_HOLD

# Stand-ins on PATH: dpkg-query answers from standin/installed ("name arch" lines), apt-get and sudo
# record what they are asked in standin/asked (apt-get failing while standin/apt-fails is there),
# and id says a user who is not root unless standin/root is there.
export STANDIN="$scratch/standin"
mkdir -p "$STANDIN/bin"
cat >"$STANDIN/bin/dpkg-query" <<'EOF'
#!/bin/bash
# -W -f=FORMAT -- NAME...: the format filled in for every installed package of each name.
format=${2#-f=}
shift 3
status=0
for name in "$@"; do
  found=no
  while read -r package arch; do
    [[ $package == "$name" ]] || continue
    line=${format//'${Package}'/$package}
    line=${line//'${Architecture}'/$arch}
    printf "${line//'${db:Status-Abbrev}'/ii }"
    found=yes
  done <"$STANDIN/installed"
  [[ $found == yes ]] || { echo "dpkg-query: no packages found matching $name" >&2; status=1; }
done
exit $status
EOF
cat >"$STANDIN/bin/dpkg" <<'EOF'
#!/bin/sh
[ "$1" = --print-architecture ] && echo amd64
EOF
cat >"$STANDIN/bin/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >>"$STANDIN/asked"
[ ! -e "$STANDIN/apt-fails" ]
EOF
cat >"$STANDIN/bin/sudo" <<'EOF'
#!/bin/sh
echo "sudo $*" >>"$STANDIN/asked"
exec "$@"
EOF
cat >"$STANDIN/bin/id" <<'EOF'
#!/bin/sh
if [ "$1" = -u ]; then [ -e "$STANDIN/root" ] && echo 0 || echo 1000; else exec /usr/bin/id "$@"; fi
EOF
chmod +x "$STANDIN/bin"/*
standin=$STANDIN
# The build's packages, as run.sh has them, all installed but those named.
installed_but() {
  local build_packages p
  source tools/packages.sh
  for p in "${build_packages[@]}"; do
    [[ " $* " == *" $p "* ]] || echo "$p amd64"
  done >"$standin/installed"
  rm -f "$standin/asked"
}
with_standins() { PATH="$standin/bin:$PATH" "$@"; }

# --help in a fresh clone: run.sh's own usage at once, nothing built or asked.
installed_but cmake
with_standins ./run.sh --help >"$scratch/out" 2>"$scratch/err" || fail "--help ended with $?: $(cat "$scratch/err")"
grep -q '^usage: ./run.sh' "$scratch/out" || fail "no usage from --help: $(cat "$scratch/out")"
grep -q 'once it is built' "$scratch/out" || fail "--help does not say the tool's options come once built"
[[ ! -e build && ! -e $standin/asked && ! -s $scratch/err ]] || fail "--help built or asked for something"

# Packages missing and apt failing: one line says what to run, and nothing is built.
installed_but cmake nasm
touch "$standin/apt-fails"
with_standins ./run.sh >"$scratch/out" 2>"$scratch/err"
status=$?
rm "$standin/apt-fails"
[[ $status -ne 0 ]] || fail "run.sh went on after apt failed: $(cat "$scratch/err")"
[[ $(tail -n 1 "$scratch/err") == "run.sh: installing cmake nasm failed; install them with: sudo apt-get install cmake nasm" ]] ||
  fail "no clear stop when apt failed: $(cat "$scratch/err")"
[[ ! -e build && ! -s $scratch/out ]] || fail "run.sh built or ran after apt failed"
# Without root and without sudo nothing is tried.
if ! command -v sudo >/dev/null; then
  installed_but cmake nasm
  mv "$standin/bin/sudo" "$standin/sudo"
  with_standins ./run.sh >"$scratch/out" 2>"$scratch/err" && fail "run.sh went on without root or sudo"
  mv "$standin/sudo" "$standin/bin/sudo"
  [[ $(tail -n 1 "$scratch/err") == "run.sh: cannot install cmake nasm (not root, and no sudo); as root run: apt-get install cmake nasm" ]] ||
    fail "no clear stop without root or sudo: $(cat "$scratch/err")"
  [[ ! -e $standin/asked ]] || fail "apt was asked without root or sudo: $(cat "$standin/asked")"
fi

# run_sh_in_terminal OUT: run.sh in a pseudo-terminal, its whole output in OUT.
run_sh_in_terminal() {
  script -qec ./run.sh /dev/null </dev/null >"$1" 2>&1
}

# A first run without a terminal: it builds, waits for the build, then runs the program. With
# every package there, apt is not asked.
installed_but
with_standins ./run.sh >"$scratch/out" 2>"$scratch/err"
status=$?
[[ ! -e $standin/asked ]] || fail "apt was asked with every package there: $(cat "$standin/asked")"
! grep -q 'Debian packages' "$scratch/err" || fail "packages named with every one there: $(cat "$scratch/err")"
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

# Packages missing: they are named with the reason, installed through sudo (as root without it),
# exactly those, and the run goes on.
for who in user root; do
  installed_but nasm libstb-dev
  [[ $who == root ]] && touch "$standin/root"
  with_standins ./run.sh >"$scratch/out" 2>"$scratch/err" || fail "run.sh ended with $? after installing: $(cat "$scratch/err")"
  rm -f "$standin/root"
  grep -qx 'run.sh: the build needs the Debian packages nasm libstb-dev, which are not installed: installing them through apt' \
    "$scratch/err" || fail "the missing packages are not named: $(cat "$scratch/err")"
  install="apt-get install -y -q --no-install-recommends nasm libstb-dev"
  if [[ $who == root ]]; then
    expected=$'apt-get update -q\n'"$install"
  else
    expected=$'sudo apt-get update -q\napt-get update -q\n'"sudo env DEBIAN_FRONTEND=noninteractive $install"$'\n'"$install"
  fi
  [[ $(cat "$standin/asked") == "$expected" ]] || fail "as $who, apt was asked: $(cat "$standin/asked")"
  grep -q 'stand-in tool:' "$scratch/out" || fail "no run after installing"
done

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
# Within 3 s no process of the build may be left; else they are ended and the test fails with WHY.
expect_build_gone() {
  local why=$1 i left
  for ((i = 0; i < 30; i++)); do
    left=$(build_processes)
    [[ -z $left ]] && return
    sleep 0.1
  done
  local shown
  shown=$(ps -o pid=,args= -p "${left//$'\n'/,}")
  kill $left 2>/dev/null
  fail "$why; left: $shown"
}
# run.sh (process PID) must end within 5 s; else it is ended and the test fails with WHY.
expect_ended() {
  local pid=$1 why=$2 i
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid"
  fail "$why"
}

# Two runs at once with something to build: the second waits for the first one's build, which
# it does not run again beside it, and then runs.
echo 2 >slow.txt
rm -f build/slow.pid build/slow.starts
./run.sh >"$scratch/first" 2>&1 &
first_pid=$!
await_slow_step
[[ -s build/slow.pid ]] || fail "the slow step never started: $(cat "$scratch/first")"
./run.sh >"$scratch/second" 2>&1 || fail "the second run at once ended with $?: $(cat "$scratch/second")"
wait "$first_pid" || fail "the first run at once ended with $?: $(cat "$scratch/first")"
for run in first second; do
  grep -q 'stand-in tool:' "$scratch/$run" || fail "the $run run at once did not run: $(cat "$scratch/$run")"
done
grep -q '^run.sh: another run is building in build/: waiting for it$' "$scratch/second" ||
  fail "the second run did not say it waits: $(cat "$scratch/second")"
[[ $(wc -l <build/slow.starts) -eq 1 ]] || fail "the two runs built side by side: $(cat "$scratch/first" "$scratch/second")"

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
expect_build_gone "the build went on after run.sh ended: $(cat "$scratch/tty")"
grep -q 'run.sh: stopped; the build is ended too' "$scratch/tty" || fail "no word of stopping: $(cat "$scratch/tty")"
! grep -q 'stand-in tool:' "$scratch/tty" || fail "the program ran after Ctrl+C"

# Ended by another program, or its terminal gone, while it builds: the build ends with it.
for signal in TERM:143 HUP:129; do
  rm -f build/slow.pid
  ./run.sh >"$scratch/out" 2>&1 &
  run_pid=$!
  await_slow_step
  [[ -s build/slow.pid ]] || fail "the slow step never started: $(cat "$scratch/out")"
  kill -"${signal%:*}" "$run_pid"
  expect_ended "$run_pid" "run.sh went on after SIG${signal%:*}: $(cat "$scratch/out")"
  wait "$run_pid"
  status=$?
  [[ $status -eq ${signal#*:} ]] || fail "run.sh ended with $status on SIG${signal%:*}: $(cat "$scratch/out")"
  expect_build_gone "the build went on after SIG${signal%:*} ended run.sh: $(cat "$scratch/out")"
done

# Ended by another program, or its terminal gone, while the tool runs: the tool is told.
echo 0 >slow.txt
for signal in TERM:143 HUP:129; do
  rm -f "$scratch/tool.pid"
  STANDIN_HOLD="$scratch/tool.pid" ./run.sh >"$scratch/out" 2>&1 &
  run_pid=$!
  for ((i = 0; i < 300; i++)); do
    [[ -s $scratch/tool.pid ]] && break
    sleep 0.1
  done
  [[ -s $scratch/tool.pid ]] || fail "the tool never started: $(cat "$scratch/out")"
  kill -"${signal%:*}" "$run_pid"
  expect_ended "$run_pid" "run.sh went on after SIG${signal%:*} during the run: $(cat "$scratch/out")"
  wait "$run_pid"
  status=$?
  [[ $status -eq ${signal#*:} ]] || fail "run.sh ended with $status on SIG${signal%:*} during the run: $(cat "$scratch/out")"
  grep -q "stand-in tool: signal ${signal%:*}" "$scratch/out" || fail "the tool was not told: $(cat "$scratch/out")"
done

# --install with anything to run is refused before anything is installed.
printf "\xc3" >"$scratch/PROG.COM"
./run.sh --install "$scratch/PROG.COM" >"$scratch/out" 2>"$scratch/err"
status=$?
[[ $status -eq 2 ]] || fail "--install with a program ended with $status: $(cat "$scratch/out" "$scratch/err")"
grep -q -- "--install runs nothing: give it alone" "$scratch/out" "$scratch/err" ||
  fail "--install with a program said: $(cat "$scratch/out" "$scratch/err")"
[[ ! -e build/installed ]] || fail "--install with a program installed: $(find build/installed)"

# --install: the build, then the install, and where the core and its info file went.
./run.sh --install >"$scratch/out" 2>"$scratch/err" || fail "--install ended with $?: $(cat "$scratch/err")"
[[ $(cat "$scratch/out") == "core: $clone/build/installed/cores/karvel_qel_virezedo.so
info file: $clone/build/installed/info/karvel_qel_virezedo.info" ]] || fail "--install said: $(cat "$scratch/out" "$scratch/err")"
[[ -f build/installed/cores/karvel_qel_virezedo.so && -f build/installed/info/karvel_qel_virezedo.info ]] ||
  fail "--install installed nothing"
echo "run.sh installs its packages, builds, waits, shows its progress, stops with its build and installs"
