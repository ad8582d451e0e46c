/*
 * Lists the Wine prefixes where a terminal may be installed and puts together the command that
 * starts one. The prefixes come from the environment and the home folder as candidates only: the
 * fixed names are added without a look at the disk. The functions for native Windows places return
 * empty results here.
 */
#include "platform/TerminalPlaces.h"

#include <QStandardPaths>
#include <algorithm>
#include <filesystem>
#include <system_error>

namespace orvanel {

namespace {

void AddChildren(const std::string& parent, std::vector<std::string>& into) {
    std::vector<std::string> children;
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable folder from throwing: the loop ends
    // and the entries read so far are kept.
    for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end;
         it.increment(ec)) {
        children.push_back(it->path().string());
    }
    // Directory order is unspecified; sorting only the new children keeps the result repeatable
    // and leaves the earlier candidates in front.
    std::sort(children.begin(), children.end());
    into.insert(into.end(), children.begin(), children.end());
}

}  // namespace

TerminalPlaceCandidates DefaultTerminalPlaces(
    const std::function<std::string(const char* name)>& variable) {
    TerminalPlaceCandidates places;
    const std::string winePrefix = variable("WINEPREFIX");
    if (!winePrefix.empty()) {
        places.prefixes.push_back(winePrefix);
    }
    const std::string home = variable("HOME");
    if (!home.empty()) {
        for (const char* name : {"/.wine", "/.mt4", "/.mt5"}) {
            places.prefixes.push_back(home + name);
        }
        AddChildren(home + "/.local/share/bottles/bottles", places.prefixes);
        AddChildren(home + "/.PlayOnLinux/wineprefix", places.prefixes);
    }
    return places;
}

std::vector<std::string> NativeTerminalDataRoots() {
    return {};
}

std::string NativePathOfWindowsPath(std::string_view) {
    return {};
}

TerminalLaunch TerminalLaunchOf(const QString& executable, const QString& installDir,
                                const QString& winePrefix, const std::optional<QString>& runner) {
    TerminalLaunch launch;
    if (!winePrefix.isEmpty()) {
        // Each prefix has its own registry and fonts; the terminal must run in the one it was
        // installed into, whatever WINEPREFIX this program was started with.
        launch.program = runner ? *runner : QStringLiteral("wine");
        launch.winePrefix = winePrefix;
    } else if (runner) {
        launch.program = *runner;
    } else {
        // With neither prefix nor runner, the desktop's own file association decides what opens
        // the executable.
        launch.program = QStringLiteral("xdg-open");
    }
    launch.arguments = QStringList{executable};
    launch.workingDirectory = installDir;
    return launch;
}

std::optional<QString> FindWindowsProgramRunner() {
    const QString wine = QStandardPaths::findExecutable(QStringLiteral("wine"));
    // An empty string would count as a given runner in TerminalLaunchOf and become the program, so
    // "not found" has to be nullopt.
    if (wine.isEmpty()) {
        return std::nullopt;
    }
    return wine;
}

}  // namespace orvanel
