#!/usr/bin/env bash
# The player ships small: at most 128 KiB stripped and 64 KiB compressed with gzip -9. Exit 77:
# skipped where it is not built for size (the sanitizer and thread-checking builds).
set -euo pipefail
: "${HARBOR_BINARY_DIR:?}"
player="$HARBOR_BINARY_DIR/harbor"
if ! grep -q '^HARBOR_COMPACT_PLAYER:BOOL=ON' "$HARBOR_BINARY_DIR/CMakeCache.txt" ||
  grep -q '^HARBOR_SANITIZE:BOOL=ON' "$HARBOR_BINARY_DIR/CMakeCache.txt"; then
  echo "player size: not built for size in this configuration"
  exit 77
fi
command -v strip >/dev/null && command -v gzip >/dev/null || { echo "player size: no strip or gzip"; exit 77; }
[ -x "$player" ] || { echo "FAIL: $player was not built" >&2; exit 1; }
stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
strip -o "$stripped" "$player"
bytes=$(wc -c <"$stripped")
packed=$(gzip -9c "$stripped" | wc -c)
echo "player: $bytes bytes stripped, $packed bytes with gzip -9"
[ "$bytes" -le 131072 ] || { echo "FAIL: the stripped player is $bytes bytes, more than 128 KiB" >&2; exit 1; }
[ "$packed" -le 65536 ] || { echo "FAIL: the compressed player is $packed bytes, more than 64 KiB" >&2; exit 1; }
