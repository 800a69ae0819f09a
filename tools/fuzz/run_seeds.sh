#!/bin/sh
# Runs the guest fuzzer (tests/guest/fuzz.asm) over a range of seeds through karvel-headless and
# prints the seeds that hang (no frame within the time limit), stop the machine, or change a
# host file outside the mounted folder (outside the save folder with -o).
#
#   tools/fuzz/run_seeds.sh [-b BUILD] [-m MODES] [-c CALLS] [-f FRAMES] [-t SECONDS] [-j JOBS] [-o] FIRST LAST
#
# MODES is a string of the fuzzer's mode letters (default DBPA); CALLS the calls per run (default
# 20000); FRAMES the frames a run lasts (default 600). -k keeps the work folders of the seeds
# reported, under /tmp.
set -eu

build=build
modes=DBPA
calls=20000
frames=600
limit=120
jobs=4
overlay=false
keep=false
while getopts b:m:c:f:t:j:ok opt; do
  case $opt in
    b) build=$OPTARG ;;
    m) modes=$OPTARG ;;
    c) calls=$OPTARG ;;
    f) frames=$OPTARG ;;
    t) limit=$OPTARG ;;
    j) jobs=$OPTARG ;;
    o) overlay=true ;;
    k) keep=true ;;
    *) sed -n '2,12p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 2 ] || { sed -n '2,12p' "$0"; exit 2; }
first=$1
last=$2

build=$(cd "$build" && pwd)
tool=$build/karvel-headless
program=$build/tests/guest/fuzz.bin
[ -x "$tool" ] && [ -f "$program" ] || { echo "no $tool or $program: build first" >&2; exit 2; }
root=$(mktemp -d /tmp/karvel_fuzz.XXXXXX)

# One run: prints nothing when all went well, else "seed mode: what happened".
run_one() {
  seed=$1 mode=$2
  work=$root/$seed$mode
  mkdir -p "$work/game" "$work/save" "$work/outside"
  echo kept > "$work/outside/KEEP.TXT"
  cp "$program" "$work/game/FUZZ.COM"
  printf '@echo off\r\nfuzz %s %s %s\r\n' "$seed" "$mode" "$calls" > "$work/game/RUN.BAT"
  if [ "$overlay" = true ]; then kept=save; else kept=game; fi
  list() { (cd "$work" && find . -path "./$kept" -prune -o -path ./screen.txt -prune -o -path ./stderr -prune -o -path ./stdout -prune -o -type f -printf '%p %s %T@\n' | sort); }
  before=$(list)
  set +e
  (cd "$work" && ASAN_OPTIONS=detect_leaks=0 timeout -k 5 "$limit" "$tool" --quiet --frames "$frames" \
    --text "$work/screen.txt" --save-dir "$work/save" --set "karvel_qel_save_overlay=$overlay" \
    --set karvel_qel_sblaster_type=sb16 game/RUN.BAT >"$work/stdout" 2>"$work/stderr")
  status=$?
  set -e
  summary=$(tail -n 1 "$work/stdout")
  what=
  case $summary in
    "frames=$frames "*shutdown=no) ;;
    *shutdown=yes) what="stops the machine: $summary" ;;
    *) what="hangs or fails (status $status): $summary" ;;
  esac
  [ -n "$what" ] || [ "$(list)" = "$before" ] || what="changes a host file outside the mounted folder"
  if [ -n "$what" ]; then
    echo "$seed $mode: $what"
    [ "$keep" = true ] || rm -rf "$work"
  else
    rm -rf "$work"
  fi
}

export root program tool calls frames limit overlay keep
seeds=$(seq "$first" "$last")
for seed in $seeds; do
  m=$modes
  while [ -n "$m" ]; do
    echo "$seed ${m%"${m#?}"}"
    m=${m#?}
  done
done | {
  # Up to JOBS runs at a time.
  running=0
  while read -r seed mode; do
    run_one "$seed" "$mode" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
      wait
      running=0
    fi
  done
  wait
}
[ "$keep" = true ] || rm -rf "$root"
