#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a short, bounded time each.
set -euo pipefail
build_dir=${1:-build/fuzz}
seconds=${FUZZ_SECONDS:-20}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
found=0
for target in "$build_dir"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  found=1
  name=$(basename "$target")
  corpus="$build_dir/corpus/$name"
  mkdir -p "$corpus"
  # The seed corpus kept in the repository is read, never written: new inputs go to the build's.
  seeds="$source_dir/fuzz/corpus/$name"
  [ -d "$seeds" ] || seeds=
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" $seeds 2>&1 | tail -2
done
[ "$found" -eq 1 ] || echo "no fuzz targets built"
