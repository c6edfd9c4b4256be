#!/usr/bin/env bash
# harbor-tool render --threads: the same file on any number of threads, and thread counts checked.
source "$HARBOR_SOURCE_DIR/tests/tools/common.sh"

# Every song on one thread and on several, more threads than channels among them. The fixtures hold
# the image's edge cases (notes on every channel, steps of zero frames, long gaps); in the embedded
# song's first minute, with its full arrangement, a channel added out of order changes the bits.
songs=(
  "$WORK/frame_example.img"
  "$WORK/dense.img"
  "$WORK/sparse.img"
  "embedded --seconds 60"
)
for song in "${songs[@]}"; do
  read -r image length <<<"$song"
  [ "$image" = embedded ] && image=""
  # shellcheck disable=SC2086  # the length is two words or none
  "$TOOL" render $image $length -o "$WORK/one.wav" --format f32 --seed 1 --threads 1 2>/dev/null
  for threads in 2 3 16; do
    # shellcheck disable=SC2086
    expect_status 0 "$TOOL" render $image $length -o "$WORK/more.wav" --format f32 --seed 1 --threads "$threads"
    cmp -s "$WORK/one.wav" "$WORK/more.wav" || fail "--threads $threads changes the render of ${image:-the embedded song}"
  done
done
# Short requests split blocks between steps: the threads still see whole blocks.
"$TOOL" render "$WORK/dense.img" -o "$WORK/one.wav" --seed 9 --seconds 2 --chunk 37 --threads 1 2>/dev/null
"$TOOL" render "$WORK/dense.img" -o "$WORK/more.wav" --seed 9 --seconds 2 --chunk 37 --threads 4 2>/dev/null
cmp -s "$WORK/one.wav" "$WORK/more.wav" || fail "--threads 4 --chunk 37 changes the render"

# Bad thread counts are usage errors that name the value.
for bad in 0 -1 three 65 99999999999999999999 ""; do
  expect_status 2 "$TOOL" render -o "$WORK/bad.wav" --frames 100 --threads "$bad"
  grep -q "^harbor-tool: --threads $bad is not a thread count from 1 to 64" "$WORK/err" ||
    fail "--threads '$bad': $(cat "$WORK/err")"
done
expect_status 2 "$TOOL" render -o "$WORK/bad.wav" --threads
grep -q "^harbor-tool: --threads needs a value" "$WORK/err" || fail "--threads alone: $(cat "$WORK/err")"
expect_status 0 "$TOOL" render --help
grep -q "^  --threads N " "$WORK/out" || fail "render --help does not describe --threads"

echo "render threads: ok"
