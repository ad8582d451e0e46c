#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where this system keeps MetaTrader terminals, and how one is started here. Paths are in the
// system's character set, "/"-separated, without a trailing "/".
namespace orvanel {

// The places a search for the user's terminals starts from. None of them needs to exist.
struct TerminalPlaceCandidates {
    // Wine prefixes: folders expected to hold drive_c.
    std::vector<std::string> prefixes;
    // Folders programs are installed into; terminal.exe/terminal64.exe is looked for below them.
    std::vector<std::string> installRoots;
    // Folders holding a terminal data folder per installation (<root>/<id>/origin.txt).
    std::vector<std::string> dataRoots;
};

// The places of this system, from the environment as variable reads it (an unset variable reads
// as empty). Linux: $WINEPREFIX, ~/.wine, ~/.mt4, ~/.mt5, every bottle of Bottles and every
// PlayOnLinux prefix, in that order. Windows: %ProgramFiles% and %ProgramFiles(x86)% to install
// into, %APPDATA%/MetaQuotes/Terminal for the data folders.
TerminalPlaceCandidates DefaultTerminalPlaces(
    const std::function<std::string(const char* name)>& variable);

// The folders holding the data folders of the terminals installed natively on this system (not in
// a Wine prefix), as DefaultTerminalPlaces gives them for this user. Empty on Linux.
std::vector<std::string> NativeTerminalDataRoots();

// Where a Windows path from an origin.txt of a native data folder lies: the path itself,
// "/"-separated, on Windows; empty on Linux, where such paths only mean something inside a prefix.
std::string NativePathOfWindowsPath(std::string_view windowsPath);

// How a terminal's program is started.
struct TerminalLaunch {
    QString program;
    QStringList arguments;
    // The terminal's own directory, so it finds its files however it is started; empty when off.
    QString workingDirectory;
    // WINEPREFIX for the program, the folder holding drive_c; empty: the environment's is kept.
    QString winePrefix;
};

// Linux: a terminal inside a Wine prefix runs through runner (or "wine" from the PATH) with
// WINEPREFIX set to that prefix; a native folder runs through runner when given, otherwise through
// the desktop's opener. Windows: the program itself, runner and prefix unused. The path is always
// one argument, never parsed by a shell.
TerminalLaunch TerminalLaunchOf(const QString& executable, const QString& installDir,
                                const QString& winePrefix, const std::optional<QString>& runner);

// What runs Windows programs on this system when they do not run by themselves: wine from the
// PATH on Linux (none when it is missing); none on Windows.
std::optional<QString> FindWindowsProgramRunner();

}  // namespace orvanel
