#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a short, bounded time each, as many at once as
# there are CPUs; fails when any of them finds a crash.
set -euo pipefail
build_dir=${1:-build/fuzz}
seconds=${FUZZ_SECONDS:-12}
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
  # A target built without sanitizers shares the seeds of its sanitized twin.
  seeds="$source_dir/fuzz/corpus/${name%_unsanitized}"
  [ -d "$seeds" ] || seeds=
  mkdir -p "$build_dir/crashes"
  "$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build_dir/crashes/$name-" "$corpus" $seeds >"$logs/$name" 2>&1 ||
    status=$?
  echo "fuzzed $name for ${seconds}s: $(sed -n 's/^stat::number_of_executed_units: *//p' \
    "$logs/$name") inputs"
  if [ "$status" -ne 0 ]; then
    tail -40 "$logs/$name"
    echo "keep the input under $build_dir/crashes/ in fuzz/corpus/${name%_unsanitized}/," \
      "where the corpus test replays it"
  fi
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
