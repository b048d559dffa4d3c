#!/usr/bin/env bash
# Checks a build against the shared conformance tables: every extraction stage, rows and templates
# of the sample frames, then scores, galleries, packets and damaged packets. Exits non-zero on the
# first table that disagrees.
#   scripts/conformance.sh [BUILD_DIR]     BUILD_DIR: default build/linux-release
# Environment: CONFORMANCE (default ../shared/conformance), FRAMES (default ../shared/fingerprints).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/linux-release}
CONFORMANCE=${CONFORMANCE:-$ROOT/../shared/conformance}
FRAMES=${FRAMES:-$ROOT/../shared/fingerprints}
cmake --build "$BUILD" --target stage_hashes score_table >/dev/null
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

check() {  # check LABEL COMMAND... : prints the command's last line, fails when it does
  local label=$1 log
  shift
  if ! log=$("$@" 2>&1); then
    printf '%s\n' "$log" | tail -n 20
    echo "conformance: $label DISAGREES" >&2
    exit 1
  fi
  local summary
  summary=$(printf '%s\n' "$log" | grep -m 1 'summary' || printf '%s\n' "$log" | tail -n 1)
  echo "$label: $summary"
}

"$BUILD/tools/stage_hashes/stage_hashes" "$FRAMES" --templates "$OUT/templates.tsv" \
  --rows "$OUT/rows.tsv" >"$OUT/extraction.tsv"
check "extraction stages" python3 "$CONFORMANCE/compare.py" "$CONFORMANCE/extraction.tsv" "$OUT/extraction.tsv"
check "rows" python3 "$CONFORMANCE/compare.py" "$CONFORMANCE/rows.tsv" "$OUT/rows.tsv"
check "templates" python3 "$CONFORMANCE/compare.py" "$CONFORMANCE/templates.tsv" "$OUT/templates.tsv"

SCORES="$BUILD/tools/score_table/score_table"
"$SCORES" scores "$CONFORMANCE/scores.tsv" "$OUT/scores.tsv" >/dev/null
check "scores" python3 "$CONFORMANCE/check_scores.py" "$CONFORMANCE/scores.tsv" "$OUT/scores.tsv"
check "galleries" "$SCORES" galleries "$CONFORMANCE/galleries.tsv"
check "packets" "$SCORES" packets "$CONFORMANCE/packets.tsv"
check "damaged packets" "$SCORES" unpack "$CONFORMANCE/packets_corrupt.tsv"
