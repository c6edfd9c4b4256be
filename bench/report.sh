#!/usr/bin/env bash
# make bench: every benchmark, then the embedded song's speed as a multiple of real time beside the
# figure of the run before (kept in the build folder), and what harbor-tool render makes of it: the
# whole render (engine, writing and metering) against the engine alone, and the writing and metering
# alone, the speed an engine may have before they hold it back.
#   bench/report.sh HARBOR_BENCH [BENCHMARK OPTIONS]
set -euo pipefail
bench=$1
shift
last="$(dirname "$bench")/bench-embedded-song.txt"
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$bench" "$@" | tee "$output"
speed() {  # speed BENCHMARK: its real_time_x, empty when it did not run
  awk -v name="$1" '$1 == name || index($1, name "/") == 1 { for (i = 2; i <= NF; ++i) if ($i ~ /^real_time_x=/) {
    v = substr($i, 13); sub(/\/s$/, "", v); print v; exit } }' "$output"
}
now=$(speed BM_EmbeddedSong)
render=$(speed BM_EmbeddedSongRender)
far_end=$(speed BM_RenderOutput)
if [ -n "$now" ]; then
  if [ -s "$last" ]; then
    awk -v now="$now" -v before="$(cat "$last")" 'BEGIN {
      printf "embedded song: %.1fx real time; the run before: %.1fx (now %.2f times that)\n", now, before, now / before }'
  else
    printf 'embedded song: %.1fx real time (the first run here)\n' "$now"
  fi
  echo "$now" >"$last"
  if [ -n "$render" ]; then
    awk -v now="$now" -v render="$render" 'BEGIN {
      printf "render as a whole: %.1fx real time, %.2f of the engine alone\n", render, render / now }'
  fi
fi
if [ -n "$far_end" ]; then
  printf 'writing and metering alone: %.1fx real time\n' "$far_end"
fi
