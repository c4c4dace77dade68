#!/usr/bin/env bash
# Builds the project and runs the main job: the platform check in a home of
# its own (it writes to its home's hives), then wendaro demo in a fresh
# temporary home, which tells the whole story with the commands themselves:
# init, a first pass publishing the user's key, an administrator queuing
# instructions, a second pass applying them, then status, creds and events.
# The demo's home is kept for a second look; it says where.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh build
scratch=$(mktemp -d "${TMPDIR:-/tmp}/wendaro-main.XXXXXX")
build/bin/wendaro --version
echo "== wendaro selfcheck (in $scratch/selfcheck)"
build/bin/wendaro --home "$scratch/selfcheck" selfcheck
echo "== wendaro demo (in $scratch/demo)"
build/bin/wendaro --home "$scratch/demo" demo
