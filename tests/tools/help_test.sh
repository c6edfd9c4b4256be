#!/usr/bin/env bash
# harbor-tool --help lists the subcommands; every subcommand has its own --help.
source "$HARBOR_SOURCE_DIR/tests/tools/common.sh"

expect_status 0 "$TOOL" --help
for name in midi render info; do
  grep -Eq "^  $name +[a-z]" "$WORK/out" || fail "--help does not list $name"
done
grep -Eo '^  [a-z0-9-]+ ' "$WORK/out" | while read -r name; do
  expect_status 0 "$TOOL" "$name" --help
  grep -q "^usage: harbor-tool $name" "$WORK/out" || fail "$name --help has no usage line"
  grep -q "^Example: harbor-tool $name" "$WORK/out" || fail "$name --help has no example"
  [ ! -s "$WORK/err" ] || fail "$name --help writes to stderr"
done
# Both programs name their version.
expect_status 0 "$TOOL" --version
grep -Eqx 'harbor-tool [0-9]+\.[0-9]+\.[0-9]+' "$WORK/out" || fail "harbor-tool --version: $(cat "$WORK/out")"
expect_status 0 "$HARBOR_BINARY_DIR/harbor" --version
grep -Eqx 'harbor [0-9]+\.[0-9]+\.[0-9]+' "$WORK/out" || fail "harbor --version: $(cat "$WORK/out")"
expect_status 2 "$HARBOR_BINARY_DIR/harbor" --verison
grep -q "^harbor: unknown argument --verison" "$WORK/err" || fail "harbor --verison: $(cat "$WORK/err")"
echo "help: ok"
