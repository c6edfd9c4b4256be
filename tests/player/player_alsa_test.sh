# The player on ALSA through the system's libasound: with the null PCM as the default device (this
# test's own ALSA configuration) it plays with no notice; where no PCM opens it falls back to the
# silent clock device and says so, and why, in one line on stderr, stdout unchanged. An unknown
# HARBOR_AUDIO is refused before anything shows.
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

# Each way to silence, and the reason its notice gives.
printf 'pcm.!default {\n  type hw\n  card 31\n}\n' >"$scratch/nocard.conf"
while IFS='|' read -r setting reason; do
  # shellcheck disable=SC2086
  run_player $setting || fail "$setting: status $?"
  [ "$(wc -l <"$scratch/err")" = 1 ] && grep -q "^harbor: no audio device in use; the song plays in silence: " "$scratch/err" ||
    fail "$setting: stderr should hold one notice: $(cat "$scratch/err")"
  grep -qF "$reason" "$scratch/err" || fail "$setting: the notice does not say \"$reason\": $(cat "$scratch/err")"
  spinner_pairs || fail "$setting"
done <<EOF
HARBOR_AUDIO_DEVICE=harbor_no_such_pcm|there is no ALSA device "harbor_no_such_pcm" (named by HARBOR_AUDIO_DEVICE)
HARBOR_AUDIO=null|HARBOR_AUDIO=null asks for none
ALSA_CONFIG_PATH=$scratch/nocard.conf|no sound card found
HARBOR_AUDIO=default ALSA_CONFIG_PATH=$scratch/nocard.conf|no sound card found
EOF
echo "fallback ok"

status=0
HARBOR_AUDIO=nul timeout 20 "$player" </dev/null >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" = 2 ] || fail "HARBOR_AUDIO=nul: status $status instead of 2"
[ ! -s "$scratch/out" ] || fail "HARBOR_AUDIO=nul: the player showed: $(cat "$scratch/out")"
grep -q '^harbor: HARBOR_AUDIO=nul is not a setting; it takes null .* or default ' "$scratch/err" ||
  fail "HARBOR_AUDIO=nul: $(cat "$scratch/err")"
echo "unknown setting ok"
