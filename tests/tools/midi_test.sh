#!/usr/bin/env bash
# harbor-tool midi: the listing's format, its frames, and its independence from the request size.
source "$HARBOR_SOURCE_DIR/tests/tools/common.sh"

# The frames of the worked frame example: 371519 microseconds per beat, 128 ticks per beat.
expect_status 0 "$TOOL" midi "$WORK/frame_example.img"
printf '0 0\n127 1\n156927 1226\n161791 1264\n' >"$WORK/want"
awk '{print $2, $3}' "$WORK/out" | cmp -s - "$WORK/want" || fail "frame example frames: $(cat "$WORK/out")"
awk '{print $4}' "$WORK/out" | sort -u | grep -qx 163839879 || fail "frame example tempo"
[ ! -s "$WORK/err" ] || fail "stderr not empty without a terminal: $(cat "$WORK/err")"

# Every line: step counting from 1, frame, tick, tempo, then hexadecimal bytes ending with FD.
for image in "" "${FIXTURES[@]}"; do
  expect_status 0 "$TOOL" midi $image
  [ -s "$WORK/out" ] || fail "no steps for ${image:-the embedded song}"
  grep -Evq '^[0-9]+ [0-9]+ [0-9]+ [0-9]+( [0-9A-F]{2})* FD$' "$WORK/out" && fail "malformed line in ${image:-embedded}"
  awk '$1 != NR { exit 1 }' "$WORK/out" || fail "steps not counted from 1 in ${image:-embedded}"
  awk 'NR > 1 && $2 < frame { exit 1 } { frame = $2 }' "$WORK/out" || fail "frames going back in ${image:-embedded}"
done

# The same listing whatever the request size.
for image in "" "${FIXTURES[@]}"; do
  "$TOOL" midi $image >"$WORK/reference"
  for chunk in 1 8 100 4096 16376; do
    "$TOOL" midi --chunk "$chunk" $image >"$WORK/listing"
    cmp -s "$WORK/reference" "$WORK/listing" || fail "--chunk $chunk changes the listing of ${image:-the embedded song}"
  done
done

# The two TempoRecords on tick 0 of the dense fixture take two steps at frame 0; the second one's
# tempo (400000 microseconds per beat) holds.
"$TOOL" midi "$WORK/dense.img" >"$WORK/listing"
head -2 "$WORK/listing" >"$WORK/first"
printf '1 0 0 220500000\n2 0 0 176400000 FD\n' >"$WORK/want"
awk 'NR == 1 {print $1, $2, $3, $4} NR == 2 {print}' "$WORK/first" | cmp -s - "$WORK/want" ||
  fail "two TempoRecords on one tick: $(cat "$WORK/first")"

echo "midi: ok"
