#!/usr/bin/env bash
# A song that holds more than an hour between two steps: midi and render warn on stderr before they
# start; a song without such a gap gets no warning.
source "$HARBOR_SOURCE_DIR/tests/tools/common.sh"

# One tick per beat at 9739154 microseconds per beat: 400 ticks from tick 1 to tick 401 are
# 400 * 9739154 * 441 / 10000 frames, plus one carried from the remainders: 171798677 frames, 1:04:55.
python3 -c "
import sys
sys.path.insert(0, '$HARBOR_SOURCE_DIR/tests/tools')
import fixtures as f
notes = [(0, 60, 100), (1, 60, 0), (401, 62, 90), (402, 62, 0)]
open('$WORK/gap.img', 'wb').write(f.image(1, [(0, 9739154)], {0: f.channel(notes)}))
"
warning="warning: $WORK/gap.img holds 1:04:55 (171798677 frames) between its step at tick 1 and the next; working through it takes long"
# Working through the hour takes a while: the warning comes first, so the test stops them early.
for command in midi "render -o $WORK/gap.wav"; do
  status=0
  timeout 1 "$TOOL" $command "$WORK/gap.img" >/dev/null 2>"$WORK/err" || status=$?
  [ "$status" = 124 ] || [ "$status" = 0 ] || fail "$command: exit status $status: $(cat "$WORK/err")"
  [ "$(head -n 1 "$WORK/err")" = "harbor-tool: $warning" ] || fail "$command: $(cat "$WORK/err")"
done

# A render of a given length does not sit in the gap; a song without a long gap gets no warning.
expect_status 0 "$TOOL" render "$WORK/gap.img" -o "$WORK/short.wav" --frames 100
! grep -q warning "$WORK/err" || fail "render --frames warned: $(cat "$WORK/err")"
expect_status 0 "$TOOL" midi "$WORK/frame_example.img"
[ ! -s "$WORK/err" ] || fail "midi of the frame example: $(cat "$WORK/err")"
