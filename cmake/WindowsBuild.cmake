# The cross build for Windows (cmake/x86_64-w64-mingw32.cmake): what it builds for now.
#
# It builds every library of src/ from the sources that compile for Windows as they are, and every
# test program that then compiles and links; the rest waits for the platform layer and is listed
# here with the reason. Nothing of this file is read by the Linux build.

# Qt as built by scripts/windows-deps: no Multimedia (sounds), no D-Bus (notifications, resume,
# the keyring's Secret Service); Network brings QLocalServer, which Multimedia brings on Linux.
set(ORVANEL_QT_COMPONENTS Core Gui Widgets Network Test Sql)

# Sources that do not compile for Windows yet, each for its platform service:
set(ORVANEL_WINDOWS_EXCLUDED_SOURCES
  # lstat, O_NOFOLLOW, O_CLOEXEC, fchmod, fsync: the atomic replace
  src/base/AtomicFile.cpp
  # lstat and the signal-file list's atomic write
  src/terminal/WrittenSignalFiles.cpp
  # inet_pton from <arpa/inet.h>
  src/alerts/AlertConfig.cpp
  # O_NOFOLLOW, O_CLOEXEC, fchmod: the secrets' fallback file
  src/alerts/SecretStore.cpp
  # QSoundEffect (Qt Multimedia)
  src/app/SoundPlayer.cpp
  # org.freedesktop.Notifications and logind's PrepareForSleep over D-Bus
  src/app/DesktopNotifier.cpp
  src/app/SleepWatcher.cpp
  # SIGTERM/SIGINT/SIGHUP through a socket pair
  src/app/ShutdownSignals.cpp
  # flock on a lock file in $XDG_RUNTIME_DIR
  src/app/SingleInstance.cpp
  # the session and system buses for the notifier and the resume watcher
  src/app/AppEntry.cpp
)
list(TRANSFORM ORVANEL_WINDOWS_EXCLUDED_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)

# Test folders left out of the Windows build. Linux only for good: the D-Bus buses, the stop
# signals and the launcher (gui/desktop), AT-SPI (gui/screenreader), the .deb (integration/package)
# and the reference mirror, a Linux server (integration/service). For now: what runs a loopback
# server over POSIX sockets (the feed's and the alerts' servers, the soak mirror, the GUI tests'
# SOAP mirror, which the reference service's documents also bring in) or links a source above.
set(ORVANEL_WINDOWS_SKIPPED_TESTS
  gui/desktop gui/screenreader integration/package integration/service
)

# Benchmarks and fuzz targets measure and fuzz the Linux build.
set(ORVANEL_BUILD_BENCH OFF CACHE BOOL "Build the benchmark programs" FORCE)
set(ORVANEL_BUILD_FUZZ OFF CACHE BOOL "Build the libFuzzer targets (needs clang)" FORCE)

# Discovery lists a test program's cases when ctest runs, with the Wine server of the run
# already up, not at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# -Wall -Wextra stay; windows.h's min and max macros would break std::min and std::max.
add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
