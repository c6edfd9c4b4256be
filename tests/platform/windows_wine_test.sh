#!/usr/bin/env bash
# The Windows programs under Wine: renders with a fixed seed are the same bytes as the native build's,
# on files and on stdout, and so are the text listings and the compiler's images; the player writes
# its banner, prompt and spinner. Needs the programs of windows_build_test and `wine` on PATH; exit 77:
# skipped.
set -euo pipefail
: "${HARBOR_SOURCE_DIR:?}" "${HARBOR_BINARY_DIR:?}"

win="$HARBOR_BINARY_DIR/windows"
if ! command -v wine >/dev/null; then
  echo "windows under wine: skipped (wine is not installed)"
  exit 77
fi
if [ ! -f "$win/harbor-tool.exe" ] || [ ! -f "$win/harbor.exe" ] || [ ! -f "$win/harbor_render_hash_compact.exe" ]; then
  echo "windows under wine: skipped (the Windows programs were not built)"
  exit 77
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

TOOL="$HARBOR_BINARY_DIR/harbor-tool"
WORK="$(mktemp -d)"
export WINEPREFIX="$HARBOR_BINARY_DIR/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true  # the server of this prefix only
  rm -rf "$WORK"
}
trap cleanup EXIT
python3 "$HARBOR_SOURCE_DIR/tests/tools/fixtures.py" "$WORK"

# Runs harbor-tool.exe with stdout in $WORK/out; the first run also makes the prefix.
wine_tool() {
  wine "$win/harbor-tool.exe" "$@" >"$WORK/out" 2>"$WORK/err" </dev/null ||
    fail "harbor-tool.exe $* failed: $(cat "$WORK/err")"
}
# same NATIVE_FILE WINDOWS_FILE WHAT
same() { cmp -s "$1" "$2" || fail "$3: the Windows build gives other bytes ($(cmp "$1" "$2" 2>&1 | head -n 1))"; }

cd "$WORK"
for args in "--seed 7" "--seed 7 --format f32" "--seed 4242 --chunk 333 --seconds 3" "dense.img --seed 1 --format f32"; do
  # shellcheck disable=SC2086
  "$TOOL" render $args -o native.wav 2>/dev/null || fail "native render $args"
  # shellcheck disable=SC2086
  wine_tool render $args -o windows.wav
  same native.wav windows.wav "render $args"
done

# Every kernel level the processor has gives the native bits, in the tools' engine and in the
# player's compact one (a level the processor lacks runs the widest it has, which is checked as well).
native_hash=$("$HARBOR_BINARY_DIR/harbor_render_hash" 20)
# The summary's loudness and true peak come from harbor-tool's own meter, the same figures too.
"$TOOL" render --seed 1 --format f32 --seconds 20 -o native.wav 2>"$WORK/native_err" || fail "native render --seed 1"
native_figures=$(grep -o 'loudness .* dBTP' "$WORK/native_err")
for level in portable sse2 avx2; do
  HARBOR_KERNELS=$level wine_tool render --seed 1 --format f32 --seconds 20 -o windows.wav
  same native.wav windows.wav "render --seed 1 --format f32 on the $level kernels"
  windows_figures=$(tr -d '\r' <"$WORK/err" | grep -o 'loudness .* dBTP' || true)
  [ -n "$native_figures" ] && [ "$windows_figures" = "$native_figures" ] ||
    fail "on the $level kernels the Windows build measures '$windows_figures', the native one '$native_figures'"
  HARBOR_KERNELS=$level wine "$win/harbor_render_hash_compact.exe" 20 >"$WORK/out" 2>"$WORK/err" </dev/null ||
    fail "harbor_render_hash_compact.exe on the $level kernels failed: $(cat "$WORK/err")"
  compact_hash=$(tr -d '\r' <"$WORK/out")  # its console output ends lines with CR LF
  [ "$compact_hash" = "$native_hash" ] ||
    fail "the player's engine on the $level kernels renders other bits under Wine ($compact_hash, not $native_hash)"
done

# A WAV written to stdout is the same bytes as one written to a file: no newline translation.
"$TOOL" render --seed 7 --seconds 2 -o native.wav 2>/dev/null
wine_tool render --seed 7 --seconds 2 -o -
same native.wav out "render -o -"

for command in "midi" "info" "midi sparse.img" "info frame_example.img"; do
  # shellcheck disable=SC2086
  "$TOOL" $command >native.txt
  # shellcheck disable=SC2086
  wine_tool $command
  same native.txt out "$command"
done

"$TOOL" decompile "$HARBOR_SOURCE_DIR/song/embedded_song.img" -o native.song
wine_tool decompile "$HARBOR_SOURCE_DIR/song/embedded_song.img" -o windows.song
same native.song windows.song "decompile"
wine_tool compile native.song -o windows.img
same "$HARBOR_SOURCE_DIR/song/embedded_song.img" windows.img "compile of the decompiled embedded song"

# The player starts at an entry point of its own, without the C runtime's start-up code: its
# arguments (quoted words kept whole), its environment and its exit status still arrive.
# player_status WANTED_STATUS WANTED_STDERR_TEXT [ENV=VALUE] -- ARGUMENTS
player_status() {
  local wanted=$1 text=$2 status=0
  shift 2
  local settings=()
  while [ "$1" != "--" ]; do settings+=("$1"); shift; done
  shift
  env "${settings[@]}" wine "$win/harbor.exe" "$@" >player.out 2>player.err </dev/null || status=$?
  [ "$status" -eq "$wanted" ] || fail "harbor.exe $*: exit status $status, not $wanted ($(cat player.err))"
  grep -qF -- "$text" player.err || fail "harbor.exe $*: no \"$text\" on stderr ($(cat player.err))"
}
wine "$win/harbor.exe" --version >player.out 2>player.err </dev/null || fail "harbor.exe --version failed"
grep -qx 'harbor [0-9.]*' player.out || fail "harbor.exe --version: $(head -c 100 player.out)"
player_status 2 "unknown argument two words (" -- "two words" --help
player_status 2 "HARBOR_AUDIO=bogus is not a setting" HARBOR_AUDIO=bogus --

# The player on the silent clock device: banner, prompt, then pairs of one spinner character and a
# carriage return. No key can be pressed here, so the run is ended from outside.
HARBOR_AUDIO=null timeout 15 wine "$win/harbor.exe" >player.out 2>player.err </dev/null || true
python3 - player.out <<'PY' || fail "player output: $(head -c 200 player.out | od -c | head -n 8)"
import sys
data = open(sys.argv[1], "rb").read()
start = b"vornik/tulvo+brimlet\n9 lamps under a quiet harbor\n\n\npress ESC to quit\n"
if not data.startswith(start):
    sys.exit("no banner and prompt")
rest = data[len(start):]
rest = rest[: len(rest) - len(rest) % 2]  # the run may end between the two writes of a pair
pairs = [rest[i : i + 2] for i in range(0, len(rest), 2)]
if len(pairs) < 20:
    sys.exit("only %d spinner updates" % len(pairs))
if any(p[0:1] not in (b"|", b"/", b"-", b"\\") or p[1:2] != b"\r" for p in pairs):
    sys.exit("something else than spinner characters and carriage returns")
if len(set(p[0:1] for p in pairs)) < 2:
    sys.exit("the spinner stood still")
PY
grep -q 'no audio device in use' player.err || fail "the player did not say that it plays in silence"
echo "windows under wine: renders, listings and images match the native build; the player runs"
