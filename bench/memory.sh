#!/usr/bin/env bash
# Figure 3: the peak resident memory (/usr/bin/time's maximum resident set
# size) of the native door publishing one 1 GiB file and one 4 GiB file
# (sparse), against `cp` of the same file. The goal for the door: at most
# 8 MiB.
#   bench/memory.sh [scratch directory]    (RUNS=3; OPTIONS="-zip -sha256" adds options to the pass)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need_door
runs=${RUNS:-3}
scratch "${1:-}"
mkdir -p "$work/node"
head -c $((1 << 30)) /dev/urandom >"$work/1g.bin"
truncate -s 4G "$work/4g.bin"

# The maximum resident set size of the command in MiB.
peak() {
  /usr/bin/time -f %M -o "$work/rss" "$@" </dev/null >/dev/null 2>"$work/cmd.log" || { cat "$work/cmd.log" >&2; return 1; }
  awk '{ printf "%.1f\n", $1 / 1024 }' "$work/rss"
}
prepare_a() { rm -rf "$work/www"; sync; }
# shellcheck disable=SC2086 # the options are words
measure_a() { (cd "$work/node" && peak "$door" ${OPTIONS:-} -local https://bbs.example.com "$work/www" bench "$src"); }
prepare_b() { rm -rf "$work/cp"; mkdir "$work/cp"; sync; }
measure_b() { peak cp "$src" "$work/cp/"; }

src=$work/1g.bin
ab "peak resident memory, publishing one 1 GiB file ${OPTIONS:-}" door cp MiB
src=$work/4g.bin
ab "peak resident memory, publishing one 4 GiB file (sparse) ${OPTIONS:-}" door cp MiB
