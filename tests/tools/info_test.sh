#!/usr/bin/env bash
# harbor-tool info: the summary of a known image.
source "$HARBOR_SOURCE_DIR/tests/tools/common.sh"

expect_status 0 "$TOOL" info "$WORK/dense.img"
want=(
  "ticksPerBeat 96, lengthTicks 0"
  "TempoRecords: 4 at byte 12"
  "  1: tick 0, 400000 microseconds per beat (150.000 beats per minute), 4/4, third byte 8"
  "  3: tick 700, 650000 microseconds per beat"
  "  16 Patches"
  "Speech: 26 bytes at byte"
  '  1: offset 20: "nay-n"'
  "Sequencer: 42 steps"
)
for line in "${want[@]}"; do
  grep -qF -- "$line" "$WORK/out" || fail "info lacks '$line': $(cat "$WORK/out")"
done
# Channel 15: 7 note-ons and 2 note-offs, 2 programs, 3 bends, 3 events in every controller lane.
grep -Eq '^  15 +[0-9]+ +7 +2 +2 +3( +3){7}$' "$WORK/out" || fail "channel 15 line"

expect_status 0 "$TOOL" info "$WORK/sparse.img"
grep -Eq '^   0 +[0-9]+ +empty$' "$WORK/out" || fail "empty channel line"
grep -q 'all 256 texts are " "' "$WORK/out" || fail "unused speech section"

expect_status 0 "$TOOL" info
grep -q '^Image: embedded song' "$WORK/out" || fail "embedded song"
echo "info: ok"
