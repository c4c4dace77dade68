#!/usr/bin/env bash
# Runs a 32-bit Windows program of a build folder under Wine, in that build
# folder's own Wine prefix (BUILD/wine for a program under BUILD/bin/, or
# WENDARO_WINE_PREFIX): the emulator through which CMake, CTest and
# GoogleTest's discovery start every program of the Windows build
# (cmake/i686-w64-mingw32.cmake).
#   tools/wine-run.sh PROGRAM [ARGUMENTS...]
#
# The first Wine program after the Wine server starts launches Wine's helper
# processes, which keep that program's standard output open: a caller reading
# it to its end (CTest, a pipe) would wait for them. So the server is started
# here first, detached and persistent, and one throw-away program launches
# the helpers with no output of ours. tools/build-windows.sh makes the prefix;
# tools/test-windows.sh stops the server at the end (wineserver -k).
set -euo pipefail
program=$1
case "$program" in
  */bin/*) build=${program%/bin/*} ;;
  *) build=. ;;
esac
export WINEPREFIX=${WENDARO_WINE_PREFIX:-$(cd "$build" && pwd)/wine}
export WINEARCH=win32
# Programs in folders of their own below bin/ find the build's DLLs in bin/
# by the system's search path, as on Windows by PATH.
if [ -d "$build/bin" ]; then
  bin=$(cd "$build/bin" && pwd)
  export WINEPATH="Z:${bin//\//\\}${WINEPATH:+;$WINEPATH}"
fi
export WINEDEBUG=${WINEDEBUG:--all}
if [ ! -d "$WINEPREFIX/drive_c" ]; then
  echo "wine-run.sh: no Wine prefix at $WINEPREFIX (tools/build-windows.sh makes it)" >&2
  exit 125
fi
# One caller at a time starts the server; the lock's descriptor is not
# handed on to the server, which would hold the lock for its whole life.
{
  flock 9
  # Exit status 0: no server was running, this one is new.
  if setsid wineserver -p </dev/null >/dev/null 2>&1 9>&-; then
    setsid wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
} 9>"$WINEPREFIX/.wine-run.lock"
exec wine "$@"
