#!/usr/bin/env bash
# The engine on its portable kernels and on the fastest ones this processor has, side by side in one
# run: rounds of both in turn (so that a drift of the machine's speed touches both alike), then per
# load the median speed of each, as a multiple of real time, and the median of the rounds' ratios.
#   bench/compare.sh [HARBOR_BENCH] ; ROUNDS=N sets the rounds (default 5)
set -euo pipefail
bench=${1:-build/release/harbor_bench}
rounds=${ROUNDS:-5}
[ -x "$bench" ] || { echo "compare.sh: $bench not found (make bench builds it)" >&2; exit 2; }
# The whole song, and held voices: 32 on 16 channels (heavy) and 8 on 8 channels (typical).
filter='^(BM_EmbeddedSong|BM_SynthHeldVoices/8|BM_SynthHeldVoices/32)$'
results=$(mktemp)
trap 'rm -f "$results"' EXIT
speeds() {  # speeds KERNELS ROUND: "load round kernels speed" per benchmark
  if [ "$1" = portable ]; then export HARBOR_KERNELS=portable; else unset HARBOR_KERNELS; fi
  "$bench" --benchmark_filter="$filter" 2>/dev/null |
    awk -v k="$1" -v r="$2" '/^BM_/ { for (i = 2; i <= NF; ++i) if ($i ~ /^real_time_x=/) {
      v = substr($i, 13); sub(/\/s$/, "", v); print $1, r, k, v } }'
}
for round in $(seq 1 "$rounds"); do
  speeds portable "$round" >>"$results"
  speeds fast "$round" >>"$results"
done
echo "medians of $rounds rounds; ratio: fast over portable, taken round by round"
awk '
  function median(list, n,   i, j, t, a) {
    split(list, a, " "); n = 0; for (i in a) if (a[i] != "") t[++n] = a[i] + 0
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && t[j - 1] > t[j]; --j) { x = t[j]; t[j] = t[j - 1]; t[j - 1] = x }
    return n % 2 ? t[(n + 1) / 2] : (t[n / 2] + t[n / 2 + 1]) / 2
  }
  { speed[$1, $3] = speed[$1, $3] " " $4; round[$1, $2, $3] = $4; loads[$1] = 1; r[$2] = 1 }
  END {
    # The loads in a fixed order, each with what it is.
    order = "BM_SynthHeldVoices/32 BM_SynthHeldVoices/8 BM_EmbeddedSong"
    what["BM_SynthHeldVoices/32"] = "heavy: 32 voices, 16 channels"
    what["BM_SynthHeldVoices/8"] = "typical: 8 voices, 8 channels"
    what["BM_EmbeddedSong"] = "the embedded song"
    printf "%-54s %15s %12s %8s\n", "load", "portable (x rt)", "fast (x rt)", "ratio"
    n = split(order, listed, " ")
    for (i = 1; i <= n; ++i) {
      load = listed[i]
      if (!(load in loads)) continue
      ratios = ""
      for (k in r) if ((load, k, "fast") in round && round[load, k, "portable"] > 0)
        ratios = ratios " " round[load, k, "fast"] / round[load, k, "portable"]
      printf "%-54s %15.1f %12.1f %7.2fx\n", load " (" what[load] ")", median(speed[load, "portable"]), median(speed[load, "fast"]), median(ratios)
    }
  }' "$results"
