#!/usr/bin/env bash
# What tools/packages.sh counts as missing, from what dpkg-query says of each package: only the
# state "ii" is installed (a package removed with its configuration kept, "rc", or never
# installed, "un", is missing), and a package of architecture "all" serves the native one.
#   package_states.sh PACKAGES_SH
set -uo pipefail
packages_sh=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/package-states.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin"
# dpkg-query -W -f=FORMAT -- NAME...: a line "name arch state" of $scratch/dpkg for each name asked.
cat >"$scratch/bin/dpkg-query" <<'STANDIN'
#!/bin/bash
shift 3
for name in "$@"; do
  while read -r package arch state; do
    [[ $package == "$name" ]] && echo "$package $arch $state"
  done <"$STANDIN_DPKG"
done
exit 0
STANDIN
cat >"$scratch/bin/dpkg" <<'STANDIN'
#!/bin/sh
[ "$1" = --print-architecture ] && echo amd64
STANDIN
chmod +x "$scratch/bin"/*
export STANDIN_DPKG="$scratch/dpkg"
say() { :; }
source "$packages_sh"

failed=0
# name | what dpkg-query says | the packages asked for | expected missing
while IFS='|' read -r name says asked want; do
  printf '%b' "$says" >"$STANDIN_DPKG"
  PATH="$scratch/bin:$PATH" missing_packages $asked
  if [[ "${missing[*]}" != "$want" ]]; then
    echo "FAIL: $name: missing \"${missing[*]}\", expected \"$want\""
    failed=1
  fi
done <<'CASES'
installed natively|cmake amd64 ii\n|cmake|
removed, configuration kept|cmake amd64 rc\n|cmake|cmake
known but never installed|cmake amd64 un\n|cmake|cmake
half installed|cmake amd64 iU\n|cmake|cmake
unknown to dpkg||cmake|cmake
architecture-independent|xkb-data all ii\n|xkb-data|
another architecture only|zlib1g-dev armhf ii\n|zlib1g-dev|zlib1g-dev
asked for armhf, installed|zlib1g-dev armhf ii\n|zlib1g-dev:armhf|
asked for armhf, removed|zlib1g-dev armhf rc\n|zlib1g-dev:armhf|zlib1g-dev:armhf
some of several|cmake amd64 ii\nnasm amd64 rc\nsox all ii\n|cmake nasm sox g++|nasm g++
CASES
[[ $failed -eq 0 ]] && echo "packages count as installed only in state ii, native or all"
exit $failed
