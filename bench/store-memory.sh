#!/usr/bin/env bash
# Figure 14: the peak resident memory (/usr/bin/time's maximum resident set
# size) of a 1 GiB multipart upload by the object store client (storetool,
# the test program over the door's client library), against the AWS CLI's
# `aws s3 cp` of the same file, both to a local s3rver. The goal for the
# client: at most 64 MiB, whatever the file's size. The wall-clock times of
# the same runs follow the table.
#   bench/store-memory.sh [scratch directory]    (RUNS=3)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
tool=${STORETOOL:-$root/build/linux/tests/tools/storetool}
[ -x "$tool" ] || { echo "build the test program first: cmake --build build/linux --target storetool" >&2; exit 1; }
command -v aws >/dev/null || { echo "the AWS CLI is missing (scripts/setup installs awscli)" >&2; exit 1; }
runs=${RUNS:-3}
scratch "${1:-}"
# The source, the two stored objects and the parts of the one in progress.
start_s3rver
head -c $((1 << 30)) /dev/urandom >"$work/1g.bin"

# The maximum resident set size of the command in MiB; its wall-clock time
# is added to the file named first.
peak() {
  local times=$1
  shift
  /usr/bin/time -f '%M %e' -o "$work/rss" "$@" </dev/null >/dev/null 2>"$work/cmd.log" || { cat "$work/cmd.log" >&2; return 1; }
  awk '{ print $2 }' "$work/rss" >>"$times"
  awk '{ printf "%.1f\n", $1 / 1024 }' "$work/rss"
}
middle() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
prepare_a() { :; }
# s3rver joins the parts of 1 GiB slowly: a long idle time-out.
measure_a() { peak "$work/times-a" "$tool" --idle-ms 600000 files put 1g.bin "$work/1g.bin"; }
prepare_b() { :; }
# The endpoint on the command line too: the AWS CLI before 1.29 and 2.13
# (Debian's is 2.9) does not read AWS_ENDPOINT_URL and would go to AWS.
measure_b() { peak "$work/times-b" aws --endpoint-url "$AWS_ENDPOINT_URL" s3 cp --only-show-errors "$work/1g.bin" s3://files/1g-aws.bin; }

ab "peak resident memory, a 1 GiB multipart upload" client "aws s3 cp" MiB
echo "wall-clock time, median: client $(middle "$work/times-a") s, aws s3 cp $(middle "$work/times-b") s"
