#!/usr/bin/env bash
# Damaged images whose bytes make the engine's arithmetic diverge: no tool accepts one and reports
# success. Either the validator refuses the byte (exit 2, the byte named), or render fails with the
# first frame that is not finite (exit 1), never "peak inf" with exit 0.
source "$HARBOR_SOURCE_DIR/tests/tools/common.sh"

# The embedded song with one GlobalParams byte, or byte 0 of every Patch, set to a value.
damage() {  # damage globals|patches INDEX VALUE OUT
  python3 - "$HARBOR_SOURCE_DIR/song/embedded_song.img" "$@" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
word = lambda at: struct.unpack_from('<I', data, at)[0]
at = 12 + 10 * word(8)  # header, TempoMap
for channel in range(16):
    for lane, values in enumerate([2, 1, 2] + [1] * 7):
        count = word(at)
        at += 4 + count * (3 + values)
        if lane == 0 and count == 0:
            break  # a channel without notes is its note count alone
globals_at = at + 4
patches_at = globals_at + word(at) + 4
where, index, value = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
if where == 'globals':
    data[globals_at + index] = value
    print(globals_at + index)
else:
    table_bytes = word(patches_at)  # the first offset is the size of the offset table
    for entry in range(0, table_bytes, 4):
        data[patches_at + word(patches_at + entry) + index] = value
    print(patches_at + word(patches_at) + index)
open(sys.argv[5], 'wb').write(data)
PY
}

cases=(
  "globals 11 255 master low cut at 255"
  "patches 0 200 pan at 200"
)
for c in "${cases[@]}"; do
  read -r where index value what <<<"$c"
  offset=$(damage "$where" "$index" "$value" "$WORK/damaged.img")
  got=0
  "$TOOL" render "$WORK/damaged.img" -o "$WORK/damaged.wav" --seed 1 --seconds 4 >"$WORK/out" 2>"$WORK/err" || got=$?
  [ "$(wc -l <"$WORK/err")" = 1 ] || fail "$what: not one line on stderr: $(cat "$WORK/err")"
  case "$got" in
    1) grep -Eq '^harbor-tool: the render is not finite from frame [0-9]+ \([0-9.]+ s\) on$' "$WORK/err" ||
         fail "$what: $(cat "$WORK/err")" ;;
    2) grep -Eq "^harbor-tool: $WORK/damaged.img: byte [0-9]+: " "$WORK/err" || fail "$what: $(cat "$WORK/err")" ;;
    *) fail "$what: exit status $got: $(cat "$WORK/err")" ;;
  esac
done
