#!/usr/bin/env bash
# What the player costs while it plays on Linux: the share of one core each of its threads takes (the
# main thread with its spinner loop, the feeder thread that renders and refills the ring) and the
# whole process, on the silent clock device (HARBOR_AUDIO=null) with standard output sent to
# /dev/null, measured after the start and the 2 s pause before the spinner. A figure to read, not a
# check. The threads' times are the scheduler's own, in nanoseconds (/proc/PID/task/TID/schedstat),
# fine enough for a thread that runs a few milliseconds a second.
#   bench/linux_player.sh [PLAYER ...] ; SECONDS_MEASURED=N (default 20), ROUNDS=N (default 3)
# With several players, each round runs them in turn, so that a drift of the machine's speed touches
# them alike, and every other round in the reverse order, so that a player's place in the round
# favours none of them. The last lines give each one's median.
# Without arguments it measures build/release/harbor and, beside it, build/release/player_floor: the
# player's waits with nothing rendered (bench/player_floor), what the machine charges for the wake-ups
# alone. Its median is the floor; the player's median above it is what the player itself adds.
set -euo pipefail
if [ $# -eq 0 ]; then
  set -- build/release/harbor
  [ -x build/release/player_floor ] && set -- "$@" build/release/player_floor
fi
seconds=${SECONDS_MEASURED:-20}
rounds=${ROUNDS:-3}
for player in "$@"; do
  [ -x "$player" ] || { echo "linux_player.sh: $player not found (make build builds it)" >&2; exit 2; }
done

# Nanoseconds on a processor of every thread of process $1, one "TID NS" line each.
threadTimes() {
  for task in /proc/"$1"/task/*; do
    [ -r "$task/schedstat" ] && echo "${task##*/} $(cut -d' ' -f1 "$task/schedstat")"
  done
}

# Whether process $1 still runs (an ended one that is not yet reaped shows as a zombie).
running() { grep -qs '^State:[[:space:]]*[^Z[:space:]]' "/proc/$1/status"; }

measure() {
  local player=$1 round=$2
  HARBOR_AUDIO=null "$player" >/dev/null 2>&1 </dev/null &
  local pid=$!
  sleep 3  # past the start and the pause before the spinner
  running "$pid" || { echo "linux_player.sh: $player ended before it was measured" >&2; exit 1; }
  local before after start end
  before=$(threadTimes "$pid")
  start=$(date +%s.%N)
  sleep "$seconds"
  after=$(threadTimes "$pid")
  end=$(date +%s.%N)
  running "$pid" || { echo "linux_player.sh: $player ended while it was measured" >&2; exit 1; }
  local peak
  peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
  kill -INT "$pid"
  wait "$pid" || true
  # The main thread's id is the process's; beside it the player has only the feeder thread (others,
  # should there be any, are named by their order).
  awk -v pid="$pid" -v t0="$start" -v t1="$end" -v r="$round" -v name="$player" -v peak="$peak" '
    NR == FNR { first[$1] = $2; next }
    ($1 in first) { used[$1] = $2 - first[$1]; order[++n] = $1 }
    END {
      t = (t1 - t0) * 1e9
      line = sprintf("round %d %s:", r, name)
      for (i = 1; i <= n; ++i) {
        id = order[i]
        all += used[id]
        label = id == pid ? "main" : n == 2 ? "feeder" : "thread " (++other)
        line = line sprintf(" %s %.2f%%", label, 100 * used[id] / t)
      }
      printf "%s; in all %.2f%% of one core; peak resident %.1f MiB\n", line, 100 * all / t, peak / 1024
      printf "%s %.4f\n", name, 100 * all / t >> results
    }' results="$results" <(echo "$before") <(echo "$after")
}

results=$(mktemp)
trap 'rm -f "$results"' EXIT

players=("$@")
reversed=()
for ((i = ${#players[@]} - 1; i >= 0; --i)); do reversed+=("${players[i]}"); done
for round in $(seq 1 "$rounds"); do
  if ((round % 2 == 1)); then order=("${players[@]}"); else order=("${reversed[@]}"); fi
  for player in "${order[@]}"; do measure "$player" "$round"; done
done

# Each program's median over the rounds, and the player's above the floor's when both were measured.
awk -f "$(dirname "$0")/player_medians.awk" "$results"
