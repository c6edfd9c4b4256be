#!/usr/bin/env bash
# Every image the tool tests use, and the embedded song (as a file and as the default), comes back
# byte for byte through harbor-tool decompile and harbor-tool compile.
source "$HARBOR_SOURCE_DIR/tests/tools/common.sh"

for image in "${FIXTURES[@]}" "$HARBOR_SOURCE_DIR/song/embedded_song.img"; do
  name=$(basename "$image" .img)
  expect_status 0 "$TOOL" decompile "$image" -o "$WORK/$name.song"
  expect_status 0 "$TOOL" compile "$WORK/$name.song" -o "$WORK/$name.again.img"
  cmp -s "$image" "$WORK/$name.again.img" || fail "$name changes through decompile and compile"
done
# Without IMAGE, the embedded song.
expect_status 0 "$TOOL" decompile -o "$WORK/embedded.song"
expect_status 0 "$TOOL" compile "$WORK/embedded.song" -o "$WORK/embedded.again.img"
cmp -s "$HARBOR_SOURCE_DIR/song/embedded_song.img" "$WORK/embedded.again.img" || fail "decompile without IMAGE"
echo "decompile fixtures: ok"
