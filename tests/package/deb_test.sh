#!/usr/bin/env bash
# The Debian package, checked the way a sysop gets it: built from the Linux
# program in Release form by scripts/package-deb (twice, from two build
# directories, to the same bytes), checked by lintian and man --warnings,
# installed for real with apt-get, its program and manual page used, its
# units verified by systemd-analyze, a cleanup run as the service runs it,
# and purged, leaving /usr, /etc and /var/lib/systemd as they were.
#
# Installing needs root: without it only the checks of the package file run.
# A machine where drovlin is installed already is left alone.
set -euo pipefail
. "$(dirname "$0")/../../scripts/common.sh"

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

work=$build/package
rm -rf "$work"
mkdir -p "$work"

# The Release program and its package, as scripts/release builds them: the
# program of a release's build directory (DROVLIN_RELEASE_PROGRAM, as
# scripts/test gives it), else built here.
program=${DROVLIN_RELEASE_PROGRAM:-}
if [ -z "$program" ]; then
  release_linux=$build/release-linux
  cmake -S "$root" -B "$release_linux" -DCMAKE_BUILD_TYPE=Release -DDROVLIN_TESTS=OFF >/dev/null
  cmake --build "$release_linux" -j "$jobs" --target drovlin >/dev/null
  program=$release_linux/drovlin
fi
release_linux=$(dirname "$program")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$release_linux/CMakeCache.txt")
deb=$("$root/scripts/package-deb" "$program" "$work/one")
[ "$(basename "$deb")" = "drovlin_${version}_amd64.deb" ] || fail "package name $(basename "$deb")"

# The same bytes from another build directory.
other=$(DROVLIN_BUILD_DIR=$work/other-build "$root/scripts/package-deb" "$program" "$work/two")
if cmp -s "$deb" "$other"; then
  pass "two builds of the package are identical: $(sha256sum <"$deb" | cut -d' ' -f1)"
else
  fail "two builds of the package differ"
fi

echo "-- lintian"
lint_status=0
lint=$(lintian --fail-on error,warning "$deb" 2>&1) || lint_status=$?
# Its remark on running as root is no finding.
lint=$(grep -v '^running with root privileges' <<<"$lint" || true)
[ -z "$lint" ] || echo "$lint"
if [ $lint_status -eq 0 ] && ! grep -q '^[EW]: ' <<<"$lint"; then
  pass "lintian: no errors, no warnings"
else
  fail "lintian"
fi

echo "-- manual page"
dpkg-deb -x "$deb" "$work/tree"
page=$work/drovlin.1
zcat "$work/tree/usr/share/man/man1/drovlin.1.gz" >"$page"
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [ -z "$warnings" ]; then
  pass "man --warnings: nothing"
else
  echo "$warnings"
  fail "man --warnings"
fi
for section in SYNOPSIS OPTIONS "THE BBS'S COMMAND LINE" DOOR32.SYS DSZ.CTL DSZLOG \
  "THE TRANSFER LOG" CLEANUP "EXIT STATUS" FILES EXAMPLES; do
  grep -qx "\.S[HS] \"\?$section\"\?" "$page" || fail "manual page without $section"
done
# Every option of the option summary has its entry.
for option in $({ "$program" -h 2>&1 || true; } | sed -n 's/^  -\([a-z0-9]*\).*/\1/p'); do
  grep -q "^\.B[IR]\? \\\\-$option\b" "$page" || fail "manual page without -$option"
done

if [ "$(id -u)" -ne 0 ]; then
  echo "== skipped: installing the package needs root (apt-get install, dpkg --purge)"
  [ $failures -eq 0 ]
  exit
fi
if dpkg-query -W -f='${Status}' drovlin 2>/dev/null | grep -q 'installed'; then
  echo "== skipped: drovlin is installed on this machine, and this test would purge it"
  [ $failures -eq 0 ]
  exit
fi

snapshot() { find /usr /etc /var/lib/systemd -xdev 2>/dev/null | sort; }
snapshot >"$work/before"
purged=no
purge() {
  [ "$purged" = no ] || return 0
  purged=yes
  DEBIAN_FRONTEND=noninteractive dpkg --purge drovlin >/dev/null
}
trap purge EXIT

