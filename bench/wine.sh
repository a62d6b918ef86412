#!/usr/bin/env bash
# Figure 8: the Windows build under Wine against native `cp`: publishing one
# 1 GiB file (as figure 1) and 1,000 files of 4 KiB (as figure 4). One
# persistent wineserver in the build's own prefix, started and primed before
# the runs and stopped at the end. sync before each run, outside the timing.
#   bench/wine.sh [scratch directory]    (RUNS=5, SIZE_MIB=1024, FILES=1000)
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

size=${SIZE_MIB:-1024}
count=${FILES:-1000}
src=$work/source.bin
head -c $((size << 20)) /dev/urandom >"$src"
mkdir -p "$work/files" "$work/node"
for ((i = 0; i < count; i++)); do head -c 4096 /dev/urandom >"$work/files/f$i.bin"; done
for f in "$work"/files/*.bin; do printf 'Z:%s\r\n' "$f"; done >"$work/node/list"

# The node directory is the working directory of both sides, so that neither
# run pays for a subshell.
cd "$work/node"
pass() { wine "$door_exe" -local https://bbs.example.com "Z:$work/www" bench "$@" </dev/null >/dev/null 2>"$work/door.log" || { cat "$work/door.log" >&2; return 1; }; }
published() { find "$work"/www/webfiles/bench/*/ -type f ! -name index.html | wc -l; }

prepare_a() { rm -rf "$work/www"; sync; }
measure_a() {
  seconds pass "Z:$src"
  cmp -s "$src" "$work"/www/webfiles/bench/*/source.bin || { echo "the door's copy differs" >&2; return 1; }
}
prepare_b() { rm -rf "$work/cp"; mkdir "$work/cp"; sync; }
measure_b() { seconds cp "$src" "$work/cp/source.bin"; }
ab "under Wine, publishing one ${size} MiB file" drovlin.exe cp s

measure_a() {
  seconds pass @list
  local n
  n=$(published)
  [ "$n" -eq "$count" ] || { echo "the door published $n files" >&2; return 1; }
}
measure_b() { seconds cp "$work"/files/*.bin "$work/cp/"; }
ab "under Wine, publishing $count files of 4 KiB" drovlin.exe cp s
