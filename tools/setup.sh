#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, if any are
# missing. Runs as root (or through sudo when it is there).
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libssl-dev libsqlite3-dev sqlite3
  libpq-dev postgresql
  python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}"
fi

# The Windows build's tools (mingw-w64, 32-bit Wine) and the pinned SQLite
# amalgamation: tools/test.sh builds and tests that build too.
"$(dirname "$0")/setup-windows.sh"
