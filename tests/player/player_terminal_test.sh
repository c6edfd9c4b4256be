# The player in a real terminal on the silent clock device: banner, prompt, a spinner that turns a
# quarter every 250 ms of time heard, keys other than ESC ignored, ESC ending it at once with status
# 0 and the terminal as it was.
source "$(dirname "$0")/terminal.sh"

player_redirect="2>$scratch/stderr"
start_player HARBOR_AUDIO=null
wait_for_screen "press ESC to quit"
screen >/dev/null
sed -n '1,5p' "$scratch/screen" >"$scratch/top"
printf 'vornik/tulvo+brimlet\n9 lamps under a quiet harbor\n\n\npress ESC to quit\n' >"$scratch/expected"
cmp -s "$scratch/top" "$scratch/expected" || fail "banner and prompt: $(cat -A "$scratch/top")"
[ "$(wc -l <"$scratch/stderr")" = 1 ] && grep -q "no audio device" "$scratch/stderr" ||
  fail "stderr should say in one line that no audio device is in use: $(cat "$scratch/stderr")"

# Watch the spinner for about 2.5 s: every change goes one step clockwise, about 4 per second.
deadline=$((SECONDS + 60))
until [ "$(spinner_index "$(spinner)")" != x ]; do
  [ $SECONDS -lt $deadline ] || fail "no spinner"
  sleep 0.02
done
tmuxc send-keys Up Down Left Right  # other keys: their sequences start with ESC but do not count
previous=$(spinner_index "$(spinner)")
steps=0
started=$(now_ms)
while [ $(($(now_ms) - started)) -lt 2500 ]; do
  current=$(spinner_index "$(spinner)")
  [ "$current" = x ] && fail "spinner shows '$(spinner)'"
  # Clockwise: one step, or two where a loaded machine sampled the screen late.
  step=$(((current - previous + 4) % 4))
  [ $step -le 2 ] || fail "spinner went from $previous to $current"
  steps=$((steps + step))
  previous=$current
  sleep 0.03
done
watched=$(($(now_ms) - started))
[ ! -e "$scratch/status" ] || fail "the player ended without ESC"
# A quarter turn every 250 ms; the screen is sampled, so allow for a start and an end between steps.
[ $((steps * 250)) -ge $((watched - 1000)) ] && [ $((steps * 250)) -le $((watched + 500)) ] ||
  fail "$steps spinner steps in $watched ms, expected one per 250 ms"
echo "$steps steps in $watched ms"

sent=$(now_ms)
tmuxc send-keys Escape
wait_for_file "$scratch/status"
took=$(($(now_ms) - sent))
echo "ESC to exit: $took ms"
[ "$(cat "$scratch/status")" = 0 ] || fail "exit status $(cat "$scratch/status")"
# About 0.1 s normally; the bound only keeps a loaded machine from failing.
[ $took -lt 5000 ] || fail "ESC took $took ms to end the player"
expect_terminal_restored
echo ok
