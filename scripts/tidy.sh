#!/usr/bin/env bash
# Runs clang-tidy (the root .clang-tidy) over the library's own folders with the compile commands
# of the linux-debug preset; fails on any finding. Extra arguments go to clang-tidy.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/linux-debug
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
[[ -f $build/compile_commands.json ]] || cmake --preset linux-debug >/dev/null
mapfile -t files < <(python3 - "$build/compile_commands.json" <<'PY'
import json, os, sys
folders = ('base', 'device', 'image', 'platform', 'extract', 'minutiae', 'template', 'match')
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.relpath(os.path.join(entry['directory'], entry['file']))
    if (path.split('/')[0] in folders or path == 'api/exports.cpp') and path not in seen:
        seen.add(path)
        print(path)
PY
)
printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc)" -n 4 "$tidy" -p "$build" --quiet "$@" \
    2> >(grep -v ' warnings\? generated\.$' >&2)
echo "clang-tidy: ${#files[@]} files clean"
