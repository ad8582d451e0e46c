# Cross build for 64-bit Windows from Debian:
#
#   scripts/windows-deps
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake -S . -B build-windows
#
# Debian's MinGW-w64 compilers with posix threads (std::thread, std::mutex), the libraries
# scripts/windows-deps built into its cache (Qt, libcurl, GoogleTest, QtKeychain, cpp-httplib,
# SimpleIni) and Debian's own Qt host tools (moc, rcc, uic). Nothing of the host's /usr is
# searched for headers, libraries or packages, pkg-config included. Wine runs what was built, so
# ctest and gtest_discover_tests work as in a native build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORVANEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVANEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANEL_MINGW_TRIPLE}-windres)

# Where scripts/windows-deps put the libraries: its windows-deps.cmake in the cache
# (ORVANEL_CACHE, default ~/.cache/orvanel), or the file named by ORVANEL_WINDOWS_DEPS_FILE.
if(NOT ORVANEL_WINDOWS_DEPS_FILE)
  if(DEFINED ENV{ORVANEL_WINDOWS_DEPS_FILE})
    set(ORVANEL_WINDOWS_DEPS_FILE "$ENV{ORVANEL_WINDOWS_DEPS_FILE}")
  elseif(DEFINED ENV{ORVANEL_CACHE})
    set(ORVANEL_WINDOWS_DEPS_FILE "$ENV{ORVANEL_CACHE}/windows-deps.cmake")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(ORVANEL_WINDOWS_DEPS_FILE "$ENV{XDG_CACHE_HOME}/orvanel/windows-deps.cmake")
  else()
    set(ORVANEL_WINDOWS_DEPS_FILE "$ENV{HOME}/.cache/orvanel/windows-deps.cmake")
  endif()
endif()
if(NOT EXISTS "${ORVANEL_WINDOWS_DEPS_FILE}")
  message(FATAL_ERROR "No libraries built for Windows at ${ORVANEL_WINDOWS_DEPS_FILE}: "
    "run scripts/windows-deps (after scripts/setup windows) first")
endif()
include("${ORVANEL_WINDOWS_DEPS_FILE}")
set(ORVANEL_WINDOWS_PREFIXES
  ${ORVANEL_WINDOWS_QT} ${ORVANEL_WINDOWS_CURL} ${ORVANEL_WINDOWS_GTEST}
  ${ORVANEL_WINDOWS_QTKEYCHAIN} ${ORVANEL_WINDOWS_HTTPLIB} ${ORVANEL_WINDOWS_SIMPLEINI})
foreach(_prefix IN LISTS ORVANEL_WINDOWS_PREFIXES)
  if(NOT IS_DIRECTORY "${_prefix}")
    message(FATAL_ERROR "${_prefix} (named in ${ORVANEL_WINDOWS_DEPS_FILE}) is missing: "
      "run scripts/windows-deps again")
  endif()
endforeach()

# Headers, libraries and CMake packages from the MinGW sysroot and the cache only; programs
# (moc, rcc, uic, pkg-config) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ORVANEL_MINGW_TRIPLE} ${ORVANEL_WINDOWS_PREFIXES})
list(APPEND CMAKE_PREFIX_PATH ${ORVANEL_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A cross-built Qt runs the host's tools of the same version (Debian's qt6-base-dev-tools).
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# pkg-config must hand out the cache's .pc files, never the host's (-licu... in a MinGW link).
set(_pc_dirs /usr/${ORVANEL_MINGW_TRIPLE}/lib/pkgconfig)
foreach(_prefix IN LISTS ORVANEL_WINDOWS_PREFIXES)
  list(APPEND _pc_dirs ${_prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" _pc_dirs "${_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# Wine runs the tests (and gtest_discover_tests' listing) in the build's own prefix, with the
# cache's DLL folders and MinGW's runtime on WINEPATH (cmake/wine-emulator.sh).
if(EXISTS /usr/lib/wine/wine64)
  set(_dll_dirs ${ORVANEL_WINDOWS_QT}/bin ${ORVANEL_WINDOWS_CURL}/bin ${ORVANEL_WINDOWS_QTKEYCHAIN}/bin)
  string(REPLACE ";" ":" _dll_dirs "${_dll_dirs}")
  set(CMAKE_CROSSCOMPILING_EMULATOR
    /bin/sh ${CMAKE_CURRENT_LIST_DIR}/wine-emulator.sh ${CMAKE_BINARY_DIR}/wine-prefix ${_dll_dirs})
endif()
