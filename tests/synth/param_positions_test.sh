#!/usr/bin/env bash
# synth/param_schema.h is the only place where a Patch or GlobalParams byte's position is written.
# Everything that reads those bytes by position (the engine's voice, channel and global settings, the
# validator, the compiler and printer, the tools, the tests' builders) names the parameter instead.
# This check fails on a position written as a number: an array of parameters indexed or offset by a
# literal, or one of the layout's own boundaries (59 the channel part, 84 polyphony, 85 the route
# count, 86 the first route) standing as a literal. The units themselves read their own group of
# parameters relative to its first byte (params[0] is an oscillator's mode), which is not a position;
# the benchmarks that build Patches are checked as well.
set -u
cd "$HARBOR_SOURCE_DIR" || exit 1

files=$(ls synth/*.cc synth/*.h synth/effects/channel_strip.* song/*.cc song/*.h authoring/*.cc authoring/*.h \
  tools/*.cc tools/*.h tools/*/*.cc player/*.cc player/*.h src/*.cc include/*.h tests/support/*.cc \
  tests/support/*.h bench/*.cc library/*.cc 2>/dev/null | grep -v '^synth/param_schema\.h$')
[ -n "$files" ] || { echo "no sources found" >&2; exit 1; }

status=0
for f in $files; do
  # Comments may speak of positions; code may not.
  # An array declared with its size (a unit's own group of parameters in a benchmark) is no position.
  hits=$(sed -E 's://.*$::' "$f" | grep -nE \
    '\b(params|globalParams|voiceParams|channelParams|globals|patch)\s*(\[\s*[0-9]+\s*\]|\+\s*[0-9]+\b)|\b(59|84|85|86)\b' |
    grep -vE '^[0-9]+:\s*(static\s+)?(const\s+)?(float|uint8_t)\s+params\[[0-9]+\]\s*=')
  if [ -n "$hits" ]; then
    printf '%s\n' "$hits" | sed "s|^|$f:|" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "param positions: only the schema writes them"
exit $status
