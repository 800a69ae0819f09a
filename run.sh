#!/usr/bin/env bash
# Runs a DOS program in Karvel without a window:
#   ./run.sh [OPTIONS] [PROGRAM [WORDS...]] [OPTIONS]
# PROGRAM is a .COM, .EXE or .BAT file, a disk image, or a folder (it becomes drive C:): the first
# argument that names an existing file or folder, or the one after "--". WORDS after it are its DOS
# command line (./run.sh EDIT.EXE NOTE.TXT runs EDIT NOTE.TXT); after "--" every word is one.
# OPTIONS are those of karvel-headless; ./run.sh --help lists them and the core's. Without PROGRAM
# a small bundled demo runs.
# The last picture goes to karvel-run.png in the current folder (--png chooses another file). The
# save folder karvel-save/ beside the picture (or --save-dir) lasts from run to run: with the save
# overlay on (--set karvel_qel_save_overlay=true) the program's writes land there, not in its folder.
# Builds into build/ (or KARVEL_BUILD_DIR) first when needed; KARVEL_RUN_BUILD=no runs the tree as
# it is. KARVEL_RUN_FRAMES sets how many frames run (default 300, five emulated seconds).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build="${KARVEL_BUILD_DIR:-$root/build}"
tool="$build/karvel-headless"

say() { echo "run.sh: $*" >&2; }

build_tool() {
  if [[ ${KARVEL_RUN_BUILD:-yes} == no && -x $tool ]]; then
    return
  fi
  local shown=${build#"$root"/}
  if [[ ! -x $tool ]]; then
    say "building into $shown/ (first time: about two minutes)"
  fi
  if [[ ! -f "$build/CMakeCache.txt" ]]; then
    mkdir -p "$build" || exit 1
    if ! cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/run-configure.log" 2>&1; then
      tail -n 20 "$build/run-configure.log" >&2
      say "configuring failed (log: $build/run-configure.log)"
      exit 1
    fi
  fi
  local log="$build/run-build.log" status=0 pid step shown_step=""
  cmake --build "$build" -j"$(nproc)" --target karvel_qel_virezedo karvel-headless demo_programs >"$log" 2>&1 &
  pid=$!
  # The build's progress: on one line in a terminal, else a line for every tenth of the way.
  while kill -0 "$pid" 2>/dev/null; do
    step=$(grep -oE '^\[ *[0-9]+%\]' "$log" | tail -n 1 | tr -d '[] %')
    if [[ -n $step && $step != "$shown_step" ]]; then
      if [[ -t 2 ]]; then
        printf '\rrun.sh: building, %s%%' "$step" >&2
      elif [[ ${step%?} != "${shown_step%?}" ]]; then
        say "building, $step%"
      fi
      shown_step=$step
    fi
    sleep 1
  done
  [[ -t 2 && -n $shown_step ]] && printf '\r\033[K' >&2
  wait "$pid" || status=$?
  if [[ $status -ne 0 ]]; then
    tail -n 30 "$log" >&2
    say "build failed (log: $log)"
    exit 1
  fi
}

for arg in "$@"; do
  [[ $arg == -- ]] && break
  if [[ $arg == --help || $arg == -h ]]; then
    [[ -x $tool ]] || build_tool
    exec "$tool" --help
  fi
done

# The options of karvel-headless that take a value (--png-every takes two).
takes_value=" --core --frames --set --png --wav --text --keys --type --joypad --analog --mouse --disk --port
  --system-dir --save-dir --content-dir "
options=() words=() program="" png=karvel-run.png save_dir="" overlay=no exit_on_end=no ended=no
while (($#)); do
  arg=$1
  shift
  if [[ $ended == no && $arg == -- ]]; then
    ended=yes
  elif [[ $ended == no && $arg == -?* ]]; then
    options+=("$arg")
    count=0
    [[ $takes_value == *" $arg "* ]] && count=1
    [[ $arg == --png-every ]] && count=2
    for ((i = 0; i < count && $# > 0; i++)); do
      options+=("$1")
      case $arg in
        --png) png=$1 ;;
        --save-dir) save_dir=$1 ;;
        --set) case $1 in
            karvel_qel_save_overlay=*) overlay=${1#*=} ;;
            karvel_qel_exit_on_program_end=*) exit_on_end=${1#*=} ;;
          esac ;;
      esac
      shift
    done
  elif [[ -z $program ]]; then
    if [[ ! -e $arg ]]; then
      say "no such program or folder: $arg"
      exit 1
    fi
    program=$arg
  else
    words+=("$arg")
  fi
done

build_tool
[[ -n $program ]] || program="$build/demo/hello.com"
if [[ -z $save_dir ]]; then
  save_dir="$(dirname "$png")/karvel-save"
  mkdir -p "$save_dir"
  options+=(--save-dir "$save_dir")
fi

# Words for the program: the machine starts from a configuration whose start-up lines mount the
# program's folder and run it with them, as the core does for a program without.
content=$program
scratch=""
if ((${#words[@]})); then
  if [[ -d $program ]]; then
    say "words after a folder: name the program in it to run instead"
    exit 1
  fi
  dir=$(cd "$(dirname "$program")" && pwd)
  name=$(basename "$program" | tr '[:lower:]' '[:upper:]')
  if [[ ! $name =~ ^[A-Z0-9_~-]{1,8}(\.[A-Z0-9_~-]{1,3})?$ || $dir == *\"* ]]; then
    say "words after $program need a DOS name (8.3) for it and a folder without quotes"
    exit 1
  fi
  # One command line: a line break in a word would start another.
  for word in "${words[@]}"; do
    if [[ $word == *$'\n'* || $word == *$'\r'* ]]; then
      say "a word for the program holds a line break"
      exit 1
    fi
  done
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/karvel-run-XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  save_abs=$(cd "$save_dir" && pwd)
  {
    echo "[autoexec]"
    echo "@echo off"
    echo "mount c \"$dir\" >nul"
    if [[ $overlay == true ]]; then
      mkdir -p "$save_abs/$(basename "$dir")"
      echo "mount c \"$save_abs/$(basename "$dir")/\" -t overlay >nul"
    fi
    echo "c:"
    if [[ $name == *.BAT ]]; then
      echo "call $name ${words[*]}"
    else
      echo "$name ${words[*]}"
    fi
    if [[ $exit_on_end == true ]]; then
      echo "exit"
    fi
  } >"$scratch/run.conf"
  # The start-up lines above put the overlay in place before the program runs.
  options+=(--set karvel_qel_save_overlay=false)
  content="$scratch/run.conf"
fi

status=0
"$tool" --quiet --frames "${KARVEL_RUN_FRAMES:-300}" --png karvel-run.png "${options[@]}" "$content" ||
  status=$?
[[ -f $png ]] && echo "picture: $(cd "$(dirname "$png")" && pwd)/$(basename "$png")"
echo "saves: $(cd "$save_dir" && pwd)/"
exit $status
