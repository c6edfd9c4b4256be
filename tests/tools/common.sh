# Shared by the harbor-tool end-to-end tests: paths, a scratch directory, fixture images, checks.
set -euo pipefail
TOOL="$HARBOR_BINARY_DIR/harbor-tool"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
python3 "$HARBOR_SOURCE_DIR/tests/tools/fixtures.py" "$WORK"
FIXTURES=("$WORK/frame_example.img" "$WORK/dense.img" "$WORK/sparse.img")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# expect_status STATUS COMMAND...: runs the command with stdout and stderr in $WORK/out and $WORK/err.
expect_status() {
  local want="$1"
  shift
  local got=0
  "$@" >"$WORK/out" 2>"$WORK/err" || got=$?
  [ "$got" = "$want" ] || fail "exit status $got instead of $want: $* (stderr: $(cat "$WORK/err"))"
}

file_size() { stat -c %s "$1"; }
