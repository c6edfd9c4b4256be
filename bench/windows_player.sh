#!/usr/bin/env bash
# What harbor.exe costs while it plays, under Wine: the share of one core each of its threads takes
# (the main thread with its spinner loop, the feeder thread that renders and refills the ring, and
# any Wine adds), the whole process, and the Wine server's share beside it, on the silent clock
# device (HARBOR_AUDIO=null) with the console output sent to /dev/null. A figure to read, not a
# check. The threads' times are the scheduler's own, in nanoseconds (/proc/PID/task/TID/schedstat).
# They include Wine's own work for each thread (its system calls, its libraries); the peak resident
# memory includes Wine's libraries too, which the anonymous part (the program's storage, heap and
# stacks) leaves out.
#   bench/windows_player.sh [HARBOR_EXE ...] ; SECONDS_MEASURED=N (default 30), ROUNDS=N (default 3)
# With several programs, each round runs them in turn, so that a drift of the machine's speed touches
# them alike. The last lines give each one's median.
# Without arguments it measures build/win32/harbor.exe and, beside it, build/win32/player_floor.exe:
# the player's waits with nothing rendered (bench/player_floor), what Wine and the machine charge for
# the wake-ups alone. Its median is the floor; the player's median above it is what harbor.exe adds.
set -euo pipefail
if [ $# -eq 0 ]; then
  set -- build/win32/harbor.exe
  [ -f build/win32/player_floor.exe ] && set -- "$@" build/win32/player_floor.exe
fi
seconds=${SECONDS_MEASURED:-30}
rounds=${ROUNDS:-3}
exes=()
for exe in "$@"; do
  [ -f "$exe" ] || { echo "windows_player.sh: $exe not found (make windows builds it)" >&2; exit 2; }
  exes+=("$(realpath "$exe")")
done
command -v wine >/dev/null || { echo "windows_player.sh: wine is not installed" >&2; exit 2; }
export WINEPREFIX=${WINEPREFIX:-$(dirname "${exes[0]}")/wineprefix-bench} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Nanoseconds on a processor of every thread of process $1, one "TID NS" line each.
threadTimes() {
  for task in /proc/"$1"/task/*; do
    [ -r "$task/schedstat" ] && echo "${task##*/} $(cut -d' ' -f1 "$task/schedstat")"
  done
}
running() { grep -qs '^State:[[:space:]]*[^Z[:space:]]' "/proc/$1/status"; }

[ -d "$WINEPREFIX" ] || wineboot --init >/dev/null 2>&1  # a prefix of its own, made once
wineserver -p || true  # one server for all rounds, started before any is measured (or already up)
results=$(mktemp)  # one line per program and round, for the medians
trap 'rm -f "$results"; wineserver -k >/dev/null 2>&1 || true' EXIT  # the server of this prefix only
server=$(pgrep -f "wineserver.* -p" | while read -r p; do
  if grep -qzx "WINEPREFIX=$WINEPREFIX" "/proc/$p/environ"; then echo "$p"; fi; done | head -n 1)
[ -n "$server" ] || { echo "windows_player.sh: the Wine server is not running" >&2; exit 1; }

measure() {
  local exe=$1 round=$2 name
  name=$(basename "$exe" | cut -c1-15)  # the process is named after the program, cut as the kernel cuts it
  HARBOR_AUDIO=null wine "$exe" >/dev/null 2>&1 </dev/null &
  sleep 5  # past the start and the 2 s pause before the spinner
  local pid
  pid=$(pgrep -x "$name" | while read -r p; do if grep -qF "$exe" "/proc/$p/cmdline"; then echo "$p"; fi; done | tail -n 1)
  [ -n "$pid" ] && running "$pid" || { echo "windows_player.sh: $exe is not running" >&2; exit 1; }
  local before after start end serving serving2
  before=$(threadTimes "$pid") serving=$(threadTimes "$server" | awk '{ s += $2 } END { printf "%.0f", s }')
  start=$(date +%s.%N)
  sleep "$seconds"
  after=$(threadTimes "$pid") serving2=$(threadTimes "$server" | awk '{ s += $2 } END { printf "%.0f", s }')
  end=$(date +%s.%N)
  running "$pid" || { echo "windows_player.sh: $exe ended while it was measured" >&2; exit 1; }
  local peak anon
  peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status") anon=$(awk '/^RssAnon/ { print $2 }' "/proc/$pid/status")
  kill "$pid"
  wait || true
  # The main thread's id is the process's. The feeder is the program's one thread of its own; Wine
  # may start others, so the busiest beside the main thread is taken for it, the rest summed.
  awk -v pid="$pid" -v t0="$start" -v t1="$end" -v r="$round" -v name="$exe" -v peak="$peak" -v anon="$anon" \
    -v served=$((serving2 - serving)) '
    NR == FNR { first[$1] = $2; next }
    ($1 in first) { used[$1] = $2 - first[$1] }
    END {
      t = (t1 - t0) * 1e9
      for (id in used) {
        all += used[id]
        if (id != pid && used[id] > feeder) { feeder = used[id]; feederId = id }
      }
      others = all - used[pid] - feeder
      printf "round %d %s: main %.2f%%, feeder %.2f%%, other threads %.2f%%; in all %.2f%% of one core; Wine server %.2f%%; peak resident %.1f MiB, anonymous %.1f MiB\n",
        r, name, 100 * used[pid] / t, 100 * feeder / t, 100 * others / t, 100 * all / t, 100 * served / t,
        peak / 1024, anon / 1024
      printf "%s %.4f %.4f\n", name, 100 * all / t, 100 * served / t >> results
    }' results="$results" <(echo "$before") <(echo "$after")
}

for round in $(seq 1 "$rounds"); do
  for exe in "${exes[@]}"; do measure "$exe" "$round"; done
done

# Each program's median over the rounds, and the player's above the floor's when both were measured.
awk -f "$(dirname "$0")/player_medians.awk" "$results"
