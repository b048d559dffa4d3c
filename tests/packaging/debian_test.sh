#!/usr/bin/env bash
# Builds the Debian package of a Linux build with CPack and checks it: its file list, its
# dependencies (from dpkg-shlibdeps), the installed oru tool run from an extracted copy, and a
# dpkg install and removal in a scratch root whose maintainer scripts see a stand-in ldconfig.
# Usage: debian_test.sh BUILD_FOLDER
# shellcheck source=tests/packaging/common.sh
source "$(dirname "$0")/common.sh"
build=$(build_folder "$@")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
major=${version%%.*}

(cd "$build" && cpack -G DEB -B "$scratch/packages") >"$scratch/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$scratch/cpack.log")"
package=$scratch/packages/oruscanner_${version}_$(dpkg --print-architecture).deb
[ -f "$package" ] || fail "cpack made no $(basename "$package")"

files=$(dpkg-deb --contents "$package" | awk '{print $6}')
for expected in ./usr/bin/oru "./usr/lib/libOruScanner.so.$version" \
    "./usr/lib/libOruScanner.so.$major" ./usr/lib/libOruScanner.so ./usr/include/OruScanner.h \
    ./usr/include/oru_extras.h ./usr/include/oru_scores.h ./usr/include/oru_device_choice.h \
    ./usr/include/oru_simulator.h ./usr/include/oru_synthetic_fingers.h \
    ./usr/include/oru_records.h ./usr/include/oru_gallery.h ./usr/include/oru_quality.h \
    ./usr/include/oru_store.h ./usr/include/oru_context.h \
    ./usr/lib/cmake/OruScanner/OruScannerConfig.cmake ./usr/lib/pkgconfig/oruscanner.pc \
    ./usr/share/man/man1/oru.1.gz ./usr/share/oruscanner/udev/70-oru-scanner.rules \
    ./usr/share/doc/oruscanner/README.md; do
  grep -qxF "$expected" <<<"$files" || fail "the package lacks $expected"
done
# Nothing from the build or test trees.
if grep -E 'test|bench|fuzz|\.a$' <<<"$files"; then fail "the package carries build leftovers"; fi

[ "$(dpkg-deb --field "$package" Version)" = "$version" ] || fail "package version is not $version"
depends=$(dpkg-deb --field "$package" Depends)
depended=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for dependency in libc6 libstdc++6 libpng16-16 libsqlite3-0 libpq5; do
  grep -qxF "$dependency" <<<"$depended" || fail "Depends lacks $dependency: $depends"
done
if grep -q oruscanner <<<"$depended"; then fail "the package depends on itself: $depends"; fi
dpkg-deb --ctrl-tarfile "$package" | tar -xO ./shlibs |
  grep -qx "libOruScanner $major oruscanner.*" ||
  fail "no shlibs entry for libOruScanner $major"

# The installed files on their own: extracted, the tool runs the whole demonstration.
dpkg-deb -x "$package" "$scratch/extracted"
tool=$scratch/extracted/usr/bin/oru
expect_output "oru $version" "$tool" --version
demo=$(cd "$scratch" && "$tool" demo 2>&1) || fail "oru demo failed: $demo"
grep -Eq 'identified correctly +6 of 6' <<<"$demo" || fail "oru demo did not identify: $demo"

# dpkg installs and removes it in a scratch root; the maintainer scripts run outside a chroot
# with a stand-in ldconfig that records its calls instead of touching the machine's cache.
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" \
  "$scratch/stand-in"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
printf '#!/bin/sh\necho ldconfig >> "%s"\n' "$scratch/ldconfig-calls" > "$scratch/stand-in/ldconfig"
chmod +x "$scratch/stand-in/ldconfig"
in_root() {
  PATH=$scratch/stand-in:$PATH dpkg --root="$root" --force-script-chrootless "$@" \
    >"$scratch/dpkg.log" 2>&1 || fail "dpkg $*: $(cat "$scratch/dpkg.log")"
}
# Dependencies are the machine's, not the scratch root's.
in_root --force-depends --install "$package"
[ "$(dpkg-query --admindir="$root/var/lib/dpkg" --show --showformat='${Status}' oruscanner)" = \
  "install ok installed" ] || fail "dpkg does not list the package as installed"
[ "$(wc -l <"$scratch/ldconfig-calls")" -eq 1 ] || fail "installing did not run ldconfig once"
expect_output "oru $version" "$root/usr/bin/oru" --version
in_root --remove oruscanner
[ "$(wc -l <"$scratch/ldconfig-calls")" -eq 2 ] || fail "removing did not run ldconfig"
left=$(find "$root" -mindepth 1 -not -path "$root/var" -not -path "$root/var/lib" \
  -not -path "$root/var/lib/dpkg*")
[ -z "$left" ] || fail "removal left files behind: $left"
passed "$(basename "$package"): files, Depends: $depends, install and removal"
