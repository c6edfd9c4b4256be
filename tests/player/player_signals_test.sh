# Every way out of the player puts the terminal back: an interrupt and a termination request take
# the orderly ESC way (status 0), a hangup ends it at once. An ESC typed during the first two
# seconds is forgotten.
source "$(dirname "$0")/terminal.sh"

wait_for_spinner() {
  local deadline=$((SECONDS + 60))
  until [ "$(spinner_index "$(spinner)")" != x ]; do
    [ $SECONDS -lt $deadline ] || fail "no spinner"
    sleep 0.02
  done
}

# name, how to end the player, expected exit status
check_way_out() {
  start_player HARBOR_AUDIO=null
  wait_for_file "$scratch/pid"
  wait_for_screen "press ESC to quit"
  wait_for_spinner
  case "$2" in
    interrupt) tmuxc send-keys C-c ;;
    *) kill -s "$2" "$(cat "$scratch/pid")" ;;
  esac
  wait_for_file "$scratch/status"
  [ "$(cat "$scratch/status")" = "$3" ] || fail "$1: exit status $(cat "$scratch/status"), expected $3"
  expect_terminal_restored
  echo "$1 ok"
}

check_way_out "ctrl-c" interrupt 0
check_way_out "SIGTERM" TERM 0
check_way_out "SIGHUP" HUP 129

# ESC during the pause: pressed and gone before the first test, so the player goes on.
start_player HARBOR_AUDIO=null
wait_for_screen "press ESC to quit"
tmuxc send-keys Escape
sleep 0.2
tmuxc send-keys Escape
wait_for_spinner
sleep 0.3
[ ! -e "$scratch/status" ] || fail "an ESC typed during the pause ended the player"
tmuxc send-keys Escape
wait_for_file "$scratch/status"
[ "$(cat "$scratch/status")" = 0 ] || fail "exit status $(cat "$scratch/status")"
expect_terminal_restored
echo "ESC during the pause ok"

# A termination request at any moment, from the first instant on: before the keyboard is taken it
# ends the player at once (status 143), from then on it takes the orderly way (0); the terminal is
# put back either way.
for delay in 0 0.01 0.05 0.2 1 2.5; do
  start_player HARBOR_AUDIO=null
  wait_for_file "$scratch/pid"
  sleep "$delay"
  kill -s TERM "$(cat "$scratch/pid")" 2>/dev/null || true
  wait_for_file "$scratch/status"
  case "$(cat "$scratch/status")" in
    0 | 143) ;;
    *) fail "SIGTERM after ${delay} s: exit status $(cat "$scratch/status")" ;;
  esac
  expect_terminal_restored
  echo "SIGTERM after ${delay} s ok"
done

