#!/usr/bin/env bash
# export-c writes an image as a C header: a C program that includes it holds the image's exact bytes.
source "$HARBOR_SOURCE_DIR/tests/tools/common.sh"
command -v cc >/dev/null || { echo "skipped: no C compiler"; exit 77; }

write_back() {  # HEADER NAME: compiles a program that writes the array NAME to stdout, runs it
  printf '#include <stdio.h>\n#include "%s"\nint main(void) { return fwrite(%s, 1, %s_size, stdout) != %s_size; }\n' \
    "$1" "$2" "$2" "$2" >"$WORK/write_back.c"
  cc -std=c99 -Wall -Wextra -Werror -o "$WORK/write_back" "$WORK/write_back.c" || fail "the header of $2 does not compile"
  "$WORK/write_back"
}

# The embedded song by default, named after the header; a file with --name.
expect_status 0 "$TOOL" export-c -o "$WORK/my-song.h"
write_back "$WORK/my-song.h" my_song >"$WORK/back.img"
cmp -s "$WORK/back.img" "$HARBOR_SOURCE_DIR/song/embedded_song.img" || fail "the embedded song's bytes differ"
for image in "${FIXTURES[@]}"; do
  expect_status 0 "$TOOL" export-c "$image" -o "$WORK/fixture.h" --name tune
  write_back "$WORK/fixture.h" tune >"$WORK/back.img"
  cmp -s "$WORK/back.img" "$image" || fail "$image: bytes differ"
done
expect_status 0 "$TOOL" export-c "${FIXTURES[0]}" -o - --name tune
cmp -s "$WORK/out" "$WORK/fixture.h" && fail "stdout holds the last fixture, not the first"
"$TOOL" export-c "${FIXTURES[0]}" -o "$WORK/first.h" --name tune
cmp -s "$WORK/out" "$WORK/first.h" || fail "-o - differs from the file"

# Bad input and usage: status 2, one line, nothing written.
printf 'not an image' >"$WORK/bad.img"
expect_status 2 "$TOOL" export-c "$WORK/bad.img" -o "$WORK/bad.h"
[ ! -e "$WORK/bad.h" ] || fail "a header was written for a bad image"
grep -q "^harbor-tool: $WORK/bad.img: byte [0-9]*: " "$WORK/err" || fail "bad image message: $(cat "$WORK/err")"
expect_status 2 "$TOOL" export-c "${FIXTURES[0]}"
expect_status 2 "$TOOL" export-c "${FIXTURES[0]}" -o "$WORK/x.h" --name 9lives
expect_status 2 "$TOOL" export-c "${FIXTURES[0]}" -o "$WORK/x.h" --name "a-b"
expect_status 2 "$TOOL" export-c "${FIXTURES[0]}" -o
expect_status 2 "$TOOL" export-c "${FIXTURES[0]}" "${FIXTURES[1]}" -o "$WORK/x.h"
expect_status 1 "$TOOL" export-c "${FIXTURES[0]}" -o "$WORK/no/such/folder/x.h"
echo "export-c: ok"
