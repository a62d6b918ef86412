#!/usr/bin/env bash
# Figures 10 to 13: the pass with -zip or -sha256 against what a sysop would
# do by hand to offer the same: copy the files into a directory, then make the
# archive there with Info-ZIP (`zip -0 -q -j`, stored as the door stores) or
# the checksums with `sha256sum`. Dirty pages are written out (sync) before
# each run, outside the timing; the page cache is not dropped.
#   bench/archive.sh zip [scratch directory]         10: one 1 GiB file, ext4 (or whatever holds the scratch)
#   bench/archive.sh zip-reflink [scratch directory] 11: the same on XFS with reflink, and the archive's own new blocks
#   bench/archive.sh zip-small [scratch directory]   12: 1,000 files of 4 KiB
#   bench/archive.sh sha256 [scratch directory]      13: one 1 GiB file, -sha256 against cp + sha256sum
#   (RUNS=5, SIZE_MIB=1024)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need_door
figure=${1:?"which figure: zip, zip-reflink, zip-small or sha256"}
skip() { echo "skipped: $*" >&2; exit 0; }
command -v zip >/dev/null || apt-get install -y zip >/dev/null 2>&1 || skip "Info-ZIP's zip is not installed"
scratch "${2:-}"
base=$work

if [ "$figure" = zip-reflink ]; then
  mount_reflink_xfs
  base=$mnt
else
  echo "# scratch: $base on $(df -T "$base" | awk 'NR == 2 { print $2 }')"
fi

size=${SIZE_MIB:-1024}
mkdir -p "$base/node" "$base/src"
if [ "$figure" = zip-small ]; then
  for i in $(seq -w 1 1000); do head -c 4096 /dev/urandom >"$base/src/file$i.dat"; done
  (cd "$base/src" && ls | sed "s|^|$base/src/|") >"$base/node/list.ctl"
  sources=("$base"/src/*)
else
  head -c $((size << 20)) /dev/urandom >"$base/src/source.bin"
  echo "$base/src/source.bin" >"$base/node/list.ctl"
  sources=("$base/src/source.bin")
fi
count=${#sources[@]}

option=-zip
[ "$figure" = sha256 ] && option=-sha256
cd "$base/node"
pass() { "$door" "$option" -local https://bbs.example.com "$base/www" bench @list.ctl </dev/null >/dev/null 2>"$work/door.log" || { cat "$work/door.log" >&2; return 1; }; }
by_hand() {
  cp "${sources[@]}" "$base/cp/"
  if [ "$option" = -zip ]; then
    (cd "$base/cp" && zip -0 -q -j ../hand.zip ./* && mv ../hand.zip .)
  else
    (cd "$base/cp" && sha256sum -- * >SHA256SUMS)
  fi
}
prepare_a() { rm -rf "$base/www"; sync; }
measure_a() {
  seconds pass
  local dl
  dl=$(echo "$base"/www/webfiles/bench/*/)
  if [ "$option" = -zip ]; then
    unzip -tqq "$dl"download-*.zip >&2 || { echo "the door's archive is not whole" >&2; return 1; }
  else
    (cd "$dl" && sha256sum -c --quiet --strict SHA256SUMS >&2) || { echo "the door's checksums do not match" >&2; return 1; }
  fi
}
prepare_b() { rm -rf "$base/cp" "$base/hand.zip"; mkdir "$base/cp"; sync; }
measure_b() { seconds by_hand; }

title="publishing $count file(s) with $option"
[ "$figure" = zip-reflink ] && title="$title on XFS with reflink"
ab "$title" door "cp + $([ "$option" = -zip ] && echo 'zip -0' || echo sha256sum)" s

if [ "$figure" = zip-reflink ]; then
  # The archive's blocks that no other file shares: its own new disk.
  prepare_a
  pass
  sync
  archive=$(echo "$base"/www/webfiles/bench/*/download-*.zip)
  xfs_io -r -c "fiemap -v" "$archive" | python3 -c '
import sys
size = int(sys.argv[1])
total = unshared = 0
for line in sys.stdin:
    f = line.split()
    if not f or not f[0].rstrip(":").isdigit() or f[2] == "hole":
        continue
    blocks, flags = int(f[-2]), int(f[-1], 16)
    total += blocks
    if not flags & 0x2000:  # not shared with another file
        unshared += blocks
print("archive of %d bytes: %d KiB allocated, %d KiB of it not shared (%.3f %% of its size)"
      % (size, total // 2, unshared // 2, unshared * 512 * 100 / size))
' "$(stat -c %s "$archive")"
  du -k "$archive" "$base"/www/webfiles/bench/*/source.bin
fi
