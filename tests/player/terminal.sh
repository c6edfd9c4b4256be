# Shared by the player's end-to-end tests: runs the player in a real terminal (a detached tmux pane
# on a private server) and looks at what it shows. Source it; it sets up a scratch folder and cleans
# up on exit.
set -euo pipefail

: "${HARBOR_BINARY_DIR:?}"
player="$HARBOR_BINARY_DIR/harbor"
[ -x "$player" ] || { echo "no player at $player" >&2; exit 1; }
command -v tmux >/dev/null || { echo "tmux is needed for the terminal tests" >&2; exit 1; }

scratch=$(mktemp -d)
socket="harbor-test-$$"
export TERM=xterm
# Every start gets a tmux server of its own, so that one run's ending cannot race the next.
run=0
tmuxc() { tmux -L "$socket-$run" -f /dev/null "$@"; }
cleanup() {
  local last=$run
  for ((run = 1; run <= last; run++)); do
    tmuxc kill-server >/dev/null 2>&1 || true
    rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket-$run"
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -f "$scratch/screen" ]; then echo "--- last screen:" >&2; cat "$scratch/screen" >&2; fi
  exit 1
}

# Starts the player in the foreground of a new pane, its environment words first; the pane records
# the terminal mode before and after, the player's pid and its exit status. player_redirect holds
# redirections for the player's command line.
start_player() {
  cat >"$scratch/run.sh" <<SCRIPT
stty -g >"$scratch/mode.before"
bash -c 'echo \$\$ >"\$0"; exec "\$@"' "$scratch/pid" env $* "$player" ${player_redirect:-}
echo \$? >"$scratch/status.tmp"
stty -g >"$scratch/mode.after"
mv "$scratch/status.tmp" "$scratch/status"
sleep 600
SCRIPT
  rm -f "$scratch/status" "$scratch/pid"
  run=$((run + 1))
  tmuxc new-session -d -x 80 -y 24 "bash $scratch/run.sh"
}

screen() { tmuxc capture-pane -p >"$scratch/screen" 2>/dev/null || true; cat "$scratch/screen"; }

# Waits (up to 60 s) until the screen shows the text.
wait_for_screen() {
  local deadline=$((SECONDS + 60))
  until screen | grep -qF -- "$1"; do
    [ $SECONDS -lt $deadline ] || fail "the screen never showed '$1'"
    sleep 0.05
  done
}

wait_for_file() {
  local deadline=$((SECONDS + 60))
  until [ -s "$1" ]; do
    [ $SECONDS -lt $deadline ] || fail "$1 never appeared"
    sleep 0.02
  done
}

# The spinner: the first character of the line below the prompt.
spinner() { screen | sed -n '/press ESC to quit/{n;p;q}' | cut -c1; }

# Position 0..3 of a spinner character, clockwise.
spinner_index() {
  case "$1" in
    '|') echo 0 ;; '/') echo 1 ;; '-') echo 2 ;; '\') echo 3 ;; *) echo x ;;
  esac
}

now_ms() { date +%s%3N; }

expect_terminal_restored() {
  cmp -s "$scratch/mode.before" "$scratch/mode.after" ||
    fail "terminal mode not restored: $(cat "$scratch/mode.before") became $(cat "$scratch/mode.after")"
}
