#!/usr/bin/env bash
# Starts the installed frontend (retroarch) without a window, with a throw-away configuration and
# home folder, on the installed core and a .COM program, and checks that the frontend knows the
# core by the display name of its info file and runs it for the program.
#
#   tools/frontend_check.sh [--core-dir DIR] [--info-dir DIR] [--frames N] [--keep] [PROGRAM.COM]
#
# DIR default to the folders cmake --install uses (~/.config/retroarch/cores); PROGRAM defaults
# to the demo program of the build (build/demo/hello.com). Nothing is written outside a temporary
# folder, which is kept when a check fails or with --keep (the frontend's log, and the last picture
# it showed as last-frame.png) and removed otherwise. Exit status 0 when every check
# passed, 1 when one failed, 2 when there is nothing to check with.
set -u

here=$(cd "$(dirname "$0")/.." && pwd)
core_dir=$HOME/.config/retroarch/cores
info_dir=$core_dir
frames=200
keep=no
program=${KARVEL_BUILD_DIR:-$here/build}/demo/hello.com

while [ $# -gt 0 ]; do
  case $1 in
    --core-dir) core_dir=${2:?--core-dir needs a folder}; shift 2 ;;
    --info-dir) info_dir=${2:?--info-dir needs a folder}; shift 2 ;;
    --frames) frames=${2:?--frames needs a number}; shift 2 ;;
    --keep) keep=yes; shift ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "frontend_check: unknown option $1" >&2; exit 2 ;;
    *) program=$1; shift ;;
  esac
done

core=$core_dir/karvel_qel_virezedo.so
info=$info_dir/karvel_qel.info
frontend=$(command -v retroarch) || { echo "frontend_check: no retroarch on PATH (apt-get install retroarch)" >&2; exit 2; }
for f in "$core" "$info"; do
  [ -f "$f" ] || { echo "frontend_check: no $f: install the core first (cmake --install build)" >&2; exit 2; }
done
[ -f "$program" ] || { echo "frontend_check: no program $program" >&2; exit 2; }
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
display_name=$(sed -n 's/^display_name = "\(.*\)"$/\1/p' "$info")

work=$(mktemp -d "${TMPDIR:-/tmp}/karvel-frontend-XXXXXX")
mkdir -p "$work/home" "$work/saves" "$work/states" "$work/system"
# No window, no sound, no input devices; the core info cache off, so that nothing is written
# into the installed folders.
cat > "$work/retroarch.cfg" <<EOF
libretro_directory = "$core_dir"
libretro_info_path = "$info_dir"
core_info_cache_enable = "false"
video_driver = "null"
audio_driver = "null"
input_driver = "null"
input_joypad_driver = "null"
menu_driver = "null"
config_save_on_exit = "false"
gamemode_enable = "false"
savefile_directory = "$work/saves"
savestate_directory = "$work/states"
system_directory = "$work/system"
EOF

# The frontend's GameMode start-up aborts without a D-Bus session bus (a headless CI machine):
# then it runs in a session bus of its own.
session=""
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus" ]; then
  if command -v dbus-run-session >/dev/null; then
    session=dbus-run-session
  else
    echo "frontend_check: no D-Bus session bus, and no dbus-run-session to make one (apt-get install dbus-daemon)" >&2
  fi
fi

echo "frontend_check: $("$frontend" --version 2>&1 | head -n 1)"
echo "frontend_check: $frames frames of $program on $core"
HOME=$work/home timeout 120 ${session:+"$session" --} "$frontend" --config="$work/retroarch.cfg" --verbose -L "$core" \
  --max-frames="$frames" --max-frames-ss --max-frames-ss-path="$work/last-frame.png" "$program" \
  > "$work/frontend.log" 2>&1
status=$?

failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "  ok    $what"
  else
    echo "  FAIL  $what"
    failed=1
  fi
}
history=$(find "$work" -name content_history.lpl | head -n 1)
check "the frontend ran $frames frames and ended normally (status $status)" test "$status" -eq 0
check "it loaded the core" grep -qF "Loading dynamic libretro core from: \"$core\"" "$work/frontend.log"
check "the core started" grep -qF "[karvel] Staring retro_init" "$work/frontend.log"
check "it ran the core for the program" grep -qF "\"path\": \"$program\"" "${history:-/dev/null}"
check "it lists the program's run under the core's display name \"$display_name\"" \
  grep -qF "\"core_name\": \"$display_name\"" "${history:-/dev/null}"
check "it kept the last picture" test -s "$work/last-frame.png"

if [ $failed -ne 0 ]; then
  echo "frontend_check: failed; the frontend's log and files are in $work" >&2
  exit 1
fi
if [ $keep = yes ]; then
  echo "frontend_check: all checks passed; the frontend's log and last picture are in $work"
else
  rm -rf "$work"
  echo "frontend_check: all checks passed"
fi
