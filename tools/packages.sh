# The Debian packages Karvel needs and their install through apt, for run.sh and test.sh (sourced,
# not run). The script that sources it defines say() for its messages.

# Configuring the project and building the core, karvel-headless and the demo programs natively
# (configuring looks for the test and bench libraries too).
build_packages=(cmake g++ nasm libboost-context-dev zlib1g-dev libsndfile1-dev libstb-dev libgtest-dev
                libbenchmark-dev)
# What the tests need besides: the tools that make their disk, CD and sound fixtures, and the data
# the generated sources are checked against (keymaps and fonts).
test_packages=(mtools dosfstools xorriso sox flac lame vorbis-tools pkgconf
               python3 xkb-data console-data console-setup-linux unifont x11proto-dev)
# The cross build for 32-bit ARM and its tests under qemu-arm.
arm_packages=(g++-arm-linux-gnueabihf qemu-user libboost-context-dev:armhf zlib1g-dev:armhf libsndfile1-dev:armhf
              libstb-dev:armhf libgtest-dev:armhf pkgconf:armhf)

# missing_packages NAME...: sets `missing` to the names not installed, in the order given. A name
# without an architecture means the native one, or an architecture-independent package. Where
# dpkg is not there, nothing can be told, and nothing counts as missing.
missing_packages() {
  missing=()
  command -v dpkg-query >/dev/null || return 0
  local native installed=" " name arch status
  native=$(dpkg --print-architecture 2>/dev/null || true)
  # One query for all of them; names dpkg does not know are only missing.
  while read -r name arch status; do
    [[ $status == ii ]] && installed+="$name:$arch "
  done < <(dpkg-query -W -f='${Package} ${Architecture} ${db:Status-Abbrev}\n' -- "${@%%:*}" 2>/dev/null)
  for name in "$@"; do
    if [[ $name == *:* ]]; then
      [[ $installed == *" $name "* ]] || missing+=("$name")
    elif [[ $installed != *" $name:$native "* && $installed != *" $name:all "* ]]; then
      missing+=("$name")
    fi
  done
}

# as_root COMMAND...: runs it as root, through sudo unless root already.
as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

# install_packages NAME...: installs them through apt. Where that cannot be done it says in one
# line what to run instead, and fails.
install_packages() {
  local command="apt-get install $*"
  [[ $(id -u) -eq 0 ]] || command="sudo $command"
  if [[ $(id -u) -ne 0 ]] && ! command -v sudo >/dev/null; then
    say "cannot install $* (not root, and no sudo); as root run: apt-get install $*"
    return 1
  fi
  if ! as_root apt-get update -q ||
     ! as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"; then
    say "installing $* failed; install them with: $command"
    return 1
  fi
}
