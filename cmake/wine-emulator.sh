#!/bin/sh
# Runs a Windows program of the cross build under Wine: the emulator of
# cmake/x86_64-w64-mingw32.cmake, so ctest and gtest_discover_tests start the tests through it.
#
#   wine-emulator.sh WINEPREFIX DLL_DIRS PROGRAM [ARGS...]
#
# WINEPREFIX is the build's own prefix (created on first use; scripts/test-windows makes a fresh
# one per run and keeps a wineserver running beside it). DLL_DIRS, separated by ':', are the
# cache's folders of DLLs (Qt, libcurl, QtKeychain); MinGW's runtime DLLs (libstdc++, libgcc,
# winpthread) are added. Wine does not pass Unix variables starting with QT_ to Windows programs,
# so the tests' platform plugin arrives as WINEQT_QPA_PLATFORM; QtTest's messages go to stderr,
# not to OutputDebugString, as no console is attached under a pipe.
set -eu
prefix=$1
dll_dirs=$2
shift 2

mingw_runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
winepath=
old_ifs=$IFS
IFS=:
for dir in $mingw_runtime /usr/x86_64-w64-mingw32/lib $dll_dirs; do
  [ -n "$dir" ] || continue
  winepath="${winepath:+$winepath;}Z:$(printf '%s' "$dir" | tr / '\\')"
done
IFS=$old_ifs

export WINEPREFIX="${ORVANEL_WINEPREFIX:-$prefix}"
export WINEPATH="$winepath${WINEPATH:+;$WINEPATH}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEQT_QPA_PLATFORM="${WINEQT_QPA_PLATFORM:-offscreen}"
export WINEQT_FORCE_STDERR_LOGGING=1
exec /usr/lib/wine/wine64 "$@"
