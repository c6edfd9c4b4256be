#!/usr/bin/env bash
# The library as its users get it: installed to a prefix, found by find_package(harbor) and by
# pkg-config, the examples built against it in C. render_wav gives the samples harbor-tool render
# gives; play_loop gives them too until the note it sends of its own, and differs from there.
set -eu
fail() { echo "FAIL: $*" >&2; exit 1; }
if grep -q '^HARBOR_SANITIZE:BOOL=ON' "$HARBOR_BINARY_DIR/CMakeCache.txt"; then
  echo "skipped: a sanitizer build's library needs the sanitizer runtime in every host"
  exit 77
fi
command -v cc >/dev/null || { echo "skipped: no C compiler"; exit 77; }
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
TOOL="$HARBOR_BINARY_DIR/harbor-tool"
SONG="$HARBOR_SOURCE_DIR/song/embedded_song.img"

cmake --install "$HARBOR_BINARY_DIR" --prefix "$WORK/prefix" >"$WORK/install.log" || fail "install: $(cat "$WORK/install.log")"
[ -f "$WORK/prefix/include/harbor.h" ] || fail "harbor.h not installed"
cmake -S "$HARBOR_SOURCE_DIR/examples" -B "$WORK/examples" -DCMAKE_PREFIX_PATH="$WORK/prefix" \
  -DCMAKE_BUILD_TYPE=Release >"$WORK/configure.log" 2>&1 || fail "configure: $(cat "$WORK/configure.log")"
cmake --build "$WORK/examples" >"$WORK/build.log" 2>&1 || fail "build: $(cat "$WORK/build.log")"

# A whole render against harbor-tool's: the same frames, the same 16-bit samples.
"$WORK/examples/render_wav" "$SONG" "$WORK/example.wav" 1 || fail "render_wav exits $?"
frames=$(( ($(stat -c %s "$WORK/example.wav") - 44) / 4 ))
"$TOOL" render --seed 1 --frames "$frames" -o "$WORK/tool.wav" "$SONG" 2>/dev/null || fail "harbor-tool render"
cmp <(tail -c $((frames * 4)) "$WORK/example.wav") <(tail -c $((frames * 4)) "$WORK/tool.wav") ||
  fail "render_wav differs from harbor-tool render"

# The host loop: equal to the plain render up to the block in which its note starts, then not.
"$WORK/examples/play_loop" "$SONG" 2 >"$WORK/loop.raw" || fail "play_loop exits $?"
[ "$(stat -c %s "$WORK/loop.raw")" -eq $((88200 * 4)) ] || fail "play_loop wrote $(stat -c %s "$WORK/loop.raw") bytes"
before=$((22016 * 4))  # 43 blocks of 512 frames
cmp -n "$before" "$WORK/loop.raw" <(tail -c $((frames * 4)) "$WORK/tool.wav") || fail "play_loop differs before its note"
! cmp -s <(head -c $((88200 * 4)) "$WORK/loop.raw") <(tail -c $((frames * 4)) "$WORK/tool.wav" | head -c $((88200 * 4))) ||
  fail "the note play_loop sends is not heard"

# A damaged image: the validator's message, status 2.
python3 -c "
import sys; d = bytearray(open(sys.argv[1], 'rb').read()); d[0:4] = bytes(4); open(sys.argv[2], 'wb').write(d)" \
  "$SONG" "$WORK/bad.img"
set +e
"$WORK/examples/render_wav" "$WORK/bad.img" "$WORK/bad.wav" 2>"$WORK/err"
status=$?
set -e
[ $status -eq 2 ] || fail "a damaged image exits $status"
grep -qx "$WORK/bad.img: byte 0: ticksPerBeat is 0" "$WORK/err" || fail "damaged image message: $(cat "$WORK/err")"

# pkg-config, from the installed tree wherever it lies.
if command -v pkg-config >/dev/null; then
  mv "$WORK/prefix" "$WORK/moved"
  pc_dir=$(dirname "$(find "$WORK/moved" -name harbor.pc)")
  flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs harbor)
  cc -o "$WORK/pc_render" "$HARBOR_SOURCE_DIR/examples/render_wav.c" "$HARBOR_SOURCE_DIR/examples/song_file.c" $flags ||
    fail "cc with pkg-config flags: $flags"
  LD_LIBRARY_PATH="$(PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=libdir harbor)" \
    "$WORK/pc_render" "$SONG" "$WORK/pc.wav" 1 || fail "the pkg-config build exits $?"
  cmp -s "$WORK/pc.wav" "$WORK/example.wav" || fail "the pkg-config build renders differently"
fi
echo "installed library: ok"
