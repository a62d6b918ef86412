#!/usr/bin/env bash
# Figure 5: the CPU time (user + system, from wait4 by bench/cpu_time.c) of the native door
# that publishes one small file and then waits 10 seconds for ESC, on a door
# socket (through the test node tests/tools/bbsnode), on the console (a pipe)
# and with -ws (through the node's WebSocket upgrade). The baseline is the
# same pass with ESC pressed at once, so the ratio shows what the wait costs;
# the goal is under 20 ms for the whole waiting door.
#   bench/idle-wait.sh [scratch directory]    (RUNS=3, WAIT=10)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need_door
runs=${RUNS:-3}
wait_s=${WAIT:-10}
node=$root/build/linux/tests/tools/bbsnode
[ -x "$node" ] || { echo "build the test node first: cmake --build build/linux --target bbsnode" >&2; exit 1; }
scratch "${1:-}"
mkdir -p "$work/node"
cc -O2 -o "$work/cpu_time" "$root/bench/cpu_time.c"
echo "a small file" >"$work/a.txt"

# Milliseconds of CPU time the door used, read from /usr/bin/time's output file.
cpu_ms() { awk '{ printf "%.1f\n", ($1 + $2) * 1000 }' "$work/cpu"; }

# A pass on a socket, the caller pressing ESC after $1 seconds; $2 is --websocket or empty.
socket_pass() {
  local wait=$1 ws=${2:-} flag=
  [ -n "$ws" ] && flag=-ws
  rm -rf "$work/www" "$work/port"
  "$node" --port-file "$work/port" --node-dir "$work/node" $ws -- \
    "$work/cpu_time" "$work/cpu" "$door" $flag https://bbs.example.com "$work/www" bench "$work/a.txt" \
    >"$work/node.out" 2>"$work/node.log" &
  local pid=$! i
  for ((i = 0; i < 200; i++)); do [ -s "$work/port" ] && break; sleep 0.05; done
  python3 "$root/bench/idle_caller.py" "$(cat "$work/port")" "$wait" $ws || { cat "$work/node.log" >&2; return 1; }
  wait "$pid" || { cat "$work/node.log" >&2; return 1; }
  grep -q 'door exit code: 0' "$work/node.out" || { cat "$work/node.out" "$work/node.log" >&2; return 1; }
  cpu_ms
}
console_pass() {
  rm -rf "$work/www"
  (sleep "$1"; printf '\033') | (cd "$work/node" && "$work/cpu_time" "$work/cpu" \
    "$door" -local https://bbs.example.com "$work/www" bench "$work/a.txt" >/dev/null 2>"$work/door.log") ||
    { cat "$work/door.log" >&2; return 1; }
  cpu_ms
}
prepare_a() { :; }
prepare_b() { :; }

measure_a() { socket_pass "$wait_s"; }
measure_b() { socket_pass 0; }
ab "CPU time, a door socket, ESC after ${wait_s} s" "wait ${wait_s}s" "ESC at once" ms
measure_a() { console_pass "$wait_s"; }
measure_b() { console_pass 0; }
ab "CPU time, the console, ESC after ${wait_s} s" "wait ${wait_s}s" "ESC at once" ms
measure_a() { socket_pass "$wait_s" --websocket; }
measure_b() { socket_pass 0 --websocket; }
ab "CPU time, -ws, ESC after ${wait_s} s" "wait ${wait_s}s" "ESC at once" ms
