#!/usr/bin/env bash
# Installs the Python package into scratch virtual environments without a network, as its users
# would, and checks each way it finds the library: the system's loader (an installed prefix on
# LD_LIBRARY_PATH), the package's own copy (a wheel built with the library) and ORU_LIBRARY;
# installs from an sdist too, runs the README's quick start and `python3 -m oruscanner --version`,
# and checks that no build left a file in the source tree. Usage: python_test.sh BUILD_FOLDER
# shellcheck source=tests/packaging/common.sh
source "$(dirname "$0")/common.sh"
build=$(build_folder "$@")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
library=$(readlink -f "$build/api/libOruScanner.so")
python=${PYTHON:-python3}
package_source=$source_dir/bindings/python
# Every file of the package's source folder, ignored ones too.
tree_state() { find "$package_source" | sort; }
before=$(tree_state)
unset ORU_LIBRARY

# new_environment NAME: a virtual environment with pip (from the interpreter's own copy).
new_environment() {
  "$python" -m venv "$scratch/$1" || fail "cannot make a virtual environment with $python"
}
pip_in() {
  local environment=$1
  shift
  "$scratch/$environment/bin/python" -m pip --disable-pip-version-check --no-input "$@" \
    --no-index >"$scratch/pip.log" 2>&1 || fail "pip $*: $(cat "$scratch/pip.log")"
}
# loaded_library ENVIRONMENT [VARIABLE=VALUE...]: the library file the package loads there.
loaded_library() {
  local environment=$1
  shift
  (cd "$scratch" && env "$@" "$scratch/$environment/bin/python" -m oruscanner --library) ||
    fail "$environment ($*): the package found no library"
}
quick_start() {
  local readme=$source_dir/README.md
  (cd "$scratch" && env "$@" "$scratch/$environment/bin/python" - "$readme") <<'PYTHON'
import sys
from pathlib import Path

import oruscanner

readme = Path(sys.argv[1]).read_text(encoding="utf-8")
start = readme.index("```python\nimport oruscanner as oru\n") + len("```python\n")
namespace = {}
exec(compile(readme[start:readme.index("```", start)], "README quick start", "exec"), namespace)
assert namespace["capture"].finger
assert namespace["oru"].match(namespace["template"], namespace["second"]).matched
print(oruscanner.__file__)
PYTHON
}

# From the source folder, the library left to the system's loader.
new_environment from-source
pip_in from-source install "$package_source"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
libdir=$(dirname "$(find "$scratch/prefix" -name "libOruScanner.so.$version" -print -quit)")
found=$(loaded_library from-source LD_LIBRARY_PATH="$libdir")
[ "$found" = "$libdir/libOruScanner.so.$version" ] ||
  fail "through the system's loader the package loaded $found"
found=$(loaded_library from-source ORU_LIBRARY="$library")
[ "$found" = "$library" ] || fail "with ORU_LIBRARY the package loaded $found"
environment=from-source
location=$(quick_start LD_LIBRARY_PATH="$libdir") || fail "the quick start failed"
location=${location##*$'\n'}
[[ $location == "$scratch/from-source/"* ]] || fail "the quick start imported $location"

# A wheel with the package's own copy of the library, then installed like any other.
"$python" -m pip --disable-pip-version-check wheel --no-deps --no-index \
  --config-settings library="$library" --wheel-dir "$scratch/wheels" "$package_source" \
  >"$scratch/pip.log" 2>&1 || fail "pip wheel: $(cat "$scratch/pip.log")"
wheel=$(find "$scratch/wheels" -name "oruscanner-$version-py3-none-*.whl" -not -name '*-any.whl')
[ -n "$wheel" ] || fail "no platform wheel of $version: $(ls "$scratch/wheels")"
new_environment from-wheel
pip_in from-wheel install "$wheel"
found=$(loaded_library from-wheel)
[[ $found == "$scratch/from-wheel/"*/oruscanner/libOruScanner.so ]] ||
  fail "the wheel's package loaded $found"
environment=from-wheel
quick_start >/dev/null || fail "the quick start failed with the wheel's library"
expect_output "oruscanner $version" "$scratch/from-wheel/bin/python" -m oruscanner --version

# An sdist made by the package's build backend builds and installs elsewhere.
PYTHONDONTWRITEBYTECODE=1 "$python" - "$package_source" "$scratch/sdists" <<'PYTHON'
import os, sys
sys.path.insert(0, os.path.join(sys.argv[1], "backend"))
os.makedirs(sys.argv[2])
import oruscanner_build
oruscanner_build.build_sdist(sys.argv[2])
PYTHON
sdist=$scratch/sdists/oruscanner-$version.tar.gz
[ -f "$sdist" ] || fail "no sdist oruscanner-$version.tar.gz"
new_environment from-sdist
pip_in from-sdist install "$sdist"
found=$(loaded_library from-sdist ORU_LIBRARY="$library")
[ "$found" = "$library" ] || fail "the sdist's package loaded $found"

[ "$(tree_state)" = "$before" ] || fail "building left files in the source tree: $(tree_state)"
passed "$version: source folder, wheel with its own library and sdist; loader, copy, ORU_LIBRARY"
