#!/usr/bin/env bash
# The first minutes on a fresh machine: a minimal Debian bookworm root (debootstrap, with nothing but
# git, make, cmake and g++ added) gets a clean clone of this repository, and as a new user would, runs
# `make run` (no sound card there: the silent clock device, ESC from standard input after a few
# seconds) and then `make test` as its first commands; then a configure that fails followed by one
# that succeeds. Prints every command's output and time, and a summary at the end.
#
# Not part of `make test`: it needs root, a reachable package mirror and a few GB, and takes many
# minutes. Usage: sudo tests/fresh-debian.sh [WORKDIR]   (default /var/tmp/harbor-fresh)
# Environment: MIRROR (default: the first Debian URI in apt's sources), JOBS (default 6),
# KEEP_BASE=1 reuses WORKDIR/base.tar from an earlier run instead of bootstrapping again,
# REVISION (default HEAD) the commit to clone.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/var/tmp/harbor-fresh}
jobs=${JOBS:-6}
revision=${REVISION:-HEAD}
suite=bookworm

[ "$(id -u)" = 0 ] || { echo "fresh-debian: needs root (debootstrap and chroot)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "fresh-debian: needs debootstrap (apt-get install debootstrap)" >&2; exit 2; }

if [ -z "${MIRROR:-}" ]; then
  MIRROR=$({ cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null || true; } |
    sed -n -e 's/^URIs: *\([^ ]*\/debian\)$/\1/p' -e 's/^deb  *\(\[[^]]*\] *\)\{0,1\}\([^ ]*\/debian\) .*/\2/p' | head -n 1)
fi
[ -n "$MIRROR" ] || { echo "fresh-debian: no Debian mirror in apt's sources; set MIRROR" >&2; exit 2; }

root="$work/root"
mkdir -p "$work"
log="$work/summary.txt"
: >"$log"

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  mounted=()
}
trap unmount_all EXIT
bind() {
  mkdir -p "$root$1"
  mount --bind "$1" "$root$1"
  mounted+=("$root$1")
}
# Never delete a root that still has something mounted inside it.
remove_root() {
  if grep -q " $root/" /proc/mounts; then echo "fresh-debian: $root still has mounts; not removing" >&2; exit 1; fi
  rm -rf "$root"
}

note() { printf '%s\n' "$*" | tee -a "$log"; }

# step NAME COMMAND: runs COMMAND in the chroot as a login shell in the clone, with its
# output to the terminal and to WORKDIR/NAME.log; notes its exit status and time.
step() {
  local name=$1 command=$2
  local start end status
  start=$(date +%s.%N)
  set +e
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    TERM=dumb JOBS="$jobs" LANG=C.UTF-8 /bin/bash -c "cd /root/harbor && $command" 2>&1 | tee "$work/$name.log"
  status=${PIPESTATUS[0]}
  set -e
  end=$(date +%s.%N)
  note "$(printf '%-14s status %-3s %7.1f s  %4s lines of output' "$name" "$status" "$(echo "$end - $start" | bc)" \
    "$(wc -l <"$work/$name.log")")"
  return 0
}

# The base system, bootstrapped once and kept as a tarball for KEEP_BASE=1.
if [ "${KEEP_BASE:-0}" = 1 ] && [ -f "$work/base.tar" ]; then
  note "base: reusing $work/base.tar"
else
  remove_root
  start=$(date +%s)
  debootstrap --variant=minbase --include=git,make,cmake,g++ "$suite" "$root" "$MIRROR" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; echo "fresh-debian: debootstrap failed" >&2; exit 1; }
  tar -C "$root" -cf "$work/base.tar" .
  note "base: debootstrap $suite from $MIRROR in $(($(date +%s) - start)) s"
fi
remove_root
mkdir -p "$root"
tar -C "$root" -xf "$work/base.tar"
cp /etc/resolv.conf "$root/etc/resolv.conf"
bind /proc
bind /dev
bind /dev/pts
bind /sys

# A clean clone: only what is committed.
git clone --quiet --no-local "$repo" "$root/root/harbor"
git -C "$root/root/harbor" checkout --quiet --detach "$(git -C "$repo" rev-parse "$revision")"
note "clone: $(git -C "$root/root/harbor" log --oneline -1)"
note "machine: $(nproc) cores, JOBS=$jobs; in the root: $(chroot "$root" g++ --version | head -n 1); $(chroot "$root" cmake --version | head -n 1)"

# ESC a few seconds after the player has been linked, so that it is heard playing first; the time
# the build took is noted apart.
play_then_escape() {
  echo "rm -f /tmp/built /tmp/done; $2 < <(until [ -x build/release/harbor ] || [ -e /tmp/done ]; do sleep 0.2; done; date +%s.%N >/tmp/built; sleep $1; printf '\\033') 2>&1; s=\$?; touch /tmp/done; exit \$s"
}
built_after() {
  if [ -x "$root/root/harbor/build/release/harbor" ]; then
    note "$(printf '  %s: the player was built and started after %.1f s' "$1" "$(echo "$(cat "$root/tmp/built") - $2" | bc)")"
  else
    note "  $1: no player was built"
  fi
}

t0=$(date +%s.%N)
step make-run "$(play_then_escape 6 'make run')"
built_after make-run "$t0"
# Before the suite installs Google Benchmark: what make bench says without it.
step bench-missing "make bench"
step make-test "make test"
# A configure that fails (no such compiler), then the ordinary one in the same tree.
step clean "make clean"
step bad-configure "CXX=/nonexistent/c++ make run </dev/null"
t0=$(date +%s.%N)
step good-run "$(play_then_escape 3 'make run')"
built_after good-run "$t0"

echo
echo "=== summary (also in $log)"
cat "$log"
