#!/usr/bin/env bash
# harbor-tool compile and decompile from the command line: exit statuses, messages, nothing written on
# errors, stdout output, and a round trip through files.
set -euo pipefail
tool="$HARBOR_BINARY_DIR/harbor-tool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for sub in compile decompile; do
  "$tool" $sub --help >"$work/help" || fail "$sub --help exits non-zero"
  grep -q "^usage: harbor-tool $sub" "$work/help" || fail "$sub --help has no usage line"
  grep -q "^Example: harbor-tool $sub" "$work/help" || fail "$sub --help has no example"
done

cat >"$work/song.song" <<'SONG'
patch p
end
program 0 = p
channel 0
  program=p c3 d3 e3
end
SONG
"$tool" compile "$work/song.song" -o "$work/song.img" || fail "a valid song does not compile"
"$tool" compile "$work/song.song" -o - >"$work/stdout.img" || fail "compile -o - fails"
cmp -s "$work/song.img" "$work/stdout.img" || fail "compile -o - differs from the file"
"$tool" decompile "$work/song.img" -o "$work/back.song" || fail "decompile fails"
"$tool" compile "$work/back.song" -o "$work/back.img" || fail "the decompiled source does not compile"
cmp -s "$work/song.img" "$work/back.img" || fail "the round trip changes the image"

# A mistake: status 2, one message with file, line and column, no image.
printf 'patch p\nend\nprogram 0 = p\nchannel 0\n  program=p c3 q4\nend\n' >"$work/bad.song"
set +e
"$tool" compile "$work/bad.song" -o "$work/bad.img" 2>"$work/err"
status=$?
set -e
[ "$status" -eq 2 ] || fail "a bad song exits $status, not 2"
[ ! -e "$work/bad.img" ] || fail "a bad song still wrote its image"
grep -q "^harbor-tool: $work/bad.song:5:16: \"q4\" is not a note" "$work/err" || fail "unexpected message: $(cat "$work/err")"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "more than one line of error"

expect_status() {
  local want=$1; shift
  set +e
  "$@" >/dev/null 2>"$work/err"
  local got=$?
  set -e
  [ "$got" -eq "$want" ] || fail "$* exits $got, not $want"
}
# A stored byte its unit cannot take: refused at its line, the byte named.
printf 'patch p\n  pan = byte 200\nend\nprogram 0 = p\nchannel 0\n  program=p c4\nend\n' >"$work/pan.song"
expect_status 2 "$tool" compile "$work/pan.song" -o "$work/pan.img"
[ ! -e "$work/pan.img" ] || fail "a pan of byte 200 still wrote its image"
grep -qx "harbor-tool: $work/pan.song:2:14: pan takes bytes 0..127; byte 200 is outside them" "$work/err" ||
  fail "pan = byte 200: $(cat "$work/err")"
expect_status 2 "$tool" compile
expect_status 2 "$tool" compile "$work/song.song"
expect_status 2 "$tool" compile "$work/song.song" -o "$work/x.img" --frobnicate
expect_status 2 "$tool" compile "$work/missing.song" -o "$work/x.img"
expect_status 1 "$tool" compile "$work/song.song" -o "$work/no/such/folder/x.img"
head -c 40 "$work/song.img" >"$work/short.img"
expect_status 2 "$tool" decompile "$work/short.img" -o "$work/short.song"
[ ! -e "$work/short.song" ] || fail "decompile of a broken image wrote a source"
grep -q "^harbor-tool: $work/short.img: " "$work/err" || fail "decompile message does not name the file"
expect_status 2 "$tool" decompile "$work/missing.img" -o "$work/x.song"
echo ok
