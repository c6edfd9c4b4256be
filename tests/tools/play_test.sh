# harbor-tool play: the embedded song or an image file, the time heard as m:ss, q or ESC to quit.
set -euo pipefail
: "${HARBOR_BINARY_DIR:?}" "${HARBOR_SOURCE_DIR:?}"
tool="$HARBOR_BINARY_DIR/harbor-tool"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HARBOR_AUDIO=null

"$tool" play --help >"$scratch/help" || fail "--help: status $?"
grep -q "usage: harbor-tool play" "$scratch/help" && grep -q "Example:" "$scratch/help" || fail "--help text"

status=0
"$tool" play --loud 2>"$scratch/err" || status=$?
[ $status = 2 ] || fail "unknown option: status $status"

# About 2.6 s of playing is about 2.2 s heard (the ring's 0.37 s come first): 0:01 and 0:02 shown.
(sleep 2.6; printf q) | timeout 60 "$tool" play >"$scratch/out" 2>"$scratch/err" || fail "embedded: status $?"
grep -q "0:01" "$scratch/out" || fail "embedded: no 0:01 in $(cat -A "$scratch/out")"
grep -q "no audio device" "$scratch/err" || fail "embedded: no notice on stderr"

(sleep 1.5; printf '\033') | timeout 60 "$tool" play "$HARBOR_SOURCE_DIR/song/embedded_song.img" >"$scratch/out" 2>/dev/null ||
  fail "image file: status $?"
grep -q "0:0" "$scratch/out" || fail "image file: $(cat -A "$scratch/out")"

head -c 100 "$HARBOR_SOURCE_DIR/song/embedded_song.img" >"$scratch/short.img"
status=0
printf q | timeout 60 "$tool" play "$scratch/short.img" >/dev/null 2>"$scratch/err" || status=$?
[ $status = 2 ] || fail "truncated image: status $status"
[ "$(wc -l <"$scratch/err")" = 1 ] && grep -q "^harbor-tool: " "$scratch/err" || fail "truncated image: $(cat "$scratch/err")"
echo ok
