#!/usr/bin/env bash
# The eight-lane kernels are compiled for AVX2 and run only where the processor has it. A shared
# inline function used in such a file would be emitted there in an AVX2 form, and the linker may keep
# that copy for every caller, also on a processor without AVX2. So the AVX2 objects may define no
# shared (weak) symbol, apart from the eight-lane helpers that only AVX2 files use. DW.ref.* entries
# are data (the address of the runtime's exception personality routine, which builds with cleanups
# refer to), not code, so no caller can end up running AVX2 instructions through them.
set -euo pipefail
: "${HARBOR_BINARY_DIR:?}"
objects=$(find "$HARBOR_BINARY_DIR" -path '*kernels/avx2/*.o' 2>/dev/null)
[ -n "$objects" ] || { echo "no AVX2 kernels in this build"; exit 77; }
command -v nm >/dev/null || { echo "nm is needed"; exit 77; }
bad=0
for object in $objects; do
  shared=$(nm -C "$object" | awk '$2 == "W" || $2 == "V" || $2 == "u"' | grep -v -e ' lanes8::' -e ' DW\.ref\.' || true)
  if [ -n "$shared" ]; then
    echo "FAIL: $object defines shared symbols:" >&2
    echo "$shared" >&2
    bad=1
  fi
done
exit $bad
