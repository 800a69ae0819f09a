#!/usr/bin/env bash
# Runs a DOS program in Karvel without a window:
#   ./run.sh [OPTIONS] [PROGRAM [WORDS...]] [OPTIONS]
# PROGRAM is a .COM, .EXE or .BAT file, a disk image (booted), a CD image, a .conf file, or a
# folder (it becomes drive C:): the first argument that names an existing file or folder, or the
# one after "--". WORDS after a program are its DOS command line (./run.sh EDIT.EXE NOTE.TXT runs
# EDIT NOTE.TXT); after "--" every word is one.
# OPTIONS are those of karvel-headless; ./run.sh --help lists them and the core's. Without PROGRAM
# a small bundled demo runs.
# The last picture goes to karvel-run.png in the current folder (--png chooses another file). The
# save folder karvel-save/ beside the picture (or --save-dir) lasts from run to run: with the save
# overlay on (--set karvel_qel_save_overlay=true) the program's writes land there, not in its folder.
# Builds into build/ (or KARVEL_BUILD_DIR) first when needed, installing the Debian packages the
# build needs through apt when they are missing; KARVEL_RUN_BUILD=no runs the tree as it is.
# ./run.sh --install builds, then installs the core and its info file (cmake --install).
# KARVEL_RUN_FRAMES sets how many frames run (default 300: a frame is a picture of the emulated
# adapter, so about 4.3 emulated seconds in the 70 Hz text mode).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build="${KARVEL_BUILD_DIR:-$root/build}"
tool="$build/karvel-headless"

say() { echo "run.sh: $*" >&2; }
source "$root/tools/packages.sh"

