#!/usr/bin/env bash
# make bench: every benchmark, then the embedded song's speed as a multiple of real time beside the
# figure of the run before (kept in the build folder).
#   bench/report.sh HARBOR_BENCH [BENCHMARK OPTIONS]
set -euo pipefail
bench=$1
shift
last="$(dirname "$bench")/bench-embedded-song.txt"
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$bench" "$@" | tee "$output"
now=$(awk '$1 == "BM_EmbeddedSong" { for (i = 2; i <= NF; ++i) if ($i ~ /^real_time_x=/) {
  v = substr($i, 13); sub(/\/s$/, "", v); print v } }' "$output")
[ -n "$now" ] || exit 0  # filtered out
if [ -s "$last" ]; then
  awk -v now="$now" -v before="$(cat "$last")" 'BEGIN {
    printf "embedded song: %.1fx real time; the run before: %.1fx (now %.2f times that)\n", now, before, now / before }'
else
  printf 'embedded song: %.1fx real time (the first run here)\n' "$now"
fi
echo "$now" >"$last"
