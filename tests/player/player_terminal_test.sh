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
changes=0
started=$(now_ms)
while [ $(($(now_ms) - started)) -lt 2500 ]; do
  current=$(spinner_index "$(spinner)")
  [ "$current" = x ] && fail "spinner shows '$(spinner)'"
  if [ "$current" != "$previous" ]; then
    [ "$current" = $(((previous + 1) % 4)) ] || fail "spinner went from $previous to $current"
    changes=$((changes + 1))
    previous=$current
  fi
  sleep 0.03
done
[ ! -e "$scratch/status" ] || fail "the player ended without ESC"
# 10 quarter turns in 2.5 s; the screen is sampled, so allow for a loaded machine.
[ $changes -ge 6 ] && [ $changes -le 11 ] || fail "$changes spinner changes in 2.5 s, expected about 10"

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
