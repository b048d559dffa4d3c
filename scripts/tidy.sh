#!/usr/bin/env bash
# Runs clang-tidy (the root .clang-tidy) over the library's own folders with the compile commands
# of the linux-debug preset, and of the win32-mingw preset when it is configured (32-bit pointers,
# platform/win32/); fails on any finding. Extra arguments go to clang-tidy.
set -euo pipefail
cd "$(dirname "$0")/.."
# --native-only, as the first argument, leaves out the 32-bit build (the test command runs before
# it configures one).
native_only=0
if [[ ${1:-} == --native-only ]]; then
  native_only=1
  shift
fi
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)

# The library's sources in a compilation database, once each; writes a copy of the database
# without the options clang does not know to the directory given as the second argument.
library_sources() {
  python3 - "$1" "$2" <<'PY'
import json, os, sys
database, copy_directory = sys.argv[1], sys.argv[2]
folders = ('base', 'device', 'image', 'platform', 'extract', 'minutiae', 'template', 'match',
           'quality', 'interchange', 'sim', 'store', 'api')
entries = json.load(open(database))
seen = set()
for entry in entries:
    entry['command'] = entry['command'].replace(' -fno-keep-inline-dllexport', '')
    path = os.path.relpath(os.path.join(entry['directory'], entry['file']))
    if path.split('/')[0] in folders and path not in seen:
        seen.add(path)
        print(path)
os.makedirs(copy_directory, exist_ok=True)
json.dump(entries, open(os.path.join(copy_directory, 'compile_commands.json'), 'w'))
PY
}

# Runs clang-tidy over the files on stdin with the database in $1 and the arguments after it.
run_tidy() {
  local database=$1
  shift
  # The compile-time tables need the step limit the build gives clang (CMakeLists.txt).
  xargs -P "$(nproc)" -n 4 "$tidy" -p "$database" --quiet --extra-arg=-fconstexpr-steps=100000000 "$@" \
    2> >(grep -v ' warnings\? generated\.$' >&2)
}

[[ -f build/linux-debug/compile_commands.json ]] || cmake --preset linux-debug >/dev/null
mapfile -t files < <(library_sources build/linux-debug/compile_commands.json build/tidy/linux)
printf '%s\n' "${files[@]}" | run_tidy build/tidy/linux "$@"
echo "clang-tidy: ${#files[@]} files of linux-debug clean"

if [[ $native_only -eq 0 && -f build/win32-mingw/compile_commands.json ]]; then
  mapfile -t files < <(library_sources build/win32-mingw/compile_commands.json build/tidy/win32)
  # clang parses with the cross compiler's own headers in place of the host's.
  compiler=$(python3 -c 'import json, shlex, sys; print(shlex.split(json.load(open(sys.argv[1]))[0]["command"])[0])' \
    build/win32-mingw/compile_commands.json)
  includes=(--extra-arg=--target=i686-w64-mingw32 --extra-arg=-nostdinc)
  while read -r directory; do
    includes+=("--extra-arg=-isystem$directory")
  done < <(echo | "$compiler" -E -x c++ - -v 2>&1 |
    sed -n '/^#include <...> search starts here:$/,/^End of search list\.$/s/^ //p')
  printf '%s\n' "${files[@]}" | run_tidy build/tidy/win32 "${includes[@]}" "$@"
  echo "clang-tidy: ${#files[@]} files of win32-mingw clean"
fi
