# shellcheck shell=bash
# Shared by the packaging tests: strict mode, a scratch folder removed on exit and checks that
# stop the test with a one-line reason.
set -euo pipefail
export LC_ALL=C

# shellcheck disable=SC2034 # used by the tests that source this file
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/oru-packaging.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL ($(basename "$0")): $*" >&2
  exit 1
}

# build_folder ARGUMENT: the build folder given on the command line, as an absolute path.
build_folder() {
  [ $# -eq 1 ] || fail "usage: $(basename "$0") BUILD_FOLDER"
  [ -f "$1/CMakeCache.txt" ] || fail "$1 is not a configured build folder"
  (cd "$1" && pwd)
}

# expect_output TEXT COMMAND...: runs the command, fails unless its output contains TEXT.
expect_output() {
  local expected=$1 output
  shift
  output=$("$@" 2>&1) || fail "$* exited with status $?: $output"
  [[ $output == *"$expected"* ]] || fail "$* did not print '$expected': $output"
}

passed() {
  echo "passed: $(basename "$0") $*"
}
