#!/usr/bin/env bash
# Figure 4: publishing 1,000 files of 4 KiB (one list, -local, standard input
# at its end) with the native door against `cp` of the same files into one
# directory. sync before each run, outside the timing.
#   bench/publish-small.sh [scratch directory]    (RUNS=5, FILES=1000)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need_door
scratch "${1:-}"
count=${FILES:-1000}
mkdir -p "$work/files" "$work/node"
for ((i = 0; i < count; i++)); do head -c 4096 /dev/urandom >"$work/files/f$i.bin"; done
printf '%s\n' "$work"/files/*.bin >"$work/node/list"

# The node directory is the working directory of both sides, so that neither
# run pays for a subshell.
cd "$work/node"
pass() { "$door" -local https://bbs.example.com "$work/www" bench @list </dev/null >/dev/null 2>"$work/door.log" || { cat "$work/door.log" >&2; return 1; }; }
prepare_a() { rm -rf "$work/www"; sync; }
measure_a() {
  seconds pass
  local n
  n=$(find "$work"/www/webfiles/bench/*/ -name 'f*.bin' | wc -l)
  [ "$n" -eq "$count" ] || { echo "the door published $n files" >&2; return 1; }
}
prepare_b() { rm -rf "$work/cp"; mkdir "$work/cp"; sync; }
measure_b() { seconds cp "$work"/files/*.bin "$work/cp/"; }

ab "publishing $count files of 4 KiB" door cp s
