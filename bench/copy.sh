#!/bin/sh
# Copies a 1 GiB file of random bytes with copyOne and with cp, side by side,
# five times each into fresh directories (the two take turns going first, and
# dirty pages are written out before each copy), and prints the seconds of each
# run and the medians. Needs a native build in build/linux (libdrovlin_core.a).
# The page cache is not dropped: both read the source from memory.
#   bench/copy.sh [scratch directory]    (default: a new directory under /tmp)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d /tmp/drovlin-copy-bench.XXXXXX)}
mkdir -p "$work"
lib="$root/build/linux/libdrovlin_core.a"
[ -f "$lib" ] || { echo "build the native tree first: cmake --build build/linux" >&2; exit 1; }

g++ -std=c++23 -O2 -I"$root/src" "$root/bench/copy_bench.cpp" "$lib" -o "$work/copy_bench"
src="$work/source.bin"
[ -f "$src" ] || head -c 1073741824 /dev/urandom >"$src"
cat "$src" >/dev/null

now() { date +%s.%N; }
runOne() {
  sync
  "$work/copy_bench" "$src" "$work/a" | cut -d' ' -f1
  cmp -s "$src" "$work/a/source.bin" || { echo "copyOne's copy differs" >&2; exit 1; }
}
runCp() {
  sync
  s=$(now); cp "$src" "$work/b/source.bin"; e=$(now)
  awk -v s="$s" -v e="$e" 'BEGIN { printf "%.3f\n", e - s }'
}

printf '%-6s %10s %10s\n' run copyOne cp
: >"$work/times"
for i in 1 2 3 4 5; do
  rm -rf "$work/a" "$work/b"; mkdir "$work/a" "$work/b"
  if [ $((i % 2)) -eq 1 ]; then t1=$(runOne); t2=$(runCp); else t2=$(runCp); t1=$(runOne); fi
  printf '%-6s %10.3f %10.3f\n' "$i" "$t1" "$t2"
  echo "$t1 $t2" >>"$work/times"
done
m1=$(cut -d' ' -f1 "$work/times" | sort -n | sed -n 3p)
m2=$(cut -d' ' -f2 "$work/times" | sort -n | sed -n 3p)
printf '%-6s %10.3f %10.3f\n' median "$m1" "$m2"
rm -rf "$work/a" "$work/b" "$work/times"
[ -n "${1:-}" ] || rm -rf "$work"
