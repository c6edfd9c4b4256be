#!/usr/bin/env bash
# The embedded song's voice through the whole engine and harbor-tool render: with one seed the render
# repeats bit for bit, whatever the request size, and the words of the song's text are what the
# speech channel's notes sound like.
set -euo pipefail
tool="$HARBOR_BINARY_DIR/harbor-tool"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The song plays notes on the speech channel (status 9F) and sets its controllers 4 and 5 (BF 04, BF 05).
"$tool" midi >"$work/midi.txt"
grep -Eq ' 9F [0-9A-F]{2} [1-7][0-9A-F] ' "$work/midi.txt" || fail "no note on the speech channel"
grep -Eq ' BF (.. .. )*04 ' "$work/midi.txt" || fail "no controller 4 on the speech channel"
grep -Eq ' BF (.. .. )*05 ' "$work/midi.txt" || fail "no controller 5 on the speech channel"

"$tool" render -o "$work/a.wav" --format f32 --seed 5 --seconds 12 2>/dev/null
"$tool" render -o "$work/b.wav" --format f32 --seed 5 --seconds 12 --chunk 129 2>/dev/null
cmp -s "$work/a.wav" "$work/b.wav" || fail "the same seed gave two different renders"

# The same song with its text turned into pauses: identical until the voice's first word, then
# different, since the pauses all but silence the speech channel.
image="$HARBOR_SOURCE_DIR/song/embedded_song.img"
python3 - "$image" "$work/paused.img" <<'PY'
import sys
image = bytearray(open(sys.argv[1], "rb").read())
text = b"!n2ayn_"
at = image.find(text)
if at < 0:
    sys.exit("the embedded song has no spoken text starting with " + text.decode())
end = image.index(0, at)
for i in range(at, end):
    if image[i] not in b"!_":
        image[i] = ord(" ")
open(sys.argv[2], "wb").write(image)
PY
"$tool" render "$work/paused.img" -o "$work/paused.wav" --format f32 --seed 5 --seconds 12 2>/dev/null
python3 - "$work/a.wav" "$work/paused.wav" <<'PY'
import struct, sys
def frames(path):
    data = open(path, "rb").read()
    at = 12
    while at < len(data):
        size = struct.unpack_from("<I", data, at + 4)[0]
        if data[at:at + 4] == b"data":
            return struct.unpack_from("<%df" % (size // 4), data, at + 8)
        at += 8 + size
    sys.exit("no data chunk in " + path)
spoken, paused = frames(sys.argv[1]), frames(sys.argv[2])
def energy(samples):
    return sum(v * v for v in samples)
# The first word starts at bar 3 of the song, 6.55 s in at 110 beats per minute.
before = slice(0, 2 * int(6.5 * 44100))
words = slice(2 * int(6.6 * 44100), 2 * int(11 * 44100))
if spoken[before] != paused[before]:
    sys.exit("the renders differ before the first word")
difference = energy([a - b for a, b in zip(spoken[words], paused[words])])
if difference < 0.02 * energy(spoken[words]):
    sys.exit("the words hardly change the sound: %g of %g" % (difference, energy(spoken[words])))
PY
