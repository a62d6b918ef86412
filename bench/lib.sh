# Shared by the benchmark scripts (sourced by bash): where the builds are, a
# scratch directory, the clock, medians and the A/B alternation.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
door=${DROVLIN:-$root/build/linux/drovlin}
door_exe=${DROVLIN_EXE:-$root/build/windows/drovlin.exe}
runs=${RUNS:-5}

need_door() {
  [ -x "$door" ] || { echo "build the native program first: cmake --build build/linux --target drovlin" >&2; exit 1; }
}

# A fresh scratch directory, removed on exit: $1 of the script, else under /tmp.
scratch() {
  if [ -n "${1:-}" ]; then
    work=$(mktemp -d "$1/drovlin-bench.XXXXXX")
  else
    work=$(mktemp -d /tmp/drovlin-bench.XXXXXX)
  fi
  trap 'rm -rf "$work"' EXIT
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

# Seconds taken by the command, to the millisecond, on standard output; the
# command's own output goes to standard error.
seconds() {
  local s=$EPOCHREALTIME
  "$@" >&2 || { echo "failed: $*" >&2; return 1; }
  local e=$EPOCHREALTIME
  awk -v s="$s" -v e="$e" 'BEGIN { printf "%.3f\n", e - s }'
}

# The median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# ab <figure title> <door label> <baseline label> <unit>
# Runs `runs` rounds; in each, prepare A / measure A and prepare B / measure B,
# the door first in odd rounds and the baseline first in even ones. The script
# defines prepare_a, measure_a, prepare_b and measure_b (measure_* print one
# number: the figure of that run). Prints every run, the medians and, last, the
# ratio door / baseline.
ab() {
  local title=$1 la=$2 lb=$3 unit=$4 i ta tb
  local fa fb
  fa=$(mktemp) fb=$(mktemp)
  echo "# $title"
  echo "# load before: $(load); $runs rounds, A and B alternating"
  printf '%-7s %14s %14s\n' run "$la" "$lb"
  for ((i = 1; i <= runs; i++)); do
    if ((i % 2)); then
      prepare_a; ta=$(measure_a) || return 1
      prepare_b; tb=$(measure_b) || return 1
    else
      prepare_b; tb=$(measure_b) || return 1
      prepare_a; ta=$(measure_a) || return 1
    fi
    echo "$ta" >>"$fa"
    echo "$tb" >>"$fb"
    printf '%-7s %14s %14s\n' "$i" "$ta" "$tb"
  done
  local ma mb
  ma=$(median <"$fa") mb=$(median <"$fb")
  rm -f "$fa" "$fb"
  printf '%-7s %14s %14s\n' median "$ma" "$mb"
  echo "# load after: $(load)"
  awk -v a="$ma" -v b="$mb" -v t="$title" -v la="$la" -v lb="$lb" -v u="$unit" \
    'BEGIN { printf "%s: %s %s %s, baseline %s %s %s, ratio %.2f\n", t, la, a, u, lb, b, u, (b > 0 ? a / b : 0) }'
}

# Mounts XFS with reflink on a sparse 40 GiB image in a loop device (so the
# door's 20 GB free-space rule passes) at $work/mnt, and sets mnt to it; the
# mount, the loop device and the scratch directory go on exit. Needs root,
# losetup and xfsprogs (installed here when missing); says so and exits 0
# when it cannot.
mount_reflink_xfs() {
  skip() { echo "skipped: $*" >&2; exit 0; }
  [ "$(id -u)" -eq 0 ] || skip "making a loop device needs root"
  if ! command -v mkfs.xfs >/dev/null; then
    apt-get install -y xfsprogs >/dev/null 2>&1 || skip "xfsprogs is not installed and could not be installed"
  fi
  loopdev=
  trap 'cd /; mountpoint -q "$work/mnt" 2>/dev/null && umount "$work/mnt"; [ -n "$loopdev" ] && losetup -d "$loopdev"; rm -rf "$work"' EXIT
  truncate -s 40G "$work/xfs.img"
  loopdev=$(losetup -f --show "$work/xfs.img" 2>/dev/null) || skip "no loop device could be set up"
  mkfs.xfs -q -m reflink=1 "$loopdev" >/dev/null || skip "mkfs.xfs -m reflink=1 failed"
  mkdir "$work/mnt"
  mount "$loopdev" "$work/mnt" 2>/dev/null || skip "the XFS file system could not be mounted"
  mnt=$work/mnt
  echo "# $loopdev: XFS with reflink=1 on a sparse 40 GiB image, mounted at $mnt"
}

# Checks that the scratch directory has 5 GiB free (s3rver answers any failure
# of its files, a full disk among them, with 500 InternalError), starts s3rver
# there (stopped on exit with the scratch directory removed) and points the
# AWS_* variables at it with its fixed keys.
start_s3rver() {
  local free port
  free=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
  [ "$free" -ge $((5 << 20)) ] || { echo "the scratch directory needs 5 GiB free: $work" >&2; exit 1; }
  mkdir "$work/s3rver"
  node "$root/tests/store/s3rver.js" "$work/s3rver" >"$work/s3rver.out" 2>&1 &
  server=$!
  trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
  for _ in $(seq 300); do grep -q '^port ' "$work/s3rver.out" && break; sleep 0.1; done
  port=$(awk '/^port /{print $2}' "$work/s3rver.out")
  [ -n "$port" ] || { echo "s3rver did not start:" >&2; cat "$work/s3rver.out" >&2; exit 1; }
  export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_REGION=us-east-1
  export AWS_ENDPOINT_URL=http://127.0.0.1:$port AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null
}
