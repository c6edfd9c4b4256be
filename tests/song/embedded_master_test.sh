#!/usr/bin/env bash
# The embedded song's master, as the player sends it: no clamped sample in the 16-bit render,
# integrated loudness between -16 and -10 LUFS, true peak below -1 dBTP.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$HARBOR_BINARY_DIR/harbor-tool" render -o "$work/song.wav" --seed 1 2>"$work/summary"
summary=$(cat "$work/summary")
echo "$summary"
clamped=$(sed -nE 's/.*, ([0-9]+) clamped samples.*/\1/p' <<<"$summary")
[ "$clamped" = 0 ] || { echo "FAIL: $clamped clamped samples" >&2; exit 1; }
lufs=$(sed -nE 's/.*loudness (-?[0-9.]+) LUFS.*/\1/p' <<<"$summary")
dbtp=$(sed -nE 's/.*true peak (-?[0-9.]+) dBTP.*/\1/p' <<<"$summary")
awk -v l="$lufs" -v t="$dbtp" 'BEGIN { exit !(l >= -16 && l <= -10 && t < -1) }' ||
  { echo "FAIL: loudness $lufs LUFS, true peak $dbtp dBTP" >&2; exit 1; }
