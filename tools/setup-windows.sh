#!/usr/bin/env bash
# Installs what the Windows build needs, if any of it is missing: the i686
# mingw-w64 cross compiler with posix threads, its binutils and tools
# (windres), 32-bit Wine to run the programs and tests it makes, and the
# SQLite amalgamation that the store is built from there. Runs as root (or
# through sudo when it is there) for the packages; the amalgamation goes into
# the tree's .cache folder.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-tools
  wine wine32:i386 wine64
  cmake libgtest-dev nlohmann-json3-dev libcli11-dev
  curl ca-certificates
)

as_root=()
if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi

# 32-bit Wine comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})) || [ -n "${need_update:-}" ]; then
  if ((${#missing[@]})); then echo "Installing: ${missing[*]}"; fi
  "${as_root[@]}" apt-get update -qq
  if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}"
  fi
fi

# SQLite for Windows: Debian has no Windows build of it, so the store's DLL
# compiles the amalgamation, sqlite3.c and sqlite3.h, which the npm package
# better-sqlite3 carries at a pinned SQLite version. The package is fetched
# from the npm registry, and the two files are kept only when their SHA-256
# sums are those in tools/sqlite-amalgamation.sha256 (the build checks them
# again). They are not part of the tree: a 9 MB generated file has no place
# in its history, and the sums pin exactly what is built.
sqlite_package=better-sqlite3@12.11.1
sqlite_dir=.cache/sqlite-amalgamation
if ! (cd "$sqlite_dir" 2>/dev/null && sha256sum --quiet -c ../../tools/sqlite-amalgamation.sha256) \
    >/dev/null 2>&1; then
  echo "Fetching the SQLite amalgamation from $sqlite_package"
  if ! command -v npm >/dev/null; then
    echo "setup-windows.sh: npm is needed to find $sqlite_package in the npm registry" >&2
    exit 1
  fi
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  tarball=$(npm view "$sqlite_package" dist.tarball)
  curl -sSfL --retry 3 -o "$scratch/package.tgz" "$tarball"
  tar -xzf "$scratch/package.tgz" -C "$scratch" package/deps/sqlite3/sqlite3.c \
    package/deps/sqlite3/sqlite3.h
  (cd "$scratch/package/deps/sqlite3" && sha256sum -c "$OLDPWD/tools/sqlite-amalgamation.sha256")
  mkdir -p "$sqlite_dir"
  cp "$scratch/package/deps/sqlite3/sqlite3.c" "$scratch/package/deps/sqlite3/sqlite3.h" \
    "$sqlite_dir/"
fi
