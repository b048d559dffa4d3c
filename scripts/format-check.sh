#!/usr/bin/env bash
# Fails when a tracked C or C++ source differs from what clang-format (the root .clang-format)
# makes of it; prints each offending line.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)
mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 50 "$format" --dry-run -Werror
echo "clang-format: ${#files[@]} files clean"
