#!/usr/bin/env bash
# Installs whatever this machine lacks to build and test the project (Debian; runs apt-get as
# root, through sudo when not root). Safe to run again: present packages are skipped.
set -euo pipefail

packages=(cmake g++ make googletest libgtest-dev libgmock-dev libbenchmark-dev clang-14
          libclang-rt-14-dev libpng-dev libssl-dev libcli11-dev nlohmann-json3-dev python3 python3-pytest
          python3-dask python3-distributed
          libtiff-dev libjpeg62-turbo-dev
          libsqlite3-dev libpq-dev postgresql-15
          g++-mingw-w64-i686 wine wine32:i386
          help2man dpkg-dev file pkgconf python3-pip python3-venv lld-14 llvm-14 unzip
          clang-format-14 clang-tidy-14)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
echo "installing: ${missing[*]}"
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}"
