# harbor-tool play: the embedded song or an image file, the time heard as m:ss, q or ESC to quit, the
# end of the song ending it; --loop, --from, and what it refuses.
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

# The song ends by itself: a 3.7 s song (its last step at frame 161791) with half a second of tail,
# heard after the ring's 0.37 s, with no key pressed (the end of a piped input changes nothing).
python3 "$HARBOR_SOURCE_DIR/tests/tools/fixtures.py" "$scratch"
started=$(date +%s%N)
timeout 60 "$tool" play "$scratch/frame_example.img" --tail 0.5 </dev/null >"$scratch/out" 2>/dev/null ||
  fail "the song did not end by itself: status $?"
seconds=$((($(date +%s%N) - started) / 1000000000))
[ "$seconds" -ge 4 ] && [ "$seconds" -lt 30 ] || fail "the song played $seconds s instead of about 4.5 s"
grep -q "0:03" "$scratch/out" && ! grep -q "0:05" "$scratch/out" || fail "ended at $(cat -A "$scratch/out")"

# --loop starts it again: 0:01 shows twice in about 8.5 s; q ends it.
(sleep 8.5; printf q) | timeout 60 "$tool" play "$scratch/frame_example.img" --tail 0.2 --loop >"$scratch/out" 2>/dev/null ||
  fail "--loop: status $?"
[ "$(tr '\r' '\n' <"$scratch/out" | grep -c '^0:01$')" -ge 2 ] || fail "--loop did not start again: $(cat -A "$scratch/out")"

# From bar 2 (tick 512 at 128 ticks per beat, 371519 us per beat: 1.486 s) the time shown is the
# song's; nothing before it is shown.
timeout 60 "$tool" play "$scratch/frame_example.img" --from 2 --tail 0.2 </dev/null >"$scratch/out" 2>/dev/null ||
  fail "--from: status $?"
[ "$(tr '\r' '\n' <"$scratch/out" | sed -n 2p)" = "0:01" ] || fail "--from 2 shows $(cat -A "$scratch/out")"
for bad in "--from 0" "--from 3:9" "--solo x" "--tail -1" "--loop extra.img extra.img"; do
  status=0
  timeout 60 "$tool" play $bad </dev/null >/dev/null 2>"$scratch/err" || status=$?
  [ $status = 2 ] && [ "$(wc -l <"$scratch/err")" = 1 ] || fail "$bad: status $status, $(cat "$scratch/err")"
done

head -c 100 "$HARBOR_SOURCE_DIR/song/embedded_song.img" >"$scratch/short.img"
status=0
printf q | timeout 60 "$tool" play "$scratch/short.img" >/dev/null 2>"$scratch/err" || status=$?
[ $status = 2 ] || fail "truncated image: status $status"
[ "$(wc -l <"$scratch/err")" = 1 ] && grep -q "^harbor-tool: " "$scratch/err" || fail "truncated image: $(cat "$scratch/err")"
echo ok
