#!/usr/bin/env bash
# A store file written by one build and read by the other, both ways: the
# Linux build's components_store_exchange writes a store (plain and sealed
# values) that the Windows build's reads under Wine, and the reverse; each
# store must read the same in both builds, and the same as the other.
#   tools/store-exchange.sh [LINUX_BUILD] [WINDOWS_BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
linux=${1:-build}
windows=${2:-build-windows}
passphrase="a passphrase for both platforms"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/wendaro-exchange.XXXXXX")
export WINEPREFIX
WINEPREFIX=$(cd "$windows" && pwd)/wine
# The Wine server that tools/wine-run.sh starts stays until it is stopped.
trap 'rm -rf "$scratch"; wineserver -k 2>/dev/null || true' EXIT

on_linux() { # HOME_DIR VERB
  WENDARO_HOME=$1 "$linux/bin/components_store_exchange" "$2" "$passphrase"
}
on_windows() { # HOME_DIR VERB
  WENDARO_HOME=$(winepath -w "$1" 2>/dev/null) \
    tools/wine-run.sh "$windows/bin/components_store_exchange.exe" "$2" "$passphrase" | tr -d '\r'
}

status=0
for writer in linux windows; do
  home=$scratch/written-on-$writer
  mkdir -p "$home"
  "on_$writer" "$home" write
  on_linux "$home" dump >"$scratch/$writer-read-on-linux.txt"
  on_windows "$home" dump >"$scratch/$writer-read-on-windows.txt"
  values=$(wc -l <"$scratch/$writer-read-on-linux.txt")
  sealed=$(grep -c $'\tsealed\t' "$scratch/$writer-read-on-linux.txt" || true)
  if cmp -s "$scratch/$writer-read-on-linux.txt" "$scratch/$writer-read-on-windows.txt"; then
    echo "store written on $writer: $values values ($sealed sealed) read the same on Linux and under Wine"
  else
    echo "store written on $writer: Linux and Wine read it differently:"
    diff "$scratch/$writer-read-on-linux.txt" "$scratch/$writer-read-on-windows.txt" || true
    status=1
  fi
done
if ! cmp -s "$scratch/linux-read-on-linux.txt" "$scratch/windows-read-on-linux.txt"; then
  echo "the stores written on Linux and on Windows hold different values:"
  diff "$scratch/linux-read-on-linux.txt" "$scratch/windows-read-on-linux.txt" || true
  status=1
fi
exit $status
