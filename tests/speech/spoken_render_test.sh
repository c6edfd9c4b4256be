#!/usr/bin/env bash
# The embedded song's voice through the whole engine and harbor-tool render: with one seed the render
# repeats bit for bit, whatever the request size, and the song's texts are what the notes of the
# speech channel sound like: with the texts turned into pauses the render is the same up to the first
# note there and different after it.
set -euo pipefail
tool="$HARBOR_BINARY_DIR/harbor-tool"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$tool" info >"$work/info.txt"
"$tool" midi >"$work/midi.txt"

# The frame of the first note-on on the speech channel (channel 15), reading the listing's MidiBuffers
# with running status; and whether controllers 4 and 5 reach that channel.
python3 - "$work/midi.txt" >"$work/first_note" <<'PY'
import sys
first, controllers = None, set()
for line in open(sys.argv[1]):
    fields = line.split()
    frame, data = int(fields[1]), [int(b, 16) for b in fields[4:]]
    status, at = 0, 0
    while data[at] != 0xFD:
        if data[at] >= 0x80:
            status, at = data[at], at + 1
        kind, channel = status >> 4, status & 15
        length = 1 if kind == 0xC else 2
        values, at = data[at:at + length], at + length
        if channel == 15 and kind == 0x9 and values[1] > 0 and first is None:
            first = frame
        if channel == 15 and kind == 0xB:
            controllers.add(values[0])
if first is None:
    sys.exit("no note on the speech channel")
if not {4, 5} <= controllers:
    sys.exit("controllers 4 and 5 do not both reach the speech channel")
print(first)
PY
first_note="$(cat "$work/first_note")"
seconds=$(( first_note / 44100 + 5 ))

"$tool" render -o "$work/a.wav" --format f32 --seed 5 --seconds "$seconds" 2>/dev/null
"$tool" render -o "$work/b.wav" --format f32 --seed 5 --seconds "$seconds" --chunk 129 2>/dev/null
cmp -s "$work/a.wav" "$work/b.wav" || fail "the same seed gave two different renders"

# Every text of the image with its phonemes replaced by spaces; the wait marks stay.
python3 - "$HARBOR_SOURCE_DIR/song/embedded_song.img" "$work/info.txt" "$work/paused.img" <<'PY'
import re, sys
image = bytearray(open(sys.argv[1], "rb").read())
info = open(sys.argv[2]).read()
section = re.search(r"^Speech: \d+ bytes at byte (\d+), (\d+) texts", info, re.M)
if section is None or int(section.group(2)) == 0:
    sys.exit("the embedded song has no speech texts")
base = int(section.group(1))
for offset in re.findall(r"^  \d+: offset (\d+):", info, re.M):
    at = base + int(offset)
    end = image.index(0, at)
    for i in range(at, end):
        if image[i] not in b"!_":
            image[i] = ord(" ")
open(sys.argv[3], "wb").write(image)
PY
cmp -s "$HARBOR_SOURCE_DIR/song/embedded_song.img" "$work/paused.img" && fail "no text was changed"
"$tool" render "$work/paused.img" -o "$work/paused.wav" --format f32 --seed 5 --seconds "$seconds" 2>/dev/null

python3 - "$work/a.wav" "$work/paused.wav" "$first_note" <<'PY'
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
first = int(sys.argv[3])
if spoken[:2 * first] != paused[:2 * first]:
    sys.exit("the renders differ before the first note on the speech channel")
words = slice(2 * first, 2 * (first + 4 * 44100))
energy = sum(v * v for v in spoken[words])
difference = sum((a - b) ** 2 for a, b in zip(spoken[words], paused[words]))
if difference < 0.02 * energy:
    sys.exit("the words hardly change the sound: %g of %g" % (difference, energy))
PY
