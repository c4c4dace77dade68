#!/usr/bin/env bash
# Builds everything twice, plainly and with AddressSanitizer and
# UndefinedBehaviorSanitizer, checks the shape of the build (no cycle among
# its libraries, tools/check_graph.py) and runs every test in both builds.
# Any finding, test failure or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

tools/build.sh build
tools/build.sh build-sanitize -DWENDARO_SANITIZE=ON -DWENDARO_BENCHMARKS=OFF

echo "== shape of the build"
tools/check_graph.py build

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== tests, sanitizer build"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
echo "== tests, plain build"
ctest --test-dir build --output-on-failure -j "$jobs"
echo "== fuzz"
tools/fuzz.sh
