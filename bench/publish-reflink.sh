#!/usr/bin/env bash
# Figure 2: figure 1 on a file system that shares extents: XFS with reflink on
# a sparse 40 GiB image in a loop device (so the door's 20 GB free-space rule
# passes), mounted under the scratch directory. `cp` clones there; a door that
# clones too takes about as long. Needs root, losetup and xfsprogs (installed
# here when missing); says so and skips when it cannot. The loop device, the
# mount and the image are removed on exit.
#   bench/publish-reflink.sh [scratch directory]    (RUNS=5, SIZE_MIB=1024)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need_door
scratch "${1:-}"
mount_reflink_xfs

size=${SIZE_MIB:-1024}
src=$mnt/source.bin
head -c $((size << 20)) /dev/urandom >"$src"
mkdir -p "$mnt/node"

# The node directory is the working directory of both sides, so that neither
# run pays for a subshell (cleanup leaves it before unmounting).
cd "$mnt/node"
pass() { "$door" -local https://bbs.example.com "$mnt/www" bench "$src" </dev/null >/dev/null 2>"$work/door.log" || { cat "$work/door.log" >&2; return 1; }; }
prepare_a() { rm -rf "$mnt/www"; sync; }
measure_a() {
  seconds pass
  cmp -s "$src" "$mnt"/www/webfiles/bench/*/source.bin || { echo "the door's copy differs" >&2; return 1; }
}
prepare_b() { rm -rf "$mnt/cp"; mkdir "$mnt/cp"; sync; }
measure_b() { seconds cp "$src" "$mnt/cp/source.bin"; }

ab "publishing one ${size} MiB file on XFS with reflink" door cp s
