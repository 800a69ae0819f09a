#!/usr/bin/env bash
# Runs COMMAND and sends it signals, each SECONDS after the one before; gives its exit status.
# Once the signals are sent it has 10 seconds to end, else it is killed with what it started
# (status 137); what it started must end with it, else that is killed and the status is 125.
#   signals.sh SECONDS:SIGNAL... -- COMMAND...
set -u
steps=()
while (($#)) && [[ $1 != -- ]]; do
  steps+=("$1")
  shift
done
shift
# The process PID and all it started, as they are now.
tree() {
  local child
  echo "$1"
  for child in $(pgrep -P "$1"); do
    tree "$child"
  done
}
# A background job starts with SIGINT ignored, which a shell script could not undo.
env --default-signal=INT "$@" &
pid=$!
started=""
for step in "${steps[@]}"; do
  sleep "${step%%:*}"
  started+=" $(tree "$pid")"
  kill -"${step#*:}" "$pid" 2>/dev/null
done
for ((i = 0; i < 100; i++)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "signals.sh: $1 did not end within 10 seconds of its last signal" >&2
  kill -KILL $(tree "$pid") 2>/dev/null
fi
wait "$pid"
status=$?
left=""
for p in $started; do
  [[ $p != "$pid" ]] && kill -0 "$p" 2>/dev/null && left+=" $p"
done
if [[ -n $left ]]; then
  left=${left# }
  echo "signals.sh: $1 ended, leaving $left running:" $(ps -o args= -p "${left// /,}") >&2
  kill -KILL $left
  exit 125
fi
exit $status
