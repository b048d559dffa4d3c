#!/usr/bin/env bash
# Sets up a fresh machine, checks the formatting, builds every target and runs every test:
# natively on the optimised build (with clang-tidy over the library's sources), under
# AddressSanitizer + UndefinedBehaviorSanitizer (both include the Python package's tests and the
# tool's; the README's accuracy table, a whole evaluation, only on the optimised build), the
# threaded gallery and the caller-owned contexts under ThreadSanitizer, the Windows DLL and its
# tests under Wine, and short fuzzing runs. The native and Windows builds are also installed and
# packaged (tests/packaging/); the searches across a Dask cluster run on the optimised build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)

step() { printf '\n=== %s ===\n' "$*"; }

step "formatting (clang-format)"
scripts/format-check.sh

# The optimised build serves the native tests, the packages and the cluster search at once; the
# sanitizer build is the unoptimised one.
step "native build and tests (optimised)"
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j"$jobs"
ctest --test-dir build/linux-release -j"$jobs" -LE cluster

step "static analysis (clang-tidy) of the native build"
scripts/tidy.sh --native-only

step "install, Debian package and Python package of the native build"
tests/packaging/install_test.sh build/linux-release
tests/packaging/debian_test.sh build/linux-release
tests/packaging/python_test.sh build/linux-release

step "sanitizer build and tests"
cmake --preset linux-asan >/dev/null
cmake --build --preset linux-asan -j"$jobs"
ctest --preset linux-asan -j"$jobs" -LE "cluster|optimised"

step "search across a Dask cluster (optimised build: 200 probes over 20,000 entries)"
ctest --test-dir build/linux-release -L cluster --output-on-failure

step "thread sanitizer: the threaded gallery and caller-owned contexts"
cmake --preset linux-tsan >/dev/null
cmake --build --preset linux-tsan -j"$jobs" --target gallery_test gallery_extras_test context_test
TSAN_OPTIONS=halt_on_error=1 build/linux-tsan/tests/match/gallery_test
TSAN_OPTIONS=halt_on_error=1 build/linux-tsan/tests/match/gallery_extras_test
TSAN_OPTIONS=halt_on_error=1 build/linux-tsan/tests/api/context_test --gtest_filter='Contexts.Eight*'

step "Windows DLL and tests under Wine"
export WINEDEBUG=-all
cmake --preset win32-mingw >/dev/null
cmake --build --preset win32-mingw -j"$jobs"
ctest --preset win32-mingw -j"$jobs"
tests/packaging/windows_test.sh build/win32-mingw

step "fuzzing, briefly"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"
scripts/run-fuzzers.sh build/fuzz

step "all tests passed"
