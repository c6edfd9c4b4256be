#!/usr/bin/env bash
# The eight- and sixteen-lane kernels are compiled for AVX2 and AVX-512 and run only where the processor
# has them. A shared inline function used in such a file would be emitted there in the wide form, and
# the linker may keep that copy for every caller, also on a processor without it. So these objects may
# define no shared (weak or unique) function, apart from the lane helpers that only such files use
# (lanes8::, lanes16::). Shared data is harmless, since no caller runs wide instructions through it: a
# class's constexpr tables (unique objects in sanitized builds) and the DW.ref.* address of the
# runtime's exception personality routine, which builds with cleanups refer to.
# Nor may they hold a fused multiply-add: it rounds once where the portable forms round twice, so the
# bits would differ.
set -euo pipefail
: "${HARBOR_BINARY_DIR:?}"
objects=$(find "$HARBOR_BINARY_DIR" \( -path '*kernels/avx2/*.o' -o -path '*kernels/avx512/*.o' \) 2>/dev/null)
[ -n "$objects" ] || { echo "no AVX2 or AVX-512 kernels in this build"; exit 77; }
command -v readelf >/dev/null && command -v c++filt >/dev/null && command -v objdump >/dev/null ||
  { echo "readelf, c++filt and objdump are needed"; exit 77; }
bad=0
for object in $objects; do
  # readelf -sW: Num Value Size Type Bind Vis Ndx Name
  shared=$(readelf -sW "$object" | awk '$4 == "FUNC" && ($5 == "WEAK" || $5 == "UNIQUE") && $7 != "UND" { print $8 }' |
    c++filt | grep -v -e '^lanes8::' -e '^lanes16::' || true)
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
