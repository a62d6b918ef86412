#!/usr/bin/env bash
# Figure 1: publishing one 1 GiB file of random bytes with the native door
# (-local, standard input at its end so the wait ends at once) against `cp` of
# the same file onto the same file system. Dirty pages are written out (sync)
# before each run, outside the timing; the page cache is not dropped, so both
# read the source from memory. Each door copy is compared with the source.
#   bench/publish-large.sh [scratch directory]    (RUNS=5, SIZE_MIB=1024)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need_door
scratch "${1:-}"
size=${SIZE_MIB:-1024}
src=$work/source.bin
head -c $((size << 20)) /dev/urandom >"$src"
mkdir -p "$work/node"
echo "# scratch: $work on $(df -T "$work" | awk 'NR == 2 { print $2 }') ($(df -h "$work" | awk 'NR == 2 { print $4 }') free)"

# The node directory is the working directory of both sides, so that neither
# run pays for a subshell.
cd "$work/node"
pass() { "$door" -local https://bbs.example.com "$work/www" bench "$src" </dev/null >/dev/null 2>"$work/door.log" || { cat "$work/door.log" >&2; return 1; }; }
prepare_a() { rm -rf "$work/www"; sync; }
measure_a() {
  seconds pass
  cmp -s "$src" "$work"/www/webfiles/bench/*/source.bin || { echo "the door's copy differs" >&2; return 1; }
}
prepare_b() { rm -rf "$work/cp"; mkdir "$work/cp"; sync; }
measure_b() { seconds cp "$src" "$work/cp/source.bin"; }

ab "publishing one ${size} MiB file" door cp s
