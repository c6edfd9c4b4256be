# The player on ALSA through the system's libasound: with the null PCM as the default device (this
# test's own ALSA configuration) it plays with no notice; where no PCM opens it falls back to the
# silent clock device and says so in one line on stderr, stdout unchanged.
set -euo pipefail
: "${HARBOR_BINARY_DIR:?}"
player="$HARBOR_BINARY_DIR/harbor"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

header=$'vornik/tulvo+brimlet\n9 lamps under a quiet harbor\n\n\npress ESC to quit\n'
printf 'pcm.!default {\n  type null\n}\n' >"$scratch/asound.conf"
export ALSA_CONFIG_PATH="$scratch/asound.conf"
unset HARBOR_AUDIO HARBOR_AUDIO_DEVICE

# Runs the player for about 3 s, then ESC on its input.
run_player() {
  (sleep 3; printf '\033') | timeout 60 env "$@" "$player" >"$scratch/out" 2>"$scratch/err"
}

spinner_pairs() {
  python3 - "$scratch/out" "$header" <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
header = sys.argv[2].encode()
if not data.startswith(header) or not re.fullmatch(rb'([|/\\-]\r)+', data[len(header):]):
    sys.exit('unexpected output %r' % data[:120])
PY
}

run_player || fail "on the null PCM: status $?"
[ ! -s "$scratch/err" ] || fail "on the null PCM stderr says: $(cat "$scratch/err")"
spinner_pairs || fail "on the null PCM"
echo "null PCM ok"

run_player HARBOR_AUDIO_DEVICE=harbor_no_such_pcm || fail "without a PCM: status $?"
[ "$(wc -l <"$scratch/err")" = 1 ] && grep -q "no audio device" "$scratch/err" ||
  fail "without a PCM stderr should hold one notice: $(cat "$scratch/err")"
spinner_pairs || fail "without a PCM"
echo "fallback ok"
