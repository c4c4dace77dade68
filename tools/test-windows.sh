#!/usr/bin/env bash
# Builds the Windows build (tools/build-windows.sh) and runs its tests under
# 32-bit Wine through CTest, then stops the build folder's Wine server.
# windows-tests.txt in the build folder lists the tests that run on Linux
# only, and why.
#   tools/test-windows.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
jobs=$(nproc 2>/dev/null || echo 2)
if ((jobs > 6)); then jobs=6; fi

tools/build-windows.sh "$dir"
prefix=$(cd "$dir" && pwd)/wine
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
echo "== tests, Windows build under Wine"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
