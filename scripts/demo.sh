#!/usr/bin/env bash
# The main job: builds the library (libOruScanner.so, which the Python package loads) and the oru
# tool, then enrols, verifies and identifies synthetic fingers on the built-in simulated scanner.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j"$(nproc)" --target OruScanner oru
exec build/linux-release/tools/oru/oru demo "$@"
