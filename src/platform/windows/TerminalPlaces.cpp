#include "platform/TerminalPlaces.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

namespace orvanel {

namespace {

// A folder named by the environment as this code spells paths: "/"-separated, no trailing "/".
std::string Folder(const std::string& value) {
    if (value.empty()) {
        return {};
    }
    QString path = QDir::cleanPath(QDir::fromNativeSeparators(QFile::decodeName(value.c_str())));
    while (path.size() > 3 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return QFile::encodeName(path).toStdString();
}

std::string Variable(const char* name) {
    return QFile::encodeName(qEnvironmentVariable(name)).toStdString();
}

}  // namespace

TerminalPlaceCandidates DefaultTerminalPlaces(
    const std::function<std::string(const char* name)>& variable) {
    TerminalPlaceCandidates places;
    // A 64-bit Windows installs 32-bit programs (the MetaTrader 4 terminals) under the second.
    for (const char* name : {"ProgramFiles", "ProgramFiles(x86)"}) {
        const std::string folder = Folder(variable(name));
        if (!folder.empty()) {
            places.installRoots.push_back(folder);
        }
    }
    // Every installed terminal keeps its MQL4/MQL5 folders here, in a folder named by a hash of
    // its install path, with an origin.txt naming that path.
    const std::string appData = Folder(variable("APPDATA"));
    if (!appData.empty()) {
        places.dataRoots.push_back(appData + "/MetaQuotes/Terminal");
    }
    return places;
}

std::vector<std::string> NativeTerminalDataRoots() {
    return DefaultTerminalPlaces(Variable).dataRoots;
}

std::string NativePathOfWindowsPath(std::string_view windowsPath) {
    if (windowsPath.size() < 2 || windowsPath[1] != ':') {
        return {};
    }
    return Folder(std::string(windowsPath));
}

TerminalLaunch TerminalLaunchOf(const QString& executable, const QString& installDir,
                                const QString&, const std::optional<QString>&) {
    // A Windows program starts by itself; the path is the program, not an argument.
    TerminalLaunch launch;
    launch.program = QDir::toNativeSeparators(executable);
    launch.workingDirectory = QDir::toNativeSeparators(installDir);
    return launch;
}

std::optional<QString> FindWindowsProgramRunner() {
    return std::nullopt;
}

}  // namespace orvanel
