#!/usr/bin/env bash
# Ctrl+C in a terminal while run.sh runs a core held in its frame: the first one only asks the
# tool to stop (it reaches the tool once, not also through the terminal), so the tool says that a
# second one ends the run; the second ends it at once.
#   run_sh_terminal.sh RUN_SH BUILD FAKE_CORE WORK
set -uo pipefail
run_sh=$1 build=$2 fake=$3 work=$4
rm -rf "$work" && mkdir -p "$work/tmp"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
type_ctrl_c_twice() {
  # Quoted for the shell that reads the line: the clone may lie in a folder with a blank.
  printf 'KARVEL_BUILD_DIR=%q KARVEL_RUN_BUILD=no TMPDIR=%q %q --core %q --set fake_hold_at=5 --frames 100 --png %q; echo status=$?\n' \
    "$build" "$work/tmp" "$run_sh" "$fake" "$work/last.png"
  sleep 3
  printf '\003'
  sleep 4
  printf '\003'
  sleep 2
  echo exit
}
type_ctrl_c_twice |
  timeout 60 env --default-signal=INT script -qec 'bash --norc --noprofile -i' /dev/null >"$work/tty" 2>&1
out=$(tr -d '\r' <"$work/tty")
grep -q 'a second Ctrl+C ends the run at once' <<<"$out" || fail "the first Ctrl+C did not reach the tool once: $out"
[[ $(grep -c 'ending at once' <<<"$out") -eq 1 ]] || fail "the run did not end at once on the second Ctrl+C: $out"
grep -q '^status=130$' <<<"$out" || fail "run.sh did not end with 130: $out"
grep -q "picture: .*/last.png" <<<"$out" || fail "no picture named: $out"
echo "Ctrl+C reaches the tool once, and a second ends the run at once"
