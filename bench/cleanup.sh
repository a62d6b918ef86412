#!/usr/bin/env bash
# Figure 6: `drovlin -cleanup` of 10,000 expired download directories (ten
# users, each directory with an index.html and one file, modification times
# two days old) against
#   find <webfiles> -mindepth 2 -maxdepth 2 -type d -mmin +1440 -exec rm -rf {} +
# The tree is made once and copied with its times (cp -a) before each run,
# outside the timing.
#   bench/cleanup.sh [scratch directory]    (RUNS=5, DIRS=10000)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need_door
scratch "${1:-}"
dirs=${DIRS:-10000}
python3 - "$work/template/webfiles" "$dirs" <<'PY'
import os, sys, time
root, n = sys.argv[1], int(sys.argv[2])
old = time.time() - 2 * 86400
for i in range(n):
    d = os.path.join(root, "user%d" % (i % 10), "%016x" % (i * 2654435761))
    os.makedirs(d)
    for name, text in (("index.html", "<html></html>\n"), ("file.txt", "x" * 100)):
        with open(os.path.join(d, name), "w") as f:
            f.write(text)
    os.utime(d, (old, old))
PY

left() { find "$work/www/webfiles" -mindepth 2 -maxdepth 2 -type d | wc -l; }
prepare() { rm -rf "$work/www"; mkdir "$work/www"; cp -a "$work/template/webfiles" "$work/www/"; sync; }
prepare_a() { prepare; }
prepare_b() { prepare; }
cleanup_door() { "$door" -cleanup "$work/www" 2>"$work/door.log" || { tail -3 "$work/door.log" >&2; return 1; }; }
measure_a() {
  seconds cleanup_door
  [ "$(left)" -eq 0 ] || { echo "the door left directories" >&2; return 1; }
}
measure_b() {
  seconds find "$work/www/webfiles" -mindepth 2 -maxdepth 2 -type d -mmin +1440 -exec rm -rf {} +
  [ "$(left)" -eq 0 ] || { echo "find left directories" >&2; return 1; }
}
ab "cleanup of $dirs expired download directories" drovlin find+rm s
