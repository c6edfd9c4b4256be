#!/usr/bin/env bash
# What harbor.exe costs while it plays, under Wine: the share of one core its process takes, the
# Wine server's share beside it, and its memory, on the silent clock device (HARBOR_AUDIO=null) with
# the console output sent to /dev/null. A figure to read, not a check. The process's figures include
# Wine's own work for it (its system calls, its libraries); its peak resident memory includes Wine's
# libraries too, which the anonymous part (the program's storage, heap and stacks) leaves out.
#   bench/windows_player.sh [HARBOR_EXE] ; SECONDS_MEASURED=N (default 30), ROUNDS=N (default 3)
set -euo pipefail
exe=$(realpath "${1:-build/win32/harbor.exe}")
seconds=${SECONDS_MEASURED:-30}
rounds=${ROUNDS:-3}
[ -f "$exe" ] || { echo "windows_player.sh: $exe not found (make windows builds it)" >&2; exit 2; }
command -v wine >/dev/null || { echo "windows_player.sh: wine is not installed" >&2; exit 2; }
export WINEPREFIX=${WINEPREFIX:-$(dirname "$exe")/wineprefix-bench} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
ticks=$(getconf CLK_TCK)
name=$(basename "$exe" | cut -c1-15)  # the process is named after the program, cut as the kernel cuts it
cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

[ -d "$WINEPREFIX" ] || wineboot --init >/dev/null 2>&1  # a prefix of its own, made once
wineserver -p || true  # one server for all rounds, started before any is measured (or already up)
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT  # the server of this prefix only
for round in $(seq 1 "$rounds"); do
  HARBOR_AUDIO=null wine "$exe" >/dev/null 2>&1 </dev/null &
  sleep 5  # past the start and the 2 s pause before the spinner
  pid=$(pgrep -x "$name" | while read -r p; do grep -qF "$exe" "/proc/$p/cmdline" && echo "$p"; done | tail -n 1)
  server=$(pgrep -f "wineserver.* -p" | while read -r p; do
    grep -qzx "WINEPREFIX=$WINEPREFIX" "/proc/$p/environ" && echo "$p"; done | head -n 1)
  [ -n "$pid" ] && [ -n "$server" ] || { echo "windows_player.sh: the player or the Wine server is not running" >&2; exit 1; }
  start=$(date +%s.%N) process=$(cpu "$pid") serving=$(cpu "$server")
  sleep "$seconds"
  end=$(date +%s.%N) process2=$(cpu "$pid") serving2=$(cpu "$server")
  peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status") anon=$(awk '/^RssAnon/ { print $2 }' "/proc/$pid/status")
  kill "$pid"
  wait || true
  awk -v t0="$start" -v t1="$end" -v p=$((process2 - process)) -v s=$((serving2 - serving)) -v k="$ticks" \
    -v r="$round" -v peak="$peak" -v anon="$anon" 'BEGIN {
      t = t1 - t0
      printf "round %d: harbor.exe %.2f%% of one core, Wine server %.2f%%; peak resident %.1f MiB, anonymous %.1f MiB\n",
        r, 100 * p / k / t, 100 * s / k / t, peak / 1024, anon / 1024 }'
done
