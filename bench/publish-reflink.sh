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
skip() { echo "skipped: $*" >&2; exit 0; }
[ "$(id -u)" -eq 0 ] || skip "making a loop device needs root"
if ! command -v mkfs.xfs >/dev/null; then
  apt-get install -y xfsprogs >/dev/null 2>&1 || skip "xfsprogs is not installed and could not be installed"
fi
scratch "${1:-}"
loopdev=
cleanup() {
  cd /
  mountpoint -q "$work/mnt" 2>/dev/null && umount "$work/mnt"
  [ -n "$loopdev" ] && losetup -d "$loopdev"
  rm -rf "$work"
}
trap cleanup EXIT
truncate -s 40G "$work/xfs.img"
loopdev=$(losetup -f --show "$work/xfs.img" 2>/dev/null) || skip "no loop device could be set up"
mkfs.xfs -q -m reflink=1 "$loopdev" >/dev/null || skip "mkfs.xfs -m reflink=1 failed"
mkdir "$work/mnt"
mount "$loopdev" "$work/mnt" 2>/dev/null || skip "the XFS file system could not be mounted"
mnt=$work/mnt
echo "# $loopdev: XFS with reflink=1 on a sparse 40 GiB image, mounted at $mnt"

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