# The packages the build needs: said and installed when some are missing.
install_build_packages() {
  missing_packages "${build_packages[@]}"
  ((${#missing[@]})) || return 0
  say "the build needs the Debian packages ${missing[*]}, which are not installed: installing them through apt"
  install_packages "${missing[@]}" || exit 1
}

# The build folder must take files: say what to do where it does not.
check_build_folder() {
  local why
  if ! why=$(mkdir -p -- "$build" 2>&1 && : 2>&1 >>"$build/run-build.log"); then
    why=${why##*: }
    local hint="KARVEL_BUILD_DIR=DIR names a build folder you can write"
    [[ -x $tool ]] && hint+=" (KARVEL_RUN_BUILD=no runs the build there as it is)"
    say "cannot write in the build folder $build (${why:-not writable}): $hint"
    exit 1
  fi
}

# The build in progress, if any: ended with the script on Ctrl+C or when the script is ended.
build_pid=""
stop_build() {
  if [[ -n $build_pid ]]; then
    # Its own process group: the compilers it started go with it.
    kill -TERM -- "-$build_pid" 2>/dev/null || kill -TERM "$build_pid" 2>/dev/null || true
    wait "$build_pid" 2>/dev/null || true
    build_pid=""
  fi
}
on_signal() {
  local code=$1
  stop_build
  [[ -t 2 ]] && printf '\r\033[K' >&2
  say "stopped; the build is ended too"
  exit "$code"
}

# The percentage of the last step that built something, or nothing ("Built target" lines come
# also when everything is up to date).
build_progress() {
  { grep -oE '^\[ *[0-9]+%\] (Building|Linking|Generating)' "$1" 2>/dev/null || true; } |
    tail -n 1 | grep -oE '[0-9]+' || true
}

build_tool() {
  if [[ ${KARVEL_RUN_BUILD:-yes} == no && -x $tool ]]; then
    return
  fi
  local shown=${build#"$root"/}
  install_build_packages
  check_build_folder
  # One build at a time in a build folder: a second run waits for the first one's, then finds
  # little or nothing left to build.
  local build_lock=""
  if command -v flock >/dev/null; then
    exec {build_lock}>>"$build/run-build.lock"
    if ! flock -n "$build_lock"; then
      say "another run is building in $shown/: waiting for it"
      flock "$build_lock"
    fi
  fi
  if [[ ! -x $tool ]]; then
    say "building into $shown/ (first time: a few minutes)"
  fi
  if [[ ! -f "$build/CMakeCache.txt" ]]; then
    if ! cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build/run-configure.log" 2>&1; then
      tail -n 20 "$build/run-configure.log" >&2
      say "configuring failed (log: $build/run-configure.log)"
      exit 1
    fi
  fi
  local log="$build/run-build.log" status=0 step shown_step=""
  : >"$log"
  trap 'on_signal 130' INT
  trap 'on_signal 143' TERM
  trap 'on_signal 129' HUP
  # In a session of its own, so that it ends through stop_build and not half-way on its own.
  local session=()
  command -v setsid >/dev/null && session=(setsid)
  "${session[@]}" cmake --build "$build" -j"$(nproc)" --target karvel_qel_virezedo karvel-headless demo_programs \
    >"$log" 2>&1 &
  build_pid=$!
  # The build's progress: on one line in a terminal, else a line for every tenth of the way. Each
  # target counts from 0 again; the figure shown only grows.
  while kill -0 "$build_pid" 2>/dev/null; do
    step=$(build_progress "$log")
    if [[ -n $step && $step -gt ${shown_step:--1} ]]; then
      if [[ -t 2 ]]; then
        printf '\rrun.sh: building, %s%%' "$step" >&2
      elif [[ ${step%?} != "${shown_step%?}" ]]; then
        say "building, $step%"
      fi
      shown_step=$step
    fi
    sleep 0.2
  done
  wait "$build_pid" || status=$?
  build_pid=""
  [[ -z $build_lock ]] || exec {build_lock}>&-
  trap - INT TERM HUP
  if [[ -t 2 && -n $shown_step ]]; then
    printf '\r\033[K' >&2
  fi
  if [[ $status -ne 0 ]]; then
    tail -n 30 "$log" >&2
    say "build failed (log: $log)"
    exit 1
  fi
  [[ -n $shown_step ]] && say "built"
  return 0
}

frames=${KARVEL_RUN_FRAMES:-300}
for arg in "$@"; do
  [[ $arg == -- ]] && break
  if [[ $arg == --help || $arg == -h ]]; then
    cat <<EOF
usage: ./run.sh [OPTIONS] [PROGRAM [WORDS...]] [OPTIONS]
       ./run.sh --install
Runs PROGRAM through karvel-headless: a .COM, .EXE or .BAT file (its folder becomes C:), a disk
image (booted), a CD image (drive D:), a .conf file, or a folder (C:, at the prompt). WORDS after
a program are its command line. Without PROGRAM a small bundled demo runs.
It runs $frames frames unless --frames says otherwise (KARVEL_RUN_FRAMES=N sets that default; it
is 300): a frame is one picture of the emulated video adapter, so 300 frames are about 4.3
emulated seconds in the 70 Hz text mode, 5 seconds in a 60 Hz mode.
The last picture goes to karvel-run.png and the saves to karvel-save/ beside it.
It builds first when needed, installing through apt (as root or through sudo) the Debian
packages the build needs that are missing. KARVEL_RUN_BUILD=no runs the build as it is;
KARVEL_BUILD_DIR names the build folder.
--install builds, then installs the core and its info file (cmake --install) and says where.
Ctrl+C ends the run after the frame in progress; a second Ctrl+C, or SIGTERM when the core
does not finish its frame within a few seconds, ends it at once with what output there is.
EOF
    if [[ ! -x $tool ]]; then
      echo "The options are those of karvel-headless; once it is built (any run builds it), --help lists them."
      exit 0
    fi
    printf '%s\n\n' "The options are those of karvel-headless, which run alone runs 60 frames by default:"
    exec "$tool" --help
  fi
done

# The options of karvel-headless that take a value (--png-every takes two).
takes_value=" --core --frames --set --png --wav --text --console --clock --keys --type --joypad --analog --mouse "
takes_value+="--disk --port --system-dir --save-dir --content-dir "
options=() words=() program="" png=karvel-run.png save_dir="" overlay=no exit_on_end=no ended=no install=no
while (($#)); do
  arg=$1
  shift
  if [[ $ended == no && $arg == -- ]]; then
    ended=yes
  elif [[ $ended == no && $arg == --install ]]; then
    install=yes
  elif [[ $ended == no && $arg == -?* ]]; then
    options+=("$arg")
    count=0
    [[ $takes_value == *" $arg "* ]] && count=1
    [[ $arg == --png-every ]] && count=2
    # Else run.sh's own options after the user's would pass for the value.
    if (($# < count)); then
      ((count == 1)) && say "$arg needs a value" || say "$arg needs $count values"
      exit 2
    fi
    for ((i = 0; i < count; i++)); do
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

if [[ $install == yes ]]; then
  if [[ -n $program || ${#options[@]} -gt 0 ]]; then
    say "--install runs nothing: give it alone"
    exit 2
  fi
  build_tool
  log="$build/run-install.log"
  if ! cmake --install "$build" >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    say "installing failed (log: $log)"
    exit 1
  fi
  # What went where, as cmake names it.
  installed() { sed -n -E "s#^-- (Installing|Up-to-date): (.*$1)\$#\\2#p" "$log" | tail -n 1; }
  core_file=$(installed '/karvel_qel_virezedo\.so')
  info_file=$(installed '\.info')
  if [[ -z $core_file ]]; then
    say "the build installs no core (log: $log)"
    exit 1
  fi
  echo "core: $core_file"
  [[ -z $info_file ]] || echo "info file: $info_file"
  exit 0
fi

# The DOS name the drive gives a host file name when it is alone of its kind: the name itself
# when it is one DOS can hold, else its first letters, "~1" and its extension, as the drive's
# cache makes them.
short_name() {
  local n=${1^^} make=no stem ext="" base
  [[ $n == *" "* ]] && make=yes
  n=${n// /}
  stem=${n%%.*}
  if [[ $n == *.* && ${#n} -gt $((${#stem} + 4)) ]]; then
    while [[ $n == .* ]]; do n=${n#.}; done
    make=yes
  fi
  stem=${n%%.*}
  if [[ $make == no && ${#stem} -le 8 ]]; then
    printf '%s' "$n"
    return
  fi
  base=${#stem}
  ((base + 2 <= 8)) || base=6
  [[ $n == *.* ]] && ext=".${n##*.}"
  n="${n:0:base}~1${ext:0:4}"
  printf '%s' "${n:0:12}"
}

# A word as the program's command line holds it: one with a blank (or none at all) in double
# quotes, as a DOS C runtime reads its arguments, a quote inside it as \".
dos_word() {
  local w=$1
  if [[ -z $w || $w == *[[:space:]]* ]]; then
    w=${w//\"/\\\"}
    printf '"%s"' "$w"
  else
    printf '%s' "$w"
  fi
}

# What run.sh refuses is refused before anything is built or made.
base=${program##*/}
case ${base,,} in
  *.com | *.exe | *.bat)
    # The shell runs the program by its name, which must be one DOS can hold.
    if LC_ALL=C grep -q '[^ -~]' <<<"$base"; then
      say "DOS cannot hold the name $base (characters beyond ASCII): rename the program to run it"
      exit 1
    fi ;;
esac
if ((${#words[@]})); then
  if [[ -d $program ]]; then
    say "words after a folder: name the program in it to run instead"
    exit 1
  fi
  # Only a program takes a command line; the extension is that of the file's own name.
  case ${base,,} in
    *.img)
      say "words after a disk image: it is booted, and takes no command line"
      exit 1 ;;
    *.iso | *.cue)
      say "words after a CD image: it becomes drive D:, and takes no command line"
      exit 1 ;;
    *.conf)
      say "words after a configuration file: its [autoexec] section says what runs"
      exit 1 ;;
  esac
  dir=$(cd "$(dirname "$program")" && pwd)
  # The shell runs a long name by the short one the drive gives it; that number depends on the
  # folder's other long names alike, so only a name without such neighbours is worked out.
  name=$(short_name "$(basename "$program")")
  if [[ $name == *~1* ]]; then
    prefix=${name%%~*}
    for other in "$dir"/*; do
      [[ $other != "$dir/$(basename "$program")" ]] || continue
      other_name=$(short_name "$(basename "$other")")
      if [[ $other_name == *~1* && ${other_name%%~*} == "$prefix" ]]; then
        say "words after $program need its short DOS name, which $(basename "$other") beside it makes uncertain: run it by its short name (DIR shows it)"
        exit 1
      fi
    done
  fi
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
fi

build_tool
[[ -n $program ]] || program="$build/demo/hello.com"

# The folders run.sh makes, outermost first: a run the tool refuses leaves none of them behind.
made=()
# make_folder DIR: makes DIR and the folders above it that are missing, or says why not in `why`.
make_folder() {
  local dir=${1%/} new=()
  while [[ -n $dir && ! -e $dir ]]; do
    new=("$dir" "${new[@]}")
    [[ $dir == */* ]] || break
    dir=${dir%/*}
  done
  why=$(mkdir -p -- "$1" 2>&1) || { why=${why##*: }; return 1; }
  made+=("${new[@]}")
}
if [[ -z $save_dir ]]; then
  save_dir="$(dirname "$png")/karvel-save"
  options+=(--save-dir "$save_dir")
  # Beside the picture; a picture folder that is not there is the tool's to refuse.
  if [[ -d $(dirname "$png") ]] && ! make_folder "$save_dir"; then
    say "cannot make the save folder $save_dir ($why): run where you can write, or name other places with --png FILE and --save-dir DIR"
    exit 1
  fi
elif ! make_folder "$save_dir"; then
  say "cannot make the save folder $save_dir ($why): name one you can write with --save-dir DIR"
  exit 1
fi

# Words for the program: the machine starts from a configuration whose start-up lines mount the
# program's folder and run it with them, as the core does for a program without.
content=$program
scratch=""
if ((${#words[@]})); then
  # A batch line takes a single % as the start of a variable.
  batch_text() { printf '%s' "${1//'%'/%%}"; }
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/karvel-run-XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  {
    # The configuration lies in a folder of its own, which the core works in: captures go beside
    # the program all the same.
    echo "[karvel]"
    echo "captures=$dir/capture"
    echo "[autoexec]"
    echo "@echo off"
    echo "mount c \"$(batch_text "$dir")\" >nul"
    if [[ $overlay == true ]]; then
      save_abs=$(cd "$save_dir" && pwd)
      make_folder "$save_abs/$(basename "$dir")" || true
      echo "mount c \"$(batch_text "$save_abs/$(basename "$dir")")/\" -t overlay >nul"
    fi
    echo "c:"
    line=$name
    for word in "${words[@]}"; do
      line+=" $(batch_text "$(dos_word "$word")")"
    done
    if [[ $name == *.BAT ]]; then
      echo "call $line"
    else
      echo "$line"
    fi
    if [[ $exit_on_end == true ]]; then
      echo "exit"
    fi
  } >"$scratch/run.conf"
  # The start-up lines above put the overlay in place before the program runs.
  options+=(--set karvel_qel_save_overlay=false)
  content="$scratch/run.conf"
fi

# The tool runs in a session of its own, so that Ctrl+C in a terminal reaches it once, passed on
# from here; every signal run.sh takes goes on to it. Its first ends the run after the frame in
# progress, a second (or waiting a few seconds on a frame that does not end) ends it at once.
tool_pid="" interrupted=no
pass_on() {
  interrupted=yes
  # Without a session of its own the tool has a terminal's Ctrl+C already.
  if [[ -n $tool_pid && (-n ${session[*]} || $1 != INT) ]]; then
    kill -"$1" "$tool_pid" 2>/dev/null || true
  fi
}
session=()
command -v setsid >/dev/null && session=(setsid)
trap 'pass_on INT' INT
trap 'pass_on TERM' TERM
trap 'pass_on HUP' HUP

# A picture there before the run is named only when the run wrote it anew.
picture_before=$(stat -c '%i %y' -- "$png" 2>/dev/null || true)
"${session[@]}" "$tool" --quiet --frames "$frames" --png karvel-run.png "${options[@]}" "$content" &
tool_pid=$!
while :; do
  interrupted=no
  wait "$tool_pid" && status=0 || status=$?
  # A signal ends the wait, not the tool.
  [[ $interrupted == yes ]] || break
done
trap - INT TERM HUP
picture_after=$(stat -c '%i %y' -- "$png" 2>/dev/null || true)
# Refused before it ran (a run that ended with a program's exit code 2 drew a picture): nothing
# of it is left.
if [[ $status -eq 2 && $picture_after == "$picture_before" ]]; then
  for ((i = ${#made[@]} - 1; i >= 0; i--)); do
    rmdir -- "${made[i]}" 2>/dev/null || true
  done
fi
if [[ -f $png && $picture_after != "$picture_before" ]]; then
  echo "picture: $(cd "$(dirname "$png")" && pwd)/$(basename "$png")"
fi
if [[ -d $save_dir ]]; then
  echo "saves: $(cd "$save_dir" && pwd)/"
fi
exit $status
