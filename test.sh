#!/usr/bin/env bash
# Builds and tests Karvel: native, cross for 32-bit ARM (tests under qemu-arm) and native with
# AddressSanitizer and UndefinedBehaviorSanitizer. `./test.sh --native` does the native part only.
set -uo pipefail
cd "$(dirname "$0")"

native_only=0
case "${1:-}" in
  --native) native_only=1 ;;
  "") ;;
  *) echo "usage: $0 [--native]" >&2; exit 2 ;;
esac

jobs=$(nproc)
# The package lists and their install, shared with run.sh.
say() { echo "== $*"; }
source tools/packages.sh

install_missing() {
  local wanted=("${build_packages[@]}" "${test_packages[@]}") missing=()
  if [[ $native_only -eq 0 ]]; then
    wanted+=("${arm_packages[@]}")
    if ! dpkg --print-foreign-architectures | grep -qx armhf; then
      as_root dpkg --add-architecture armhf || return 1
    fi
  fi
  missing_packages "${wanted[@]}"
  [[ ${#missing[@]} -eq 0 ]] && return 0
  say "installing: ${missing[*]}"
  install_packages "${missing[@]}"
}

summaries=()
failed=0
total_passed=0
total_failed=0

# build_and_test NAME DIR CMAKE-ARGS...
build_and_test() {
  local name=$1 dir=$2
  shift 2
  echo "== $name: configure and build in $dir"
  mkdir -p "$dir"
  if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir/configure.log" 2>&1; then
    cat "$dir/configure.log"
    summaries+=("$name: configure FAILED")
    failed=1
    return
  fi
  local build_failed=0
  # Keep going past a failing unit so that the tests of everything else still run.
  if ! cmake --build "$dir" -j"$jobs" -- -k >"$dir/build.log" 2>&1; then
    grep -E 'error|undefined reference|multiple definition' "$dir/build.log" | sort -u | head -50
    build_failed=1
    failed=1
  fi
  echo "== $name: ctest"
  local log="$PWD/$dir/ctest.log"
  # The tests' scratch files stay in the build folder, wherever a run leaves them.
  local scratch="$PWD/$dir/tmp"
  rm -rf "$scratch" && mkdir -p "$scratch"
  (cd "$dir" && TMPDIR="$scratch" ctest --output-on-failure --timeout 900 -j"$jobs") >"$log" 2>&1
  local status=$?
  grep -vE '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed)' "$log" | tail -n 200
  local line
  line=$(grep -E 'tests passed|No tests were found' "$log" | tail -n 1)
  [[ $build_failed -eq 0 ]] || line="build FAILED (log: $dir/build.log); ${line:-no tests ran}"
  summaries+=("$name: ${line:-ctest gave no summary}")
  if [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    total_failed=$((total_failed + BASH_REMATCH[1]))
    total_passed=$((total_passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  fi
  [[ $status -eq 0 ]] || failed=1
}

if ! install_missing; then
  echo "== could not install the packages needed" >&2
  exit 1
fi

build_and_test native build
if [[ $native_only -eq 0 ]]; then
  build_and_test armhf build-arm -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/armhf.cmake"
  build_and_test sanitize build-sanitize -DKARVEL_SANITIZE=ON
fi

echo "== summary"
printf '%s\n' "${summaries[@]}"
echo "total: $total_passed passed, $total_failed failed"
exit $failed