echo "-- install"
if (cd "$(dirname "$deb")" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$(basename "$deb")" >/dev/null); then
  pass "apt-get install ./$(basename "$deb")"
else
  fail "apt-get install"
  exit 1
fi
[ "$(drovlin -version)" = "drovlin $version" ] && pass "drovlin -version: drovlin $version" ||
  fail "drovlin -version: $(drovlin -version)"
MANWIDTH=80 man drovlin 2>/dev/null | grep -q 'drovlin -cleanup \[-keep time\] webdir \[username\]' &&
  pass "man drovlin" || fail "man drovlin"

units=(/usr/lib/systemd/system/drovlin-cleanup.service /usr/lib/systemd/system/drovlin-cleanup.timer)
if verify=$(systemd-analyze verify "${units[@]}" 2>&1) && [ -z "$verify" ]; then
  pass "systemd-analyze verify: both units"
else
  echo "$verify"
  fail "systemd-analyze verify"
fi
[ "$(systemctl is-enabled drovlin-cleanup.timer 2>&1)" = disabled ] && pass "the timer is disabled" ||
  fail "the timer is $(systemctl is-enabled drovlin-cleanup.timer 2>&1)"

echo "-- cleanup"
# The cleanup as the timer starts it: by systemd where it runs, else the
# unit's ExecStart line run as systemd runs it (words split at blanks
# outside quotes, $$ a plain $, the settings of EnvironmentFile in the
# environment).
run_cleanup_unit() {
  if [ -d /run/systemd/system ]; then
    systemctl daemon-reload
    systemctl start drovlin-cleanup.service || fail "systemctl start drovlin-cleanup.service"
    journalctl -u drovlin-cleanup.service --no-pager -n 5 || true
    return
  fi
  local exec_start env_file line
  exec_start=$(sed -n 's/^ExecStart=//p' "${units[0]}")
  env_file=$(sed -n 's/^EnvironmentFile=-\?//p' "${units[0]}")
  local -a settings=() command=()
  while IFS= read -r line; do
    [[ $line =~ ^[A-Za-z_][A-Za-z0-9_]*= ]] && settings+=("$line")
  done <"$env_file"
  mapfile -d '' -t command < <(python3 -c '
import shlex, sys
sys.stdout.write("\0".join(w.replace("$$", "$") for w in shlex.split(sys.argv[1])))' "$exec_start")
  echo "no systemd running: the ExecStart line, run as: ${command[*]} (with ${settings[*]})"
  (cd / && env -i PATH=/usr/bin:/bin "${settings[@]}" "${command[@]}") ||
    fail "the cleanup's exit code $?"
}

# The sysop's settings: the web root and a keep time of 36 hours. One
# download directory past it, one younger than it but older than the
# default 24 hours, and one fresh.
www=$work/www
mkdir -p "$www/webfiles/alice/0000000000000040" "$www/webfiles/alice/0000000000000030" \
  "$www/webfiles/bob/00000000000fresh"
touch -d '-40 hours' "$www/webfiles/alice/0000000000000040"
touch -d '-30 hours' "$www/webfiles/alice/0000000000000030"
sed -i -e "s|^DROVLIN_WEBDIR=.*|DROVLIN_WEBDIR=$www|" -e 's|^DROVLIN_KEEP=.*|DROVLIN_KEEP=36h|' \
  /etc/default/drovlin
run_cleanup_unit
[ ! -e "$www/webfiles/alice/0000000000000040" ] && pass "the expired directory is removed" ||
  fail "the expired directory is still there"
[ -d "$www/webfiles/alice/0000000000000030" ] && [ -d "$www/webfiles/bob/00000000000fresh" ] &&
  pass "the directories within the keep time stay" || fail "a directory within the keep time is gone"

# Without the keep time, and with it empty, the door's default of 24 hours
# holds: each time a directory past it goes and the fresh one stays.
sed -i -e '/^DROVLIN_KEEP=/d' /etc/default/drovlin
run_cleanup_unit
[ ! -e "$www/webfiles/alice/0000000000000030" ] && [ -d "$www/webfiles/bob/00000000000fresh" ] &&
  pass "without DROVLIN_KEEP the cleanup keeps 24 hours" ||
  fail "without DROVLIN_KEEP the cleanup did not keep 24 hours"
mkdir -p "$www/webfiles/alice/0000000000000025"
touch -d '-25 hours' "$www/webfiles/alice/0000000000000025"
echo 'DROVLIN_KEEP=' >>/etc/default/drovlin
run_cleanup_unit
[ ! -e "$www/webfiles/alice/0000000000000025" ] && [ -d "$www/webfiles/bob/00000000000fresh" ] &&
  pass "with DROVLIN_KEEP empty the cleanup keeps 24 hours" ||
  fail "with DROVLIN_KEEP empty the cleanup did not keep 24 hours"

echo "-- purge"
# Enabled, as the sysop would, so that the purge has links to remove too.
systemctl enable drovlin-cleanup.timer >/dev/null 2>&1 || fail "systemctl enable drovlin-cleanup.timer"
purge
snapshot >"$work/after"
if diff "$work/before" "$work/after"; then
  pass "dpkg --purge drovlin leaves /usr, /etc and /var/lib/systemd as they were"
else
  fail "dpkg --purge left the lines above"
fi

[ $failures -eq 0 ]
