#!/usr/bin/env bash
# Installs what the Windows build needs, if any of it is missing: the i686
# mingw-w64 cross compiler with posix threads, its binutils and tools
# (windres), and 32-bit Wine to run the programs and tests it makes. Runs as
# root (or through sudo when it is there).
set -euo pipefail

packages=(
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-tools
  wine wine32:i386 wine64
  cmake libgtest-dev nlohmann-json3-dev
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
