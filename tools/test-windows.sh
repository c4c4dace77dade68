#!/usr/bin/env bash
# The Windows build's test command, beside tools/test.sh (which it does not
# repeat): builds the 32-bit Windows build (tools/build-windows.sh) and runs
# its tests under Wine through CTest, then reads a store file written by each
# build with the other (tools/store-exchange.sh) and compares wendaro demo on
# Linux and under Wine (tools/demo-compare.sh); both of those need the Linux
# build in build/, which is built first if it is not there. Stops the build
# folder's Wine server at the end. windows-tests.txt in the build folder
# lists the tests that run on Linux only, and why.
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
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true

if [ ! -x build/bin/wendaro ] || [ ! -x build/bin/components_store_exchange ]; then
  tools/build.sh build
fi
echo "== store files across the two builds"
tools/store-exchange.sh build "$dir"
echo "== the demo on Linux and under Wine"
tools/demo-compare.sh build "$dir"
