#!/bin/sh
# Runs the guest fuzzer (tests/guest/fuzz.asm) over a range of seeds through karvel-headless and
# prints the seeds that do not reach their end (the fuzzer's END line), hang (no frame within the
# time limit), stop the machine, or change a host file outside the mounted folder (outside the
# save folder with -o). Then it prints how many runs ended, passed and failed; the status is 1
# when any failed.
#
#   tools/fuzz/run_seeds.sh [-b BUILD] [-m MODES] [-c CALLS] [-f FRAMES] [-t SECONDS] [-j JOBS] [-o] [-k] FIRST LAST
#
# MODES is a string of the fuzzer's mode letters (default DBPA); CALLS the calls per run (default
# 20000); FRAMES the most frames a run may take (by default per mode, for 20000 calls: D 40000,
# B 2000, P 500, A 8000, scaled to CALLS). A run ends as soon as the program has. -k keeps the
# work folders of the seeds reported, under /tmp.
set -eu

build=build
modes=DBPA
calls=20000
frames=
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
    *) sed -n '2,14p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 2 ] || { sed -n '2,14p' "$0"; exit 2; }
first=$1
last=$2

build=$(cd "$build" && pwd)
tool=$build/karvel-headless
program=$build/tests/guest/fuzz.bin
[ -x "$tool" ] && [ -f "$program" ] || { echo "no $tool or $program: build first" >&2; exit 2; }
root=$(mktemp -d /tmp/karvel_fuzz.XXXXXX)
results=$root/results
: > "$results"

# The frames a mode's run may take: some times what the slowest seeds seen took (D 11000, B 320,
# P 16, A 130 frames for 20000 calls).
frames_for() {
  if [ -n "$frames" ]; then
    echo "$frames"
    return
  fi
  case $1 in
    D) per=40000 ;;
    B) per=2000 ;;
    P) per=500 ;;
    *) per=8000 ;;
  esac
  echo $(((per * calls + 19999) / 20000 + 300))
}

# One run: prints nothing when all went well, else "seed mode: what happened"; adds "ended" or
# "unfinished", then "passed" or "failed", to the results.
run_one() {
  seed=$1 mode=$2
  work=$root/$seed$mode
  budget=$(frames_for "$mode")
  mkdir -p "$work/game" "$work/save" "$work/outside"
  echo kept > "$work/outside/KEEP.TXT"
  cp "$program" "$work/game/FUZZ.COM"
  printf '@echo off\r\nfuzz %s %s %s\r\n' "$seed" "$mode" "$calls" > "$work/game/RUN.BAT"
  if [ "$overlay" = true ]; then kept=save; else kept=game; fi
  list() { (cd "$work" && find . -path "./$kept" -prune -o -path ./screen.txt -prune -o -path ./stderr -prune -o -path ./stdout -prune -o -type f -printf '%p %s %T@\n' | sort); }
  before=$(list)
  set +e
  # The machine ends with the program, so a run takes only the frames it needs.
  (cd "$work" && ASAN_OPTIONS=detect_leaks=0 timeout -k 5 "$limit" "$tool" --quiet --frames "$budget" \
    --text "$work/screen.txt" --save-dir "$work/save" --set "karvel_qel_save_overlay=$overlay" \
    --set karvel_qel_sblaster_type=sb16 --set karvel_qel_exit_on_program_end=true game/RUN.BAT \
    >"$work/stdout" 2>"$work/stderr")
  status=$?
  set -e
  summary=$(grep '^frames=' "$work/stdout" | tail -n 1)
  ended=unfinished
  grep -q "FUZZ $seed $mode $calls END" "$work/screen.txt" 2>/dev/null && ended=ended
  # The last count the fuzzer showed: where an unfinished run stopped.
  reached=$(grep -o "FUZZ $seed $mode [0-9]*" "$work/screen.txt" 2>/dev/null | tail -n 1 | cut -d' ' -f4)
  done_calls="${reached:-an unknown number (none on its screen)} of $calls calls"
  what=
  case $summary in
    "") what="hangs or fails (status $status)" ;;
    *shutdown=yes*) [ $ended = ended ] || what="stops the machine after $done_calls: $summary" ;;
    *) what="does not end within $budget frames, after $done_calls (status $status): $summary" ;;
  esac
  [ -n "$what" ] || [ "$(list)" = "$before" ] || what="changes a host file outside the mounted folder"
  if [ -n "$what" ]; then
    echo "$seed $mode: $what"
    echo "$ended failed" >> "$results"
    [ "$keep" = true ] || rm -rf "$work"
  else
    echo "$ended passed" >> "$results"
    rm -rf "$work"
  fi
}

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
runs=$(wc -l < "$results")
ended=$(grep -c '^ended' "$results" || true)
passed=$(grep -c ' passed$' "$results" || true)
failed=$(grep -c ' failed$' "$results" || true)
echo "runs: $runs, ended: $ended, passed: $passed, failed: $failed"
[ "$keep" = true ] || rm -rf "$root"
[ "$failed" -eq 0 ]
