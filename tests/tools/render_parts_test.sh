#!/usr/bin/env bash
# Parts of a song in render: --from a bar is the song written from that bar on with the programs
# and controllers standing there; --solo and --mute play only some channels' notes; --stems writes
# one file per channel that plays notes, each the song with that channel alone. Every expectation is
# a render of a source written by hand to sound the same.
source "$HARBOR_SOURCE_DIR/tests/tools/common.sh"

patch='patch p
  osc1.mode = saw
end
program 0 = p
tempo 1 100 bpm'
cat >"$WORK/whole.song" <<EOF
$patch
channel 0
  program=p cc7=100 c4 d4 e4 f4 | g4:4 |
end
channel 1
  program=p cc7=90 c3:4 | e3:2 e3:2 |
end
EOF
# From bar 2: what stands there is the tempo, the programs and the volumes.
cat >"$WORK/bar2.song" <<EOF
$patch
channel 0
  program=p cc7=100 g4:4 |
end
channel 1
  program=p cc7=90 e3:2 e3:2 |
end
EOF
cat >"$WORK/first.song" <<EOF
$patch
channel 0
  program=p cc7=100 c4 d4 e4 f4 | g4:4 |
end
EOF
for name in whole bar2 first; do expect_status 0 "$TOOL" compile "$WORK/$name.song" -o "$WORK/$name.img"; done
render() {  # render OUT IMAGE OPTIONS...
  local out=$1
  shift
  expect_status 0 "$TOOL" render --seed 1 --format f32 -o "$WORK/$out.wav" "$@"
}

render bar2 "$WORK/bar2.img"
render from2 "$WORK/whole.img" --from 2
cmp -s "$WORK/from2.wav" "$WORK/bar2.wav" || fail "--from 2 is not the song from bar 2"
render from2beat1 "$WORK/whole.img" --from 2:1:0
cmp -s "$WORK/from2beat1.wav" "$WORK/bar2.wav" || fail "--from 2:1:0 is not --from 2"
render whole "$WORK/whole.img"
render from1 "$WORK/whole.img" --from 1
cmp -s "$WORK/from1.wav" "$WORK/whole.wav" || fail "--from 1 changes the song"

# Channel 0 alone, three ways; the sound is not silence.
render first "$WORK/first.img"
grep -q 'peak 0 (silence)' "$WORK/err" && fail "the fixture is silent"
for option in "--solo 0" "--mute 1" "--mute 1-15" "--solo 0,4-7"; do
  render alone "$WORK/whole.img" $option
  cmp -s "$WORK/alone.wav" "$WORK/first.wav" || fail "$option is not channel 0 alone"
done
render none "$WORK/whole.img" --mute 0,1
grep -q 'peak 0 (silence)' "$WORK/err" || fail "--mute 0,1 still sounds: $(cat "$WORK/err")"

# Stems, with -o or without: one per channel that plays notes, each its channel alone.
mkdir "$WORK/stems"
expect_status 0 "$TOOL" render "$WORK/whole.img" --seed 1 --format f32 --stems "$WORK/stems"
[ "$(ls "$WORK/stems" | tr '\n' ' ')" = "channel-00.wav channel-01.wav " ] || fail "stems: $(ls "$WORK/stems")"
grep -q "^harbor-tool: $WORK/stems/channel-01.wav: [0-9]* frames" "$WORK/err" || fail "stem summary: $(cat "$WORK/err")"
cmp -s "$WORK/stems/channel-00.wav" "$WORK/first.wav" || fail "stem 0 is not channel 0 alone"
render solo1 "$WORK/whole.img" --solo 1
cmp -s "$WORK/stems/channel-01.wav" "$WORK/solo1.wav" || fail "stem 1 is not channel 1 alone"

# Bad positions and channel lists: status 2, one line, nothing written.
while IFS='|' read -r option message; do
  expect_status 2 "$TOOL" render "$WORK/whole.img" -o "$WORK/bad.wav" $option
  grep -qF "harbor-tool: $message" "$WORK/err" || fail "$option: $(cat "$WORK/err")"
  [ ! -e "$WORK/bad.wav" ] || fail "$option wrote a file"
done <<EOF
--from 0|--from: bars and beats count from 1
--from 2:5|--from: position 2:5 lies beyond the end of bar 2
--from x|--from: "x" is not a position BAR, BAR:BEAT or BAR:BEAT:TICK
--from 9|$WORK/whole.img: the song's last note is at tick
--solo 16|--solo 16 is not a list of channels 0..15
--mute 3-1|--mute 3-1 is not a list of channels 0..15
EOF
echo "render parts: ok"
