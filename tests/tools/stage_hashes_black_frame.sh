#!/bin/sh
# A black raw frame through stage_hashes: one row per observed buffer after the header, and the
# first row holds the SHA-256 of 56,832 zero bytes (a black frame stays black when smoothed).
#   stage_hashes_black_frame.sh STAGE_HASHES
set -eu
stage_hashes=$1
frames=$(mktemp -d)
trap 'rm -rf "$frames"' EXIT
mkdir "$frames/set"
head -c 75776 /dev/zero >"$frames/set/1_1.raw"
if ! "$stage_hashes" "$frames" >"$frames/table.tsv"; then
  echo "stage_hashes: failed on a black frame" >&2
  exit 1
fi
lines=$(wc -l <"$frames/table.tsv")
first=$(sed -n 2p "$frames/table.tsv")
expected=$(printf 'set/1_1\tsmooth1\tWorkImage\t56832\t%s' \
  fe1f8260d614039ae7763e573ef8d63f85fef85b6d96a135701596cda42eac96)
if [ "$lines" -ne 26 ]; then
  echo "stage_hashes: expected 26 lines, got $lines" >&2
  exit 1
fi
if [ "$first" != "$expected" ]; then
  echo "stage_hashes: unexpected first row: $first" >&2
  exit 1
fi
