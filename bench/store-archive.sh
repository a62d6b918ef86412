#!/usr/bin/env bash
# Figure 15: the bytes the door sends to compose the archive (-zip) of a
# batch in an object store, against the archive's size (what sending the
# archive whole would cost). storetool (the test program over the door's
# client and archive code) uploads the batch to a local s3rver as a pass
# does, then composes the archive; it counts the bodies of the requests sent
# for the archive alone. Two batches of 1 GiB: one file, and 4 files of
# 256 MiB. The archive is read back once and its size checked; its peak
# resident memory and wall-clock time are printed too.
#   bench/store-archive.sh [scratch directory]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
tool=${STORETOOL:-$root/build/linux/tests/tools/storetool}
[ -x "$tool" ] || { echo "build the test program first: cmake --build build/linux --target storetool" >&2; exit 1; }
scratch "${1:-}"
# The batch, its objects, the archive's parts and the archive.
start_s3rver

# batch <name> <count> <MiB each>: uploads the batch, composes its archive
# and prints one line of the table.
batch() {
  local name=$1 count=$2 mib=$3 files=() i key
  mkdir "$work/$name"
  for ((i = 1; i <= count; i++)); do
    head -c $((mib << 20)) /dev/urandom >"$work/$name/f$i.bin"
    files+=("$work/$name/f$i.bin")
  done
  key=webfiles/bench/$(printf '%016x' "$count")/download-$name.zip
  /usr/bin/time -f '%M %e' -o "$work/rss" "$tool" --idle-ms 600000 files archive "$key" "${files[@]}" \
    </dev/null >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  local size sent requests stored
  size=$(awk '$1 == "archive" && $2 != "bytes" && $2 != "requests:" { print $2 }' "$work/out")
  sent=$(awk '/^archive bytes sent: / { print $4 }' "$work/out")
  requests=$(awk '/^archive requests: / { print $3 }' "$work/out")
  stored=$(stat -c %s "$work/s3rver/files/$key._S3rver_object" 2>/dev/null || echo "?")
  [ "$stored" = "$size" ] || { echo "the stored archive has $stored bytes, not $size" >&2; return 1; }
  awk -v n="$name" -v size="$size" -v sent="$sent" -v r="$requests" -v rss="$(cut -d' ' -f1 "$work/rss")" \
    -v t="$(cut -d' ' -f2 "$work/rss")" 'BEGIN {
      printf "%-14s %14d %12d %9.2f %% %9d %9.1f %8.1f\n", n, size, sent, 100 * sent / size, r, rss / 1024, t }'
  rm -rf "${work:?}/$name"
}

echo "# load before: $(load)"
printf '%-14s %14s %12s %11s %9s %9s %8s\n' batch "archive bytes" "bytes sent" "of archive" requests "peak MiB" seconds
batch 1x1GiB 1 1024
batch 4x256MiB 4 256
echo "# load after: $(load)"
