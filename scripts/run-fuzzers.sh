#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a short, bounded time each, as many at once as
# there are CPUs; fails when any of them finds a crash.
set -euo pipefail
build_dir=${1:-build/fuzz}
seconds=${FUZZ_SECONDS:-20}
parallel=${FUZZ_JOBS:-$(nproc)}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# One target: its last lines, printed whole once it ends, so that outputs do not interleave.
fuzz() {
  local target=$1 name corpus seeds status=0
  name=$(basename "$target")
  corpus="$build_dir/corpus/$name"
  mkdir -p "$corpus"
  # The seed corpus kept in the repository is read, never written: new inputs go to the build's.
  seeds="$source_dir/fuzz/corpus/$name"
  [ -d "$seeds" ] || seeds=
  "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" $seeds \
      >"$logs/$name" 2>&1 || status=$?
  echo "fuzzed $name for ${seconds}s"
  tail -2 "$logs/$name"
  return "$status"
}

found=0
running=0
for target in "$build_dir"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  found=1
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
  fuzz "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n
  running=$((running - 1))
done
[ "$found" -eq 1 ] || echo "no fuzz targets built"
