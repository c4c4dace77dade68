#!/usr/bin/env bash
# Builds the 32-bit Windows build into build-windows/ (or DIR) with the
# mingw-w64 toolchain (tools/setup-windows.sh installs it), and makes the
# build folder's own 32-bit Wine prefix, DIR/wine, in which its programs and
# tests run (tools/test-windows.sh).
#   tools/build-windows.sh [DIR] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
shift || true
jobs=$(nproc 2>/dev/null || echo 2)
if ((jobs > 6)); then jobs=6; fi

cmake -S . -B "$dir" --toolchain cmake/i686-w64-mingw32.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j "$jobs"

# Wine refuses a prefix that another user owns; this one belongs to whoever
# builds. The Mono and Gecko installers are not wanted.
prefix=$(cd "$dir" && pwd)/wine
if [ ! -d "$prefix/drive_c" ]; then
  echo "== making the Wine prefix $prefix"
  WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    wineboot -i </dev/null >/dev/null 2>&1
  WINEPREFIX=$prefix wineserver -w
fi
