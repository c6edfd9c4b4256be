#!/usr/bin/env bash
# The build's first steps on any machine: a configure that fails leaves nothing that stops the next
# one, and the suite's package check installs as root or prints the one apt-get line to run.
set -euo pipefail
: "${HARBOR_SOURCE_DIR:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# No such compiler: the configure fails and says where its log is; the same folder then configures.
status=0
CXX=/nonexistent/c++ make -s -C "$HARBOR_SOURCE_DIR" release-configured RELEASE="$work/build" >"$work/out" 2>"$work/err" ||
  status=$?
[ "$status" != 0 ] || fail "a configure without a compiler succeeded"
grep -q "configuring $work/build failed; its log is $work/build/configure.log" "$work/err" || fail "failed configure: $(cat "$work/err")"
[ ! -e "$work/build/CMakeCache.txt" ] || fail "the failed configure left its cache"
make -s -C "$HARBOR_SOURCE_DIR" release-configured RELEASE="$work/build" >"$work/out" 2>"$work/err" ||
  fail "the configure after a failed one: $(cat "$work/err")"
[ -f "$work/build/build.ninja" ] || [ -f "$work/build/Makefile" ] || fail "no build files after the second configure"
# What configuring says is one line per part it skips, and nothing of CMake's own report.
! grep -q '^-- ' "$work/out" "$work/err" || fail "configure printed CMake's report: $(cat "$work/out" "$work/err")"

# The package check, with dpkg and id stood in for: nothing missing, missing as a user, no dpkg.
mkdir "$work/bin"
printf '#!/bin/sh\necho "${FAKE_UID:-1000}"\n' >"$work/bin/id"
printf '#!/bin/sh\ncase " $FAKE_INSTALLED " in *" $2 "*) exit 0 ;; esac\nexit 1\n' >"$work/bin/dpkg"
chmod +x "$work/bin/id" "$work/bin/dpkg"
check() { PATH="$work/bin" FAKE_INSTALLED="$1" /bin/sh "$HARBOR_SOURCE_DIR/tools/install-deps.sh" >"$work/out" 2>"$work/err"; }
all=$(/bin/sh "$HARBOR_SOURCE_DIR/tools/install-deps.sh" --list)
check "$all" || fail "everything installed: status $?"
[ ! -s "$work/out" ] && [ ! -s "$work/err" ] || fail "everything installed, yet it says: $(cat "$work/out" "$work/err")"
status=0
check "${all/libgtest-dev/}" || status=$?
[ "$status" = 1 ] || fail "GoogleTest missing as a user: status $status"
[ "$(grep -c apt-get "$work/err")" = 1 ] && grep -qx "  apt-get install -y --no-install-recommends libgtest-dev" "$work/err" ||
  fail "GoogleTest missing as a user: $(cat "$work/err")"
rm "$work/bin/dpkg"
check "" || fail "without dpkg: status $?"
grep -q "not a Debian system" "$work/err" || fail "without dpkg: $(cat "$work/err")"
echo "configure: ok"
