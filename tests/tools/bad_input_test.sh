#!/usr/bin/env bash
# Bad input and bad usage: exit status 2, one line on stderr naming the file, nothing on stdout.
source "$HARBOR_SOURCE_DIR/tests/tools/common.sh"

one_error_line() {
  [ ! -s "$WORK/out" ] || fail "stdout not empty: $*"
  [ "$(wc -l <"$WORK/err")" = 1 ] || fail "not one line on stderr for $*: $(cat "$WORK/err")"
}

for command in midi info "render -o $WORK/x.wav"; do
  expect_status 2 "$TOOL" $command "$WORK/missing.img"
  one_error_line "$command missing file"
  grep -q "^harbor-tool: $WORK/missing.img: cannot read" "$WORK/err" || fail "missing file message: $(cat "$WORK/err")"
done

# A valid image cut at every offset is rejected by midi; info and render at a few.
image="$WORK/frame_example.img"
size=$(file_size "$image")
for ((cut = 0; cut < size; cut++)); do
  head -c "$cut" "$image" >"$WORK/cut.img"
  expect_status 2 "$TOOL" midi "$WORK/cut.img"
  one_error_line "cut at $cut"
  grep -Eq "^harbor-tool: $WORK/cut.img: byte [0-9]+: " "$WORK/err" || fail "cut at $cut: $(cat "$WORK/err")"
done
for cut in 0 11 22 100 $((size - 1)); do
  head -c "$cut" "$image" >"$WORK/cut.img"
  expect_status 2 "$TOOL" info "$WORK/cut.img"
  one_error_line "info cut at $cut"
  expect_status 2 "$TOOL" render "$WORK/cut.img" -o "$WORK/cut.wav"
  one_error_line "render cut at $cut"
done

# The message names the rule and the byte: globalsSize of the frame example stands after its
# 22-byte header and TempoMap, 80 bytes of channel 0 and 15 empty channels.
python3 - "$image" "$WORK/globals.img" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
offset = 12 + 10 + (4 + 5 * 4 + 4 + 4 + 7 * 4) + 15 * 4
assert data[offset:offset + 4] == (22).to_bytes(4, 'little')
data[offset:offset + 4] = (16385).to_bytes(4, 'little')
open(sys.argv[2], 'wb').write(data)
PY
expect_status 2 "$TOOL" midi "$WORK/globals.img"
one_error_line "globalsSize"
grep -qx "harbor-tool: $WORK/globals.img: byte 142: globalsSize 16385 is above 16384" "$WORK/err" ||
  fail "globalsSize message: $(cat "$WORK/err")"

# Parameter bytes that would make the render go non-finite are refused with the byte and the
# parameter: the master low cut (GlobalParams byte 11, here at 146 + 11) at 255, program 0's pan
# (its Patch at 172 plus the offset table's entry 0) at 200.
python3 - "$image" "$WORK" <<'PY'
import sys
data = bytes(open(sys.argv[1], 'rb').read())
assert data[142:146] == (22).to_bytes(4, 'little')
lowcut = bytearray(data); lowcut[146 + 11] = 255
open(sys.argv[2] + '/lowcut.img', 'wb').write(lowcut)
patch = 172 + int.from_bytes(data[172:176], 'little')
pan = bytearray(data); pan[patch] = 200
open(sys.argv[2] + '/pan.img', 'wb').write(pan)
open(sys.argv[2] + '/pan.offset', 'w').write(str(patch))
PY
for command in midi info "render -o $WORK/x.wav"; do
  expect_status 2 "$TOOL" $command "$WORK/lowcut.img"
  one_error_line "$command low cut 255"
  grep -qx "harbor-tool: $WORK/lowcut.img: byte 157: GlobalParams byte 11 (master.low_cut) is 255, above 127" \
    "$WORK/err" || fail "low cut message: $(cat "$WORK/err")"
  expect_status 2 "$TOOL" $command "$WORK/pan.img"
  one_error_line "$command pan 200"
  grep -qx "harbor-tool: $WORK/pan.img: byte $(cat "$WORK/pan.offset"): program 0: Patch byte 0 (pan) is 200, above 127" \
    "$WORK/err" || fail "pan message: $(cat "$WORK/err")"
done
[ ! -e "$WORK/x.wav" ] || fail "render wrote a file for a refused image"

# A file of the other kind is told apart by its first bytes, with the command that turns it into
# the kind wanted.
source_file="$HARBOR_SOURCE_DIR/songs/harbor/harbor.song"
for command in midi info play "decompile -o $WORK/x.song" "render -o $WORK/x.wav"; do
  expect_status 2 "$TOOL" $command "$source_file"
  one_error_line "$command given a source"
  grep -qx "harbor-tool: $source_file: this is a song source, not an image; compile it first: harbor-tool compile $source_file -o IMAGE" \
    "$WORK/err" || fail "$command given a source: $(cat "$WORK/err")"
done
expect_status 2 "$TOOL" compile "$image" -o "$WORK/x.img"
one_error_line "compile given an image"
grep -qx "harbor-tool: $image: this is a song image, not a source; harbor-tool decompile $image -o SOURCE writes it as one" \
  "$WORK/err" || fail "compile given an image: $(cat "$WORK/err")"
[ ! -e "$WORK/x.img" ] || fail "compile wrote an image for an image"

# Images and WAV data are not written to a terminal; the same command into a pipe writes them.
on_terminal() {
  python3 - "$@" <<'PY'
import os, pty, subprocess, sys
master, slave = pty.openpty()
result = subprocess.run(sys.argv[1:], stdout=slave, stderr=subprocess.PIPE)
os.close(slave)
sys.stderr.write(result.stderr.decode())
sys.exit(result.returncode)
PY
}
for command in "render --frames 10 -o -" "compile $WORK/tiny.song -o -"; do
  printf 'patch p\nend\nprogram 0 = p\nchannel 0\n  program=p c3\nend\n' >"$WORK/tiny.song"
  status=0
  on_terminal "$TOOL" $command 2>"$WORK/err" || status=$?
  [ "$status" = 2 ] || fail "$command to a terminal: status $status"
  grep -q "^harbor-tool: not writing .* to a terminal; redirect standard output or give -o FILE$" "$WORK/err" ||
    fail "$command to a terminal: $(cat "$WORK/err")"
  expect_status 0 "$TOOL" $command
  [ -s "$WORK/out" ] || fail "$command into a pipe wrote nothing"
done

# Bad usage.
expect_status 2 "$TOOL" midi --chunk 0
expect_status 2 "$TOOL" midi --chunk
expect_status 2 "$TOOL" midi --chunk 12x
expect_status 2 "$TOOL" midi --frobnicate
expect_status 2 "$TOOL" midi "$image" "$image"
expect_status 2 "$TOOL" render --frames 10
expect_status 2 "$TOOL" render -o "$WORK/x.wav" --frames 10 --seconds 1
expect_status 2 "$TOOL" render -o "$WORK/x.wav" --format mp3
expect_status 2 "$TOOL" render -o "$WORK/x.wav" --seconds -1
expect_status 2 "$TOOL" render -o "$WORK/x.wav" --seed 4294967296
expect_status 2 "$TOOL" info --verbose
expect_status 2 "$TOOL"
expect_status 2 "$TOOL" no-such-subcommand
expect_status 1 "$TOOL" render -o "$WORK/no/such/dir/x.wav" --frames 10

echo "bad input: ok"
