#!/usr/bin/env bash
# The eight- and sixteen-lane kernels are compiled for AVX2 and AVX-512 and run only where the processor
# has them. A shared inline function used in such a file would be emitted there in the wide form, and
# the linker may keep that copy for every caller, also on a processor without it. So these objects may
# define no shared (weak) symbol, apart from the lane helpers that only such files use (lanes8::,
# lanes16::). DW.ref.* entries are data (the address of the runtime's exception personality routine,
# which builds with cleanups refer to), not code, so no caller can end up running wide instructions
# through them.
# Nor may they hold a fused multiply-add: it rounds once where the portable forms round twice, so the
# bits would differ.
set -euo pipefail
: "${HARBOR_BINARY_DIR:?}"
objects=$(find "$HARBOR_BINARY_DIR" \( -path '*kernels/avx2/*.o' -o -path '*kernels/avx512/*.o' \) 2>/dev/null)
[ -n "$objects" ] || { echo "no AVX2 or AVX-512 kernels in this build"; exit 77; }
command -v nm >/dev/null && command -v objdump >/dev/null || { echo "nm and objdump are needed"; exit 77; }
bad=0
for object in $objects; do
  shared=$(nm -C "$object" | awk '$2 == "W" || $2 == "V" || $2 == "u"' | grep -v -e ' lanes8::' -e ' lanes16::' -e ' DW\.ref\.' || true)
  if [ -n "$shared" ]; then
    echo "FAIL: $object defines shared symbols:" >&2
    echo "$shared" >&2
    bad=1
  fi
  fused=$(objdump -d --no-show-raw-insn "$object" | grep -E -m 5 '\svf(n)?m(add|sub|addsub|subadd)[0-9]' || true)
  if [ -n "$fused" ]; then
    echo "FAIL: $object has fused multiply-adds:" >&2
    echo "$fused" >&2
    bad=1
  fi
done
exit $bad
