#!/usr/bin/env bash
# The player ships with the engine built for size (one voice at a time, -Os); it must make exactly
# the sound of the fast engine that the tools and benchmarks use. Exit 77: skipped.
set -euo pipefail
: "${HARBOR_BINARY_DIR:?}"
fast="$HARBOR_BINARY_DIR/harbor_render_hash"
compact="$HARBOR_BINARY_DIR/harbor_render_hash_compact"
if [ ! -x "$compact" ]; then
  echo "compact engine: not built in this configuration"
  exit 77
fi
a=$("$fast" 60)
b=$("$compact" 60)
echo "fast $a, compact $b"
[ -n "$a" ] && [ "$a" = "$b" ]
