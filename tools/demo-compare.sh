#!/usr/bin/env bash
# Runs `wendaro demo` in both builds, the Windows build's under Wine in a
# fresh 32-bit prefix, and compares what the two print: every step, result,
# credential and event text must be the same once the parts that differ by
# nature are normalised (the home's path and its separators, times, the
# demo's duration, how a private file is described) and the event lines
# that the follower thread prints during a pass are compared in their own
# order, apart from the pass's other lines, which they may overtake.
#   tools/demo-compare.sh [LINUX_BUILD] [WINDOWS_BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
linux=${1:-build}
windows=${2:-build-windows}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/wendaro-demo-compare.XXXXXX")
export WENDARO_WINE_PREFIX=$scratch/wine
trap 'WINEPREFIX=$WENDARO_WINE_PREFIX wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT

WINEPREFIX=$WENDARO_WINE_PREFIX WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  wineboot -i </dev/null >/dev/null 2>&1
WINEPREFIX=$WENDARO_WINE_PREFIX wineserver -w

status=0
"$linux/bin/wendaro" demo --home "$scratch/linux-home" >"$scratch/linux.txt" 2>&1 || status=$?
if ((status != 0)); then
  echo "the Linux demo failed with exit code $status:"
  cat "$scratch/linux.txt"
  exit 1
fi
windows_home=$(WINEPREFIX=$WENDARO_WINE_PREFIX winepath -w "$scratch/windows-home" 2>/dev/null)
tools/wine-run.sh "$windows/bin/wendaro.exe" demo --home "$windows_home" \
  >"$scratch/windows.txt" 2>&1 || status=$?
if ((status != 0)); then
  echo "the demo under Wine failed with exit code $status:"
  tr -d '\r' <"$scratch/windows.txt"
  exit 1
fi

normalise() { # FILE
  python3 - "$1" <<'PYTHON'
import re
import sys

text = open(sys.argv[1], encoding="utf-8").read().replace("\r\n", "\n")
home = re.search(r"^  H=(.*)$", text, re.M).group(1)
text = text.replace(home, "<home>")
# Windows' separators, in paths and registry names alike.
text = text.replace("\\", "/")
text = re.sub(r"\d{4}-\d\d-\d\d[ T]\d\d:\d\d(:\d\d(\.\d+)?)?Z?", "<time>", text)
text = re.sub(r"Done in \d+\.\d s", "Done in <seconds> s", text)
text = re.sub(r"in private files \([^)]*\)", "in private files (<private>)", text)
out = []
events = []
for line in text.split("\n"):
    # A pass's event lines come from another thread: kept in their own
    # order, after the pass's other lines.
    if line.startswith("event "):
        events.append(line)
        continue
    if line.startswith("summary ") or line.startswith("== "):
        out.extend(events)
        events = []
    out.append(line)
out.extend(events)
print("\n".join(out))
PYTHON
}

normalise "$scratch/linux.txt" >"$scratch/linux.normal"
normalise "$scratch/windows.txt" >"$scratch/windows.normal"
lines=$(wc -l <"$scratch/linux.normal")
steps=$(grep -c '^== [0-9]' "$scratch/linux.normal" || true)
checks=$(grep -c '^check .* as expected$' "$scratch/linux.normal" || true)
events=$(grep -c '^event ' "$scratch/linux.normal" || true)
if cmp -s "$scratch/linux.normal" "$scratch/windows.normal"; then
  echo "demo: Linux and Wine print the same $lines lines ($steps steps, $checks instructions" \
    "as expected, $events events during the passes) once homes, times and separators are normalised"
else
  echo "demo: Linux (<) and Wine (>) differ:"
  diff "$scratch/linux.normal" "$scratch/windows.normal" || true
  exit 1
fi
