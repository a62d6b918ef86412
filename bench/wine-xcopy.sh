#!/usr/bin/env bash
# Figure 9: publishing 1,000 files of 4 KiB with drovlin.exe under Wine
# against Wine's own `xcopy` of the same files into one directory, both under
# one persistent wineserver in the build's own prefix, started and primed
# before the runs and stopped at the end. sync before each run, outside the
# timing.
#   bench/wine-xcopy.sh [scratch directory]    (RUNS=5, FILES=1000)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
[ -f "$door_exe" ] || { echo "build the Windows program first: cmake --build build/windows --target drovlin" >&2; exit 1; }
command -v wine >/dev/null || { echo "wine is not installed: skipped" >&2; exit 0; }
scratch "${1:-}"
export WINEPREFIX=$root/build/windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
trap 'rm -rf "$work"; wineserver -k >/dev/null 2>&1 || true' EXIT

count=${FILES:-1000}
mkdir -p "$work/files" "$work/node"
for ((i = 0; i < count; i++)); do head -c 4096 /dev/urandom >"$work/files/f$i.bin"; done
for f in "$work"/files/*.bin; do printf 'Z:%s\r\n' "$f"; done >"$work/node/list"
# The scratch directory as Wine names it, with backslashes: xcopy takes a
# slash for the start of a switch.
wwork="Z:${work//\//\\}"

# The node directory is the working directory of both sides, so that neither
# run pays for a subshell.
cd "$work/node"
prepare_a() { rm -rf "$work/www"; sync; }
measure_a() {
  seconds wine "$door_exe" -local https://bbs.example.com "Z:$work/www" bench @list </dev/null 2>"$work/door.log" ||
    { cat "$work/door.log" >&2; return 1; }
  local n
  n=$(find "$work"/www/webfiles/bench/*/ -type f ! -name index.html | wc -l)
  [ "$n" -eq "$count" ] || { echo "the door published $n files" >&2; return 1; }
}
prepare_b() { rm -rf "$work/xcopy"; mkdir "$work/xcopy"; sync; }
measure_b() {
  seconds wine xcopy /Q /Y "$wwork\\files\\*.bin" "$wwork\\xcopy\\" </dev/null
  local n
  n=$(find "$work/xcopy" -type f | wc -l)
  [ "$n" -eq "$count" ] || { echo "xcopy copied $n files" >&2; return 1; }
}
ab "under Wine, publishing $count files of 4 KiB" drovlin.exe xcopy s
