#!/usr/bin/env bash
# harbor-tool import and export-midi on files written and read by midicsv, a tool other than ours: the
# import plays the file's note-ons at their times and velocities, export then import gives the same
# song back, midicsv reads what export writes, and damaged files are refused with one line.
set -euo pipefail
tool="$HARBOR_BINARY_DIR/harbor-tool"
helper="$HARBOR_SOURCE_DIR/tests/tools/midi_files.py"
if ! command -v csvmidi >/dev/null || ! command -v midicsv >/dev/null; then
  echo "midicsv is not installed (Debian package midicsv): skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

python3 "$helper" piece "$work/piece.csv"
csvmidi "$work/piece.csv" "$work/piece.mid"

# The import compiles as it stands and plays every note-on of the file where the tempo map puts it.
"$tool" import "$work/piece.mid" -o "$work/piece.song" 2>"$work/err" || fail "import: $(cat "$work/err")"
grep -q "notes on 7 channels" "$work/err" || fail "unexpected summary: $(cat "$work/err")"
"$tool" compile "$work/piece.song" -o "$work/piece.img" || fail "the imported song does not compile"
"$tool" midi "$work/piece.img" >"$work/piece.listing"
python3 "$helper" onsets "$work/piece.csv" "$work/piece.listing"
grep -q "^program 73 = winds.flute" "$work/piece.song" || fail "no program line for the flute"
grep -q "^channel 9 kick" "$work/piece.song" || fail "the drums are not split"

# Export, then import again: the same song. midicsv reads the export and finds the file's note-ons.
"$tool" import "$work/piece.mid" -o "$work/plain.song" --drums none 2>/dev/null
"$tool" compile "$work/plain.song" -o "$work/plain.img"
"$tool" export-midi "$work/plain.img" -o "$work/export.mid"
midicsv "$work/export.mid" "$work/export.csv" || fail "midicsv cannot read the export"
python3 "$helper" same-onsets "$work/piece.csv" "$work/export.csv"
"$tool" import "$work/export.mid" -o "$work/again.song" --drums none 2>/dev/null
"$tool" compile "$work/again.song" -o "$work/again.img"
cmp -s <("$tool" midi "$work/plain.img") <("$tool" midi "$work/again.img") || fail "export then import changes the song"

# The embedded song: midicsv reads every note-on the song plays.
"$tool" export-midi -o "$work/embedded.mid"
midicsv "$work/embedded.mid" "$work/embedded.csv" || fail "midicsv cannot read the embedded song's export"
played=$(python3 -c "import sys; sys.path.insert(0, '$(dirname "$helper")'); import midi_files as m; print(len(m.read_listing(sys.argv[1])))" \
  <("$tool" midi))
written=$(awk -F', ' '$3 == "Note_on_c" && $6 > 0' "$work/embedded.csv" | wc -l)
[ "$played" -eq "$written" ] || fail "the embedded song plays $played note-ons, its export holds $written"

# The example of docs/midi-import.md: its listing imports to the source lines and warnings it shows.
python3 - "$HARBOR_SOURCE_DIR/docs/midi-import.md" "$work" <<'PY'
import re, sys
text = open(sys.argv[1]).read().split("### Example", 1)[1]
blocks = re.findall(r"```\n(.*?)```", text, re.S)
open(sys.argv[2] + "/ex.csv", "w").write(blocks[0])
open(sys.argv[2] + "/ex.warnings", "w").write(blocks[1])
open(sys.argv[2] + "/ex.lines", "w").write("".join(l + "\n" for l in blocks[2].splitlines() if l != "..."))
PY
csvmidi "$work/ex.csv" "$work/ex.mid"
(cd "$work" && "$tool" import ex.mid -o ex.song 2>ex.err)
while IFS= read -r line; do
  grep -qxF -- "$line" "$work/ex.song" || fail "docs/midi-import.md shows a line the import does not write: $line"
done <"$work/ex.lines"
diff <(grep -v "notes on" "$work/ex.warnings") <(grep -v "notes on" "$work/ex.err") >&2 || fail "the example's warnings differ"

# Damaged files: status 2, one line naming the file and the byte, nothing written.
size=$(stat -c %s "$work/piece.mid")
head -c $((size / 2)) "$work/piece.mid" >"$work/cut.mid"
printf 'MThd\0\0\0\6\0\1\0\2\0\140MTrk\0\0\0\4\0\377\57\0' >"$work/lying.mid"
printf 'GIF89a\1\0\1\0\200\0\0MThd' >"$work/garbage.mid"
python3 -c "import sys; b = bytearray(open(sys.argv[1], 'rb').read()); b[18:22] = b'\x7f\xff\xff\xff'; open(sys.argv[2], 'wb').write(b)" \
  "$work/piece.mid" "$work/long.mid"
for bad in cut lying garbage long; do
  status=0
  "$tool" import "$work/$bad.mid" -o "$work/$bad.song" 2>"$work/err" || status=$?
  [ "$status" -eq 2 ] || fail "$bad.mid: exit status $status, not 2"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$bad.mid: more than one line: $(cat "$work/err")"
  grep -qE "^harbor-tool: $work/$bad.mid: byte [0-9]+: " "$work/err" || fail "$bad.mid: $(cat "$work/err")"
  [ ! -e "$work/$bad.song" ] || fail "$bad.mid: a source was written"
done
grep -q "chunk length 2147483647 runs past the end" "$work/err" || fail "long.mid: $(cat "$work/err")"
echo ok
