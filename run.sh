#!/usr/bin/env bash
# Runs a DOS program in Karvel without a window: ./run.sh [PROGRAM] [karvel-headless options]
# Builds into build/ (or KARVEL_BUILD_DIR) first when needed. Without PROGRAM a small bundled
# demo runs. The last picture goes to karvel-run.png in the current directory; the summary line
# follows. KARVEL_RUN_FRAMES sets how many frames run (default 300, five emulated seconds).
# ./run.sh --help prints the options of karvel-headless and of the core.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build="${KARVEL_BUILD_DIR:-$root/build}"

build_tool() {
  if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  if ! cmake --build "$build" -j"$(nproc)" --target karvel_qel_virezedo karvel-headless demo_programs >"$build/run-build.log" 2>&1; then
    grep -E 'error' "$build/run-build.log" | head -30 >&2
    echo "run.sh: build failed (log: $build/run-build.log)" >&2
    exit 1
  fi
}

for arg in "$@"; do
  if [[ $arg == --help || $arg == -h ]]; then
    [[ -x "$build/karvel-headless" ]] || build_tool
    exec "$build/karvel-headless" --help
  fi
done

build_tool
program="$build/demo/hello.com"
if [[ $# -gt 0 && $1 != -* ]]; then
  program=$1
  shift
fi
if [[ ! -e $program ]]; then
  echo "run.sh: no such program: $program" >&2
  exit 1
fi

"$build/karvel-headless" --quiet --frames "${KARVEL_RUN_FRAMES:-300}" --png karvel-run.png \
  "$@" "$program"
echo "picture: $PWD/karvel-run.png"
