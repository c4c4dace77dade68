# Cross-compiling for 32-bit Windows with mingw-w64 (i686, posix threads: the
# win32 thread model has no std::mutex or std::thread), against the real
# Windows headers and libraries of that toolchain. Programs built here run
# through Wine (CMAKE_CROSSCOMPILING_EMULATOR), which is how CTest and
# GoogleTest's test discovery start them; tools/build-windows.sh makes the
# Wine prefix the emulator uses.
#
#   cmake -S . -B build-windows --toolchain cmake/i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and test runs under Wine in the build folder's own prefix,
# wine/ (tools/wine-run.sh).
get_filename_component(wendaro_tools ${CMAKE_CURRENT_LIST_DIR}/../tools ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${wendaro_tools}/wine-run.sh)
