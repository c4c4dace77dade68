#!/usr/bin/env bash
# Builds the project and runs the main job in a fresh home folder: the
# platform check, wendaro init with a passphrase file that only its owner may
# read, a first pass (which publishes the user's key and so asks for the
# passphrase) and a second pass (which finds the key and asks nothing).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh build
scratch=$(mktemp -d "${TMPDIR:-/tmp}/wendaro-main.XXXXXX")
trap 'rm -f "$passphrase"' EXIT
home=$scratch/home
passphrase=$scratch/passphrase
(umask 077 && printf '%s\n' "main job $(date +%s%N)" >"$passphrase")
echo "== fresh home: $home"
build/bin/wendaro --version
# The platform check writes to its home's hives, so it gets a home of its own.
build/bin/wendaro --home "$scratch/selfcheck" selfcheck
echo "== wendaro init"
build/bin/wendaro --home "$home" init --passphrase-file "$passphrase"
echo "== wendaro run (first pass: publishes the key)"
build/bin/wendaro --home "$home" run --passphrase-file "$passphrase"
echo "== wendaro run (second pass: finds the key)"
build/bin/wendaro --home "$home" run --passphrase-file "$passphrase"
