# The cross build for Windows (cmake/x86_64-w64-mingw32.cmake): what it builds for now.
#
# It builds every library of src/ from the sources that compile for Windows as they are, and every
# test program that then compiles and links; the rest waits for the platform layer and is listed
# here with the reason. Nothing of this file is read by the Linux build.

# Qt as built by scripts/windows-deps: no Multimedia (sounds), no D-Bus (notifications, resume,
# the keyring's Secret Service); Network brings QLocalServer, which Multimedia brings on Linux.
set(ORVANEL_QT_COMPONENTS Core Gui Widgets Network Test Sql)

# Sources that do not compile for Windows yet, each for its platform service. A test source
# listed here is left out of its test program.
set(ORVANEL_WINDOWS_EXCLUDED_SOURCES
  # POSIX file modes under a umask, a child process held by seccomp (fork, prctl): Linux only
  tests/unit/base/AtomicFileModeTest.cpp
)
list(TRANSFORM ORVANEL_WINDOWS_EXCLUDED_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)

# Test folders left out of the Windows build (the GUI tests are, as long as the window is).
# Linux only for good: the reference mirror, a Linux server (integration/service); the .deb's
# folder (integration/package) tests the Windows installer instead. For now: the loopback servers over POSIX sockets (arpa/inet.h,
# sys/socket.h, poll.h) of the feed, session and alerts tests and of the soak mirror
# (tests/support/soak), and setenv/geteuid in their fixtures.
set(ORVANEL_WINDOWS_SKIPPED_TESTS
  integration/service
  integration/feed integration/session integration/alerts integration/soak
  # the signal files' tests walk Wine-prefix layouts with POSIX links and modes, and the bridge
  # test changes user with setuid/setgid
  unit/terminal
  # Linux only for good: D-Bus notifications and wake-ups, stop signals, the launcher.
  gui/desktop
  # The screen reader's test drives the Linux client and the reference mirror through AT-SPI.
  gui/screenreader
  # For now: the shared GUI support code (tests/gui/support: the SOAP mirror over POSIX sockets
  # and the reference service's core) and, in hostile, its own POSIX servers and rlimits.
  gui/access gui/alerts gui/details gui/hostile gui/locale gui/overview gui/soak gui/terminals
  gui/tray gui/window gui/chooser gui/history gui/support
)

# Benchmarks and fuzz targets measure and fuzz the Linux build.
set(ORVANEL_BUILD_BENCH OFF CACHE BOOL "Build the benchmark programs" FORCE)
set(ORVANEL_BUILD_FUZZ OFF CACHE BOOL "Build the libFuzzer targets (needs clang)" FORCE)

# Discovery lists a test program's cases when ctest runs, with the Wine server of the run
# already up, not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# -Wall -Wextra stay; windows.h's min and max macros would break std::min and std::max.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)

# The runnable folder bin/ (the DLLs beside orvanel.exe), the installer and the portable zip.
include(${CMAKE_SOURCE_DIR}/cmake/WindowsDeploy.cmake)
