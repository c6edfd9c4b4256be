#!/bin/sh
# Runs every libFuzzer harness built in BUILD for SECONDS each, on its seed corpus in
# tests/fuzz/corpus/NAME plus the inputs found so far in BUILD/corpus/NAME. A finding (a crash, a
# sanitizer report, an abort on a non-finite sample, a timeout) is saved under BUILD/findings and
# fails the run. The last lines of each run give its executions and coverage.
#   tools/fuzz.sh BUILD SECONDS
#   tools/fuzz.sh --check     status 0 when clang++ can link a libFuzzer harness
set -eu
if [ "${1:-}" = --check ]; then
  command -v clang++ >/dev/null 2>&1 || exit 1
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$dir/probe.cc"
  clang++ -fsanitize=fuzzer "$dir/probe.cc" -o "$dir/probe" >/dev/null 2>&1
  exit $?
fi
build=$1
seconds=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
status=0
mkdir -p "$build/findings"
for harness in "$build"/harbor_*_fuzz; do
  [ -x "$harness" ] || continue
  name=$(basename "$harness" _fuzz)
  name=${name#harbor_}
  mkdir -p "$build/corpus/$name"
  log="$build/fuzz-$name.log"
  if "$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$name-" "$build/corpus/$name" "$source_dir/tests/fuzz/corpus/$name" \
      >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    coverage=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1)
    echo "fuzz $name: ${runs:-?} runs in ${seconds} s, ${coverage:-no coverage line}"
  else
    echo "fuzz $name: FINDING (see $log and $build/findings)" >&2
    grep -E 'ERROR|SUMMARY|not finite|abort|Test unit written' "$log" | head -n 5 >&2 || true
    status=1
  fi
done
exit $status
