#!/usr/bin/env bash
# The committed embedded song is exactly what its generator writes, so the two never drift apart.
# When the real song replaces the provisional one, this check goes with the generator.
set -euo pipefail
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"$HARBOR_BINARY_DIR/make_provisional_song" "$out"
cmp "$out" "$HARBOR_SOURCE_DIR/song/embedded_song.img" ||
  { echo "song/embedded_song.img differs from make_provisional_song's output" >&2; exit 1; }
