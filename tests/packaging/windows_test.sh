#!/usr/bin/env bash
# Makes the Windows SDK archive of an i686 build with CPack and uses it as a Windows developer
# would, from the archive's files only: builds the C example with MinGW as its build lines say and
# runs it under Wine, links a program with a Microsoft-compatible linker (lld-link) against
# OruScanner.lib and runs that too, and reads the DLL's version resource back under Wine.
# Usage: windows_test.sh BUILD_FOLDER (the win32-mingw build)
# shellcheck source=tests/packaging/common.sh
source "$(dirname "$0")/common.sh"
build=$(build_folder "$@")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
IFS=. read -r major minor patch <<<"$version"
export WINEDEBUG=-all

(cd "$build" && cpack -B "$scratch/packages") >"$scratch/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$scratch/cpack.log")"
archive=$scratch/packages/OruScanner-$version-win32.zip
[ -f "$archive" ] || fail "cpack made no $(basename "$archive")"
listing=$(unzip -Z1 "$archive" | sort)
expected=$(printf "OruScanner-$version-win32/%s\n" LICENSE OruScanner.def OruScanner.dll \
  OruScanner.h OruScanner.lib README.md example/BUILDING.txt example/example.c \
  libOruScanner.dll.a | sort)
# Directories appear in some zip listings and not in others; compare the files.
[ "$(grep -v '/$' <<<"$listing")" = "$expected" ] || fail "the archive holds: $listing"
unzip -q "$archive" -d "$scratch"
sdk=$scratch/OruScanner-$version-win32

# MinGW, with the archive's build line (the example runs without a scanner).
build_line=$(grep -m1 'i686-w64-mingw32-gcc' "$sdk/example/BUILDING.txt")
(cd "$sdk/example" && eval "$build_line" && cp ../OruScanner.dll .) ||
  fail "the MinGW build line failed: $build_line"
example_output=$(cd "$sdk/example" && timeout 300 wine example.exe 2>&1) ||
  fail "example.exe failed: $example_output"
grep -q 'verification at level 5: match' <<<"$example_output" ||
  fail "example.exe did not verify: $example_output"

# Microsoft's format: compiled for the MSVC target, linked by lld-link against OruScanner.lib.
clang-14 --target=i686-pc-windows-msvc -ffreestanding -Wall -Werror -c \
  "$source_dir/tests/packaging/msvc_probe.c" -I"$sdk" -o "$scratch/probe.obj"
lld-link-14 /nologo /entry:ProbeEntry /subsystem:console /nodefaultlib "$scratch/probe.obj" \
  "$sdk/OruScanner.lib" /out:"$scratch/probe.exe"
imports=$(llvm-readobj-14 --coff-imports "$scratch/probe.exe")
for name in OruPackFeature OruUnpackFeature OruMatch; do
  grep -q "Symbol: $name " <<<"$imports" || fail "probe.exe does not import $name: $imports"
done
cp "$sdk/OruScanner.dll" "$scratch/"
(cd "$scratch" && timeout 300 wine probe.exe) || fail "probe.exe exited with status $?"

# The version resource, read back through the Windows API under Wine.
i686-w64-mingw32-gcc -Wall -Wextra -Werror "$source_dir/tests/packaging/version_probe.c" \
  -lversion -o "$scratch/version_probe.exe"
resource=$(cd "$scratch" && timeout 300 wine version_probe.exe OruScanner.dll 2>&1) ||
  fail "version_probe.exe: $resource"
[ "${resource%$'\r'}" = "FILEVERSION $major.$minor.$patch.0 ProductVersion $version" ] ||
  fail "the DLL's version resource says: $resource"
passed "$(basename "$archive"): MinGW example and lld-link probe ran under Wine, version $version"
