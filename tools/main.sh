#!/usr/bin/env bash
# Builds the project and runs the main job in a fresh home folder.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh build
home=$(mktemp -d "${TMPDIR:-/tmp}/wendaro-home.XXXXXX")
echo "== fresh home: $home"
build/bin/wendaro --version
build/bin/wendaro --home "$home" selfcheck
