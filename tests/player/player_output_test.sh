# What the player writes to a file: the banner, the prompt, then only pairs of one spinner character
# and a carriage return, the spinner turning clockwise a quarter every 250 ms of time heard.
source "$(dirname "$0")/terminal.sh"

header=$'vornik/tulvo+brimlet\n9 lamps under a quiet harbor\n\n\npress ESC to quit\n'

# Checks the file: header, then pairs; prints the number of spinner changes.
check_output() {
  python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
header = b'vornik/tulvo+brimlet\n9 lamps under a quiet harbor\n\n\npress ESC to quit\n'
if not data.startswith(header):
    sys.exit('output does not start with banner and prompt: %r' % data[:80])
rest = data[len(header):]
if len(rest) % 2:
    sys.exit('odd number of bytes after the prompt')
order = b'|/-\\'
previous = None
changes = 0
for i in range(0, len(rest), 2):
    char, ret = rest[i:i + 1], rest[i + 1:i + 2]
    if ret != b'\r' or char not in (b'|', b'/', b'-', b'\\'):
        sys.exit('not a spinner pair at byte %d: %r' % (len(header) + i, rest[i:i + 2]))
    index = order.index(char)
    if previous is not None:
        # Clockwise, one step at a time; two where a loaded machine held the loop past a step.
        step = (index - previous) % 4
        if step > 2:
            sys.exit('spinner went from %d to %d' % (previous, index))
        changes += step
    previous = index
print(changes)
PY
}

# Standard output to a file, the keyboard a terminal.
player_redirect=">$scratch/out 2>$scratch/stderr"
start_player HARBOR_AUDIO=null
wait_for_file "$scratch/out"
prompted=$(now_ms)
sleep 4.5
tmuxc send-keys Escape
sent=$(now_ms)
wait_for_file "$scratch/status"
[ "$(cat "$scratch/status")" = 0 ] || fail "exit status $(cat "$scratch/status")"
changes=$(check_output "$scratch/out") || fail "redirected output: $changes"
# The loop ran from the end of the pause to the ESC: a quarter turn per 250 ms of it. The bounds
# allow for a slow start and a slow key on a loaded machine.
looped=$((sent - prompted - 2000))
[ $((changes * 250)) -ge $((looped - 1000)) ] && [ $((changes * 250)) -le $((looped + 750)) ] ||
  fail "$changes spinner steps in about $looped ms, expected one per 250 ms"
expect_terminal_restored
echo "redirected ($changes steps in about $looped ms) ok"

# Standard input not a terminal: an ESC byte counts at the first test, so nothing follows the prompt.
printf '\033' | HARBOR_AUDIO=null timeout 60 "$player" >"$scratch/piped" 2>/dev/null || fail "piped ESC: status $?"
[ "$(cat "$scratch/piped"; echo .)" = "$header." ] || fail "piped ESC: $(cat -A "$scratch/piped")"
echo "ESC on a pipe ok"

# The sequence of an arrow key is no ESC; a later ESC is.
(printf '\033[A\033OB'; sleep 3.5; printf '\033') | HARBOR_AUDIO=null timeout 60 "$player" >"$scratch/arrow" 2>/dev/null ||
  fail "arrow then ESC: status $?"
changes=$(check_output "$scratch/arrow") || fail "arrow then ESC: $changes"
[ "$(wc -c <"$scratch/arrow")" -gt ${#header} ] || fail "the arrow key's sequence counted as ESC"
echo "arrow key on a pipe ok"

# End of input is ignored: the player goes on until told to end.
HARBOR_AUDIO=null "$player" </dev/null >"$scratch/eof" 2>/dev/null &
pid=$!
sleep 3
kill -0 $pid 2>/dev/null || fail "the player ended at the end of its input"
kill -TERM $pid
status=0
wait $pid || status=$?
[ $status = 0 ] || fail "SIGTERM with input at its end: status $status"
check_output "$scratch/eof" >/dev/null || fail "output with input at its end"
echo "end of input ok"
