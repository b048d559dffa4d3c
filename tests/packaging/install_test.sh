#!/usr/bin/env bash
# Installs a Linux build into a scratch prefix, moves the prefix elsewhere (the CMake package and
# oruscanner.pc are relocatable) and builds a program outside the project against it twice: with
# find_package(OruScanner CONFIG) and with pkg-config. Both must run against the installed
# library, as must the installed oru tool. Usage: install_test.sh BUILD_FOLDER
# shellcheck source=tests/packaging/common.sh
source "$(dirname "$0")/common.sh"
build=$(build_folder "$@")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
major=${version%%.*}

cmake --install "$build" --prefix "$scratch/staged" >/dev/null
mv "$scratch/staged" "$scratch/prefix"
prefix=$scratch/prefix
libdir=$(dirname "$(find "$prefix" -name "libOruScanner.so.$version" -print -quit)")
[ -n "$libdir" ] || fail "no libOruScanner.so.$version under the prefix"
for file in "$libdir/libOruScanner.so.$major" "$libdir/libOruScanner.so" \
    "$prefix/include/OruScanner.h" "$prefix/include/oru_extras.h" "$prefix/include/oru_scores.h" \
    "$prefix/include/oru_device_choice.h" "$prefix/include/oru_simulator.h" \
    "$prefix/include/oru_synthetic_fingers.h" "$prefix/include/oru_records.h" \
    "$prefix/include/oru_gallery.h" \
    "$prefix/include/oru_quality.h" "$prefix/include/oru_store.h" "$prefix/include/oru_context.h" \
    "$libdir/cmake/OruScanner/OruScannerConfigVersion.cmake" "$libdir/pkgconfig/oruscanner.pc" \
    "$prefix/bin/oru" "$prefix/share/man/man1/oru.1.gz" \
    "$prefix/share/oruscanner/udev/70-oru-scanner.rules" \
    "$prefix/share/doc/oruscanner/README.md"; do
  [ -e "$file" ] || fail "not installed: ${file#"$prefix"/}"
done
soname=$(readelf -d "$libdir/libOruScanner.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libOruScanner.so.$major" ] || fail "soname is '$soname'"
expect_output "oru $version" "$prefix/bin/oru" --version
# The man page has a section for every command the tool lists.
# shellcheck disable=SC2016 # a sed script, not a shell expansion
command_names='/^Subcommands:/,$s/^  \([a-z][a-z0-9_-]*\)\( .*\)\{0,1\}$/\1/p'
commands=$("$prefix/bin/oru" --help | sed -n "$command_names")
[ -n "$commands" ] || fail "oru --help lists no commands"
sections=$(zcat "$prefix/share/man/man1/oru.1.gz" | sed -n 's/^\.SS //p')
for command in $commands; do
  grep -qxF "$command" <<<"$sections" || fail "the man page has no section for $command"
done

# find_package: the imported target carries the include folder and the library.
consumer_source=$source_dir/tests/packaging/consumer
cmake -S "$consumer_source" -B "$scratch/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/with-cmake" >/dev/null
ldd "$scratch/with-cmake/consumer" | grep -q "$libdir/libOruScanner.so.$major" ||
  fail "the find_package consumer does not load the installed library"
expect_output "finger 4 identified" "$scratch/with-cmake/consumer"
# The package version file refuses a request for the next major version.
if cmake -S "$consumer_source" -B "$scratch/next-major" -DCMAKE_PREFIX_PATH="$prefix" \
    -DORU_WANTED_VERSION=$((major + 1)).0 >/dev/null 2>&1; then
  fail "find_package accepted version $((major + 1)).0"
fi

# pkg-config, as a Makefile would use it.
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion oruscanner)" = "$version" ] ||
  fail "pkg-config reports version $(pkg-config --modversion oruscanner)"
# shellcheck disable=SC2046 # the flags are words
cc -Wall -Wextra -Werror "$consumer_source/consumer.c" $(pkg-config --cflags --libs oruscanner) \
  -o "$scratch/with-pkg-config"
LD_LIBRARY_PATH=$libdir ldd "$scratch/with-pkg-config" |
  grep -q "$libdir/libOruScanner.so.$major" ||
  fail "the pkg-config consumer does not load the installed library"
LD_LIBRARY_PATH=$libdir expect_output "finger 4 identified" "$scratch/with-pkg-config"
passed "$version into a moved prefix, consumers built with find_package and pkg-config"
