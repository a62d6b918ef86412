#!/usr/bin/env bash
# Figure 7: start-up. The native door with no arguments (it prints its usage
# and exits with 2) against /bin/true, each started 200 times in a row per
# run; then the sizes of the two programs.
#   bench/startup.sh    (RUNS=5, STARTS=200)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need_door
starts=${STARTS:-200}

loop() { local i; for ((i = 0; i < starts; i++)); do "$@" >/dev/null 2>&1 || true; done; }
# Milliseconds per start.
per_start() {
  local s
  s=$(seconds loop "$@") || return 1
  awk -v s="$s" -v n="$starts" 'BEGIN { printf "%.3f\n", s * 1000 / n }'
}
prepare_a() { :; }
prepare_b() { :; }
measure_a() { per_start "$door"; }
measure_b() { per_start /bin/true; }
ab "start-up, $starts starts per run" drovlin /bin/true ms

size() { [ -f "$1" ] && stat -c %s "$1" | awk -v n="$1" '{ printf "%s: %d bytes (%.2f MiB)\n", n, $1, $1 / 1048576 }' || echo "$1: not built"; }
echo "# sizes (the native program is the RelWithDebInfo build, with its debugging information)"
size "$door"
size "$door_exe"
