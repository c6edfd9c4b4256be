#!/usr/bin/env bash
# harbor-tool render: lengths, WAV layout, the 16-bit conversion, and repeatable files.
source "$HARBOR_SOURCE_DIR/tests/tools/common.sh"

header_word() {  # header_word FILE OFFSET SIZE: unsigned little-endian field
  od -An -t "u$3" -j "$2" -N "$3" --endian=little "$1" | tr -d ' '
}

# Explicit lengths; 44-byte header for PCM, 58 for float (extended format chunk and fact chunk).
expect_status 0 "$TOOL" render -o "$WORK/a.wav" --frames 1000
[ "$(file_size "$WORK/a.wav")" = 4044 ] || fail "pcm16 size $(file_size "$WORK/a.wav")"
[ "$(head -c 4 "$WORK/a.wav")" = RIFF ] || fail "no RIFF tag"
[ "$(header_word "$WORK/a.wav" 4 4)" = 4036 ] || fail "RIFF size"
[ "$(header_word "$WORK/a.wav" 20 2)" = 1 ] || fail "PCM format tag"
[ "$(header_word "$WORK/a.wav" 22 2)" = 2 ] || fail "channels"
[ "$(header_word "$WORK/a.wav" 24 4)" = 44100 ] || fail "sample rate"
[ "$(header_word "$WORK/a.wav" 34 2)" = 16 ] || fail "bits"
[ "$(header_word "$WORK/a.wav" 40 4)" = 4000 ] || fail "data size"
grep -Eq '^harbor-tool: 1000 frames, 0\.023 s, peak .*, [0-9]+ clamped samples, .*x real time$' "$WORK/err" ||
  fail "summary line: $(cat "$WORK/err")"

expect_status 0 "$TOOL" render -o "$WORK/f.wav" --format f32 --seconds 0.5
[ "$(file_size "$WORK/f.wav")" = $((58 + 22050 * 8)) ] || fail "f32 size $(file_size "$WORK/f.wav")"
[ "$(header_word "$WORK/f.wav" 20 2)" = 3 ] || fail "float format tag"
[ "$(header_word "$WORK/f.wav" 34 2)" = 32 ] || fail "float bits"
[ "$(header_word "$WORK/f.wav" 46 4)" = 22050 ] || fail "fact frame count"

# By default: up to the step that ends the song (frame 161791 of the frame example) plus the tail.
expect_status 0 "$TOOL" render "$WORK/frame_example.img" -o "$WORK/t0.wav" --tail 0
[ "$(file_size "$WORK/t0.wav")" = $((44 + 161791 * 4)) ] || fail "tail 0 size $(file_size "$WORK/t0.wav")"
expect_status 0 "$TOOL" render "$WORK/frame_example.img" -o "$WORK/t4.wav"
[ "$(file_size "$WORK/t4.wav")" = $((44 + (161791 + 4 * 44100) * 4)) ] || fail "default tail size"

# -o - writes the same file to stdout.
"$TOOL" render -o - --frames 3000 --seed 7 2>/dev/null >"$WORK/stdout.wav"
"$TOOL" render -o "$WORK/file.wav" --frames 3000 --seed 7 2>/dev/null
cmp -s "$WORK/stdout.wav" "$WORK/file.wav" || fail "-o - differs from a file"

# With one seed the file does not depend on the request size.
for image in "" "$WORK/dense.img"; do
  "$TOOL" render $image -o "$WORK/ref.wav" --seed 42 --seconds 3 2>/dev/null
  for chunk in 1 100 333 16376; do
    "$TOOL" render $image -o "$WORK/c.wav" --seed 42 --seconds 3 --chunk "$chunk" 2>/dev/null
    cmp -s "$WORK/ref.wav" "$WORK/c.wav" || fail "--chunk $chunk changes the render of ${image:-the embedded song}"
  done
done

# pcm16 holds the delivered floats times 32768, rounded half to even and clamped to +-32600.
"$TOOL" render -o "$WORK/p.wav" --seed 3 --seconds 2 2>/dev/null
"$TOOL" render -o "$WORK/p.f32" --format f32 --seed 3 --seconds 2 2>/dev/null
python3 - "$WORK/p.f32" "$WORK/p.wav" <<'PY' || fail "pcm16 is not the conversion of the delivered floats"
import array, math, sys
floats = array.array('f', open(sys.argv[1], 'rb').read()[58:])
pcm = array.array('h', open(sys.argv[2], 'rb').read()[44:])
assert sys.byteorder == 'little' and len(floats) == len(pcm)
def convert(f):
    x = f * 32768.0
    if not (-2147483648.0 <= x < 2147483647.5):
        return -32600
    return max(-32600, min(32600, round(x)))
bad = [i for i, (f, p) in enumerate(zip(floats, pcm)) if convert(f) != p]
sys.exit(1 if bad else 0)
PY

# A write that fails (the frames are written on a thread of their own) is a runtime failure, reported.
if [ -w /dev/full ]; then
  expect_status 1 "$TOOL" render -o /dev/full --seconds 20
  grep -q '^harbor-tool: /dev/full: cannot write$' "$WORK/err" || fail "failed write: $(cat "$WORK/err")"
  [ -c /dev/full ] || fail "the device that refused the write is gone"
fi
# A file cut short (here by a limit on file sizes) is removed, not left behind with a header that
# claims the whole render.
echo "an older file" >"$WORK/cut.wav"
(
  ulimit -f 64
  trap '' XFSZ
  expect_status 1 "$TOOL" render -o "$WORK/cut.wav" --format f32 --seconds 20
)
grep -q "^harbor-tool: $WORK/cut.wav: cannot write$" "$WORK/err" || fail "file cut short: $(cat "$WORK/err")"
[ ! -e "$WORK/cut.wav" ] || fail "a file cut short is left behind ($(file_size "$WORK/cut.wav") bytes)"

echo "render: ok"
