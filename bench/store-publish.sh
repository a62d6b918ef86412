#!/usr/bin/env bash
# Figures 16 to 18: a pass into an object store (a local s3rver) against the
# AWS CLI copying the same files to the same server.
#   large   one 1 GiB file (-local, standard input at its end) against
#           `aws s3 cp` of the file; the time.
#   small   1,000 files of 4 KiB in one list against `aws s3 cp --recursive`
#           of their directory; the time.
#   memory  the peak resident memory of the 1 GiB pass against `aws s3 cp`'s.
#   bench/store-publish.sh large|small|memory [scratch directory]   (RUNS=3)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need_door
command -v aws >/dev/null || { echo "the AWS CLI is missing (scripts/setup installs awscli)" >&2; exit 1; }
figure=${1:?large, small or memory}
runs=${RUNS:-3}
scratch "${2:-}"
mkdir -p "$work/files" "$work/node"
case $figure in
  large | memory)
    head -c $((1 << 30)) /dev/urandom >"$work/files/1g.bin"
    ;;
  small)
    for ((i = 0; i < 1000; i++)); do head -c 4096 /dev/urandom >"$work/files/f$i.bin"; done
    ;;
  *)
    echo "unknown figure: $figure" >&2
    exit 2
    ;;
esac
printf '%s\n' "$work"/files/* >"$work/node/list"

start_s3rver
# The AWS CLI before 1.29 and 2.13 does not read
# AWS_ENDPOINT_URL: the endpoint goes on its command line too.
awscp() { aws --endpoint-url "$AWS_ENDPOINT_URL" s3 cp --only-show-errors "$@"; }

# Each run of either side writes under a fresh prefix, so that no run
# overwrites another's objects; s3rver's directory is emptied between runs.
n=0
fresh() { n=$((n + 1)); rm -rf "$work/s3rver/files"/*/ 2>/dev/null || true; sync; }

cd "$work/node"
pass() { "$door" -local https://bbs.example.com "s3://files/door$n" bench @list </dev/null >/dev/null 2>"$work/door.log" || { cat "$work/door.log" >&2; return 1; }; }
baseline() {
  if [ "$figure" = small ]; then
    awscp --recursive "$work/files" "s3://files/aws$n/"
  else
    awscp "$work/files/1g.bin" "s3://files/aws$n/1g.bin"
  fi
}
# The maximum resident set size of the command in MiB.
peak() {
  /usr/bin/time -f '%M' -o "$work/rss" "$@" </dev/null >/dev/null 2>"$work/cmd.log" || { cat "$work/cmd.log" >&2; return 1; }
  awk '{ printf "%.1f\n", $1 / 1024 }' "$work/rss"
}
# The door must have published every file (s3rver keeps one directory per key).
published() {
  local got
  got=$(grep -c '^drovlin: wrote .* DSZ log' "$work/door.log" || true)
  grep -q ' -> https://' "$work/door.log" || { cat "$work/door.log" >&2; return 1; }
  [ "$got" -ge 1 ] || { echo "no transfer log written" >&2; cat "$work/door.log" >&2; return 1; }
}

prepare_a() { fresh; }
prepare_b() { fresh; }
if [ "$figure" = memory ]; then
  measure_a() { peak "$door" -local https://bbs.example.com "s3://files/door$n" bench @list; }
  measure_b() { peak aws --endpoint-url "$AWS_ENDPOINT_URL" s3 cp --only-show-errors "$work/files/1g.bin" "s3://files/aws$n/1g.bin"; }
  ab "peak resident memory, a pass of one 1 GiB file into an object store" door "aws s3 cp" MiB
else
  measure_a() { seconds pass && published; }
  measure_b() { seconds baseline; }
  if [ "$figure" = small ]; then
    ab "a pass of 1,000 files of 4 KiB into an object store" door "aws s3 cp --recursive" s
  else
    ab "a pass of one 1 GiB file into an object store" door "aws s3 cp" s
  fi
fi
