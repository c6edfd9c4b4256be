#!/bin/sh
# The Debian packages the whole test suite needs. Missing ones are installed when run as root;
# otherwise the one apt-get line that installs them is printed and the status is 1. `make test` and
# .ci/run both call this. `--list` prints the package names and nothing else.
set -eu

# cmake, g++, make: the build; libgtest-dev: the unit tests; libbenchmark-dev: make bench;
# libebur128-dev: an independent meter the tests hold render's loudness meter to; tmux: the player's terminal tests; libasound2: the
# sound card tests; python3: the tools' fixtures; g++-mingw-w64-i686-win32: the cross build of the
# 32-bit Windows programs, which the suite checks; midicsv: MIDI files written and read by a tool
# other than ours, for the checks of import and export-midi; clang and libclang-rt-14-dev: the
# libFuzzer harnesses.
packages="cmake g++ make libgtest-dev libbenchmark-dev tmux libasound2 libebur128-dev python3 g++-mingw-w64-i686-win32 midicsv clang libclang-rt-14-dev"

if [ "${1:-}" = --list ]; then
  echo "$packages"
  exit 0
fi

if ! command -v dpkg >/dev/null 2>&1; then
  echo "install-deps: not a Debian system; the suite needs the equivalents of: $packages" >&2
  exit 0
fi

# With a second architecture enabled (Wine's i386 libraries) a bare name can be ambiguous and read as
# missing, so the machine's own architecture is asked first.
arch=$(dpkg --print-architecture 2>/dev/null || true)
missing=""
for package in $packages; do
  dpkg -s "$package:$arch" >/dev/null 2>&1 || dpkg -s "$package" >/dev/null 2>&1 || missing="$missing $package"
done
missing=${missing# }
[ -n "$missing" ] || exit 0

if [ "$(id -u)" != 0 ]; then
  echo "the test suite needs packages that are not installed; as root, run:" >&2
  echo "  apt-get install -y --no-install-recommends $missing" >&2
  exit 1
fi
echo "installing: $missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends $missing >/dev/null
