#!/usr/bin/env bash
# Every kernel level makes the same sound: the first minute of the embedded song through the whole
# engine on each level this processor has (HARBOR_KERNELS caps the choice at the one named, so a level
# above what is here runs the widest there is). The lane tests check each kernel alone; this catches a
# level that picks a kernel or groups voices differently. Exit 77: skipped.
set -euo pipefail
: "${HARBOR_BINARY_DIR:?}"
render="$HARBOR_BINARY_DIR/harbor_render_hash"
[ -x "$render" ] || { echo "harbor_render_hash is not built in this configuration"; exit 77; }
reference=$(HARBOR_KERNELS=portable "$render" 60)
echo "portable $reference"
for level in sse2 avx2 avx512; do
  hash=$(HARBOR_KERNELS=$level "$render" 60)
  echo "$level $hash"
  [ -n "$hash" ] && [ "$hash" = "$reference" ] || { echo "FAIL: $level differs from the portable kernels" >&2; exit 1; }
done
