#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer in build-fuzz and runs each
# for a bounded number of inputs from its committed seed corpus, in a scratch
# home folder. Any finding (crash, sanitizer report, leak, timeout) fails.
#   tools/fuzz.sh [runs] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200000}
seconds=${2:-90}
jobs=$(nproc 2>/dev/null || echo 2)
if ((jobs > 8)); then jobs=8; fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWENDARO_FUZZ=ON -DWENDARO_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target instruction_fuzz

home=$(mktemp -d "${TMPDIR:-/tmp}/wendaro-fuzz.XXXXXX")
work=$(mktemp -d "${TMPDIR:-/tmp}/wendaro-fuzz-corpus.XXXXXX")
trap 'rm -rf "$home" "$work"' EXIT
export WENDARO_HOME=$home
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== fuzz: instruction ($runs inputs, at most ${seconds}s)"
# New inputs go to a scratch folder, so the committed seeds stay as they are.
build-fuzz/bin/instruction_fuzz -runs="$runs" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -max_len=131072 -len_control=20 -artifact_prefix="$work/" \
  "$work" fuzz/corpus/instruction
