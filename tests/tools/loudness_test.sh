#!/usr/bin/env bash
# harbor-tool render reports the integrated loudness and the true peak of what it rendered; both agree
# with an independent double-precision meter written from ITU-R BS.1770 (tests/tools/bs1770.py).
source "$HARBOR_SOURCE_DIR/tests/tools/common.sh"

cat >"$WORK/tone.song" <<'SONG'
ticks_per_beat 96
tempo 1 120 bpm
patch tone
  osc1.mode = saw
  osc1.level = 90
  osc2.mode = sine
  osc2.transpose = -12
  filter1.mode = lowpass
  filter1.cutoff = 90
  env1.attack = 20
  env1.release = 40
  route velocity -> env1.gain +20
  polyphony = 6
end
program 0 = tone
channel 0
  program=tone
  vel=70 a2+c3+e3:2 r:1/2 vel=120 f2+a2+c3:3/2 g2:1/4 b2:1/4 d3:1/2 r:1 c1:1 c4:1/8 r:7/8
end
SONG
"$TOOL" compile "$WORK/tone.song" -o "$WORK/tone.img"
expect_status 0 "$TOOL" render "$WORK/tone.img" -o "$WORK/tone.wav" --format f32 --seed 3 --tail 1
summary=$(cat "$WORK/err")
lufs=$(sed -nE 's/.*loudness (-?[0-9.]+) LUFS.*/\1/p' <<<"$summary")
dbtp=$(sed -nE 's/.*true peak (-?[0-9.]+) dBTP.*/\1/p' <<<"$summary")
[ -n "$lufs" ] && [ -n "$dbtp" ] || fail "no loudness in the summary: $summary"
read -r ref_lufs ref_peak ref_tp < <(python3 "$HARBOR_SOURCE_DIR/tests/tools/bs1770.py" "$WORK/tone.wav")
python3 - "$lufs" "$ref_lufs" "$dbtp" "$ref_peak" "$ref_tp" <<'PY' || fail "render: $summary; reference: $ref_lufs LUFS, peak $ref_peak dBFS, true peak $ref_tp dBTP"
import sys
lufs, ref_lufs, dbtp, ref_peak, ref_tp = map(float, sys.argv[1:])
# The summary rounds to hundredths; the reference oversamples with a filter of its own.
assert abs(lufs - ref_lufs) < 0.01, "loudness"
assert dbtp >= ref_peak - 0.01, "true peak below the sample peak"
assert abs(dbtp - ref_tp) < 0.1, "true peak"
PY

# Silence measures as minus infinity.
printf 'patch p\n  volume = 0\nend\nprogram 0 = p\nchannel 0\n  program=p c3\nend\n' >"$WORK/quiet.song"
"$TOOL" compile "$WORK/quiet.song" -o "$WORK/quiet.img"
expect_status 0 "$TOOL" render "$WORK/quiet.img" -o "$WORK/quiet.wav" --seconds 2
grep -q "loudness -inf LUFS, true peak -inf dBTP" "$WORK/err" || fail "silence: $(cat "$WORK/err")"
echo "loudness: ok"
