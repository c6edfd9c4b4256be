#!/usr/bin/env bash
# The 32-bit Windows programs cross-build with MinGW-w64 without a warning, and stand alone: they
# import only from the system's own libraries (no MinGW runtime beside them, and DirectSound is
# loaded at run time), and the player carries the embedded song (packed). Exit 77: skipped.
set -euo pipefail
: "${HARBOR_SOURCE_DIR:?}" "${HARBOR_BINARY_DIR:?}"

out="$HARBOR_BINARY_DIR/windows"
log="$HARBOR_BINARY_DIR/windows-build.log"
# Programs of an earlier run must not stand in for a build that is skipped.
skip() {
  rm -f "$out/harbor.exe" "$out/harbor-tool.exe" "$out/harbor_render_hash_compact.exe"
  echo "windows build: skipped ($1)"
  exit 77
}

if ! command -v i686-w64-mingw32-g++-win32 >/dev/null || ! command -v i686-w64-mingw32-objdump >/dev/null ||
  ! command -v i686-w64-mingw32-strip >/dev/null; then
  skip "no MinGW-w64 cross compiler; Debian package g++-mingw-w64-i686-win32"
fi
if grep -q '^HARBOR_SANITIZE:BOOL=ON' "$HARBOR_BINARY_DIR/CMakeCache.txt" 2>/dev/null; then
  skip "in the sanitizer build: the Release suite builds the same programs"
fi

fail() {
  rm -f "$out/harbor.exe" "$out/harbor-tool.exe" "$out/harbor_render_hash_compact.exe"
  echo "FAIL: $*" >&2
  exit 1
}

if ! make -C "$HARBOR_SOURCE_DIR" windows WINDOWS="$out" JOBS=2 >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  fail "make windows failed (log: $log)"
fi
# The player's engine alone, for windows_wine_test to compare its render with the native one's.
if ! cmake --build "$out" -j 2 --target harbor_render_hash_compact >>"$log" 2>&1; then
  tail -n 40 "$log" >&2
  fail "the compact engine's render check did not build (log: $log)"
fi
if grep -q 'warning:' "$log"; then
  grep 'warning:' "$log" | head -n 20 >&2
  fail "the Windows build has warnings (log: $log)"
fi

# The AVX2 kernels run only where the processor has AVX2: their objects may define no function the
# linker could keep for other callers too (a COMDAT one, apart from the lane helpers that only these
# files use), hold no fused multiply-add (it rounds once where the portable forms round twice), and
# must leave the upper register halves clear on return (vzeroupper), or the SSE2 code after them pays.
kernels=$(find "$out" -path '*kernels/avx2/*.obj')
[ -n "$kernels" ] || fail "the 32-bit build has no AVX2 kernels"
for object in $kernels; do
  code=$(i686-w64-mingw32-objdump -d --no-show-raw-insn "$object")
  shared=$(i686-w64-mingw32-objdump -h "$object" | sed -n 's/.*CODE.*(COMDAT \([^ ]*\) .*/\1/p' |
    i686-w64-mingw32-c++filt | grep -v '^lanes8::' || true)
  [ -z "$shared" ] || fail "$object defines shared functions: $shared"
  ! grep -qE '\svf(n)?m(add|sub|addsub|subadd)[0-9]' <<<"$code" || fail "$object has fused multiply-adds"
  if grep -q '%ymm' <<<"$code" && ! grep -q vzeroupper <<<"$code"; then fail "$object returns without vzeroupper"; fi
done

for exe in harbor.exe harbor-tool.exe; do
  [ -f "$out/$exe" ] || fail "$exe was not built"
  i686-w64-mingw32-objdump -f "$out/$exe" | grep -q 'file format pei-i386' || fail "$exe is not a 32-bit x86 program"
  imports=$(i686-w64-mingw32-objdump -p "$out/$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  [ -n "$imports" ] || fail "$exe: no import table found"
  for dll in $imports; do
    case "$dll" in
      kernel32.dll | user32.dll | msvcrt.dll) ;;
      *) fail "$exe imports $dll; it must run with the system's own libraries alone" ;;
    esac
  done
done

# The player ships under a size limit as its users count it: stripped, and compressed.
limit=131072
compressed_limit=65536
i686-w64-mingw32-strip -o "$out/harbor.stripped.exe" "$out/harbor.exe" || fail "harbor.exe does not strip"
size=$(wc -c <"$out/harbor.stripped.exe")
compressed=$(gzip -9c "$out/harbor.stripped.exe" | wc -c)
rm -f "$out/harbor.stripped.exe"
[ "$size" -le "$limit" ] || fail "harbor.exe is $size bytes stripped, over the $limit-byte limit"
[ "$compressed" -le "$compressed_limit" ] ||
  fail "harbor.exe is $compressed bytes compressed (gzip -9), over the $compressed_limit-byte limit"

# The player finds the sound device's library by name when it starts.
grep -aq 'dsound.dll' "$out/harbor.exe" || fail "harbor.exe does not name dsound.dll"
grep -aq 'DirectSoundCreate' "$out/harbor.exe" || fail "harbor.exe does not look up DirectSoundCreate"
# The song travels packed; the bytes are those the build generated.
python3 - "$out/generated/embedded_song_packed.cc" "$out/harbor.exe" <<'PY' || fail "harbor.exe does not hold the packed embedded song"
import re, sys
source = open(sys.argv[1]).read()
array = source[source.index("[] = {"):source.index("};")]
packed = bytes(int(b, 16) for b in re.findall(r"0x([0-9a-fA-F]+)", array))
sys.exit(0 if len(packed) > 1000 and packed in open(sys.argv[2], "rb").read() else 1)
PY
echo "windows build: harbor.exe ($size bytes stripped, $compressed compressed) and harbor-tool.exe in $out"
