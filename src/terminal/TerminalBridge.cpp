#include "terminal/TerminalBridge.h"

#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include "base/AtomicFile.h"
#include "base/Error.h"
#include "terminal/TerminalTargets.h"

namespace orvanel {

namespace {

// Longest file name the usual Linux file systems accept, in bytes.
constexpr size_t kMaxFileNameBytes = 255;

QString DecodePath(const std::string& path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

bool IsDirectory(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string MissingExpertNotice(const TerminalLayout& layout) {
    if (layout.kind == TerminalKind::Mt4Legacy) {
        return kExpertNotInstalledMessage;
    }
    return layout.expertFileName +
           " was not found beside the program, so the expert advisor was not installed. The "
           "signal files will still be written to \"" +
           layout.filesDir + "\"; copy " + layout.expertFileName + " into \"" + layout.expertsDir +
           "\" to trade automatically.";
}

}  // namespace

// The temporary name starts with "." so it can never be a symbol's file: the expert advisor only
// ever opens safe names, and those never start with ".".
std::string WriteSignalFile(const std::string& dir, const std::string& fileName,
                            std::string_view data, FileIdentity* written) {
    AtomicWriteOptions options;
    // No fsync: the files are rewritten every poll and removed at exit, so only what a reader
    // sees matters, and the rename alone makes that all or nothing.
    options.syncToDisk = false;
    // The terminal's folder is not ours: a link planted in it is replaced, never written through.
    options.followSymbolicLink = false;
    // A sticky directory, a read-only mount point of the file or a file held open elsewhere can
    // refuse the replacement while still letting us write the file itself.
    options.rewriteInPlaceWhenRefused = true;
    options.written = written;
    return WriteFileAtomically(dir + "/" + fileName, data, options);
}

InstallResult InstallExpertAdvisor(const std::string& exeDir, const std::string& terminalDir) {
    InstallResult result;
    result.layout = DetectLayout(terminalDir);
    const TerminalLayout& layout = result.layout;
    const auto refuse = [&result](std::string detail) {
        result.outcome = InstallOutcome::NotMt4Dir;
        result.detail = std::move(detail);
        return result;
    };
    if (terminalDir.empty() || !layout.recognised || !IsDirectory(layout.expertsDir)) {
        return refuse("There is no directory " + layout.expertsDir);
    }
    std::string source = exeDir;
    if (!source.empty() && source.back() != '/') {
        source += '/';
    }
    source += layout.expertFileName;
    struct stat info;
    if (::stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        // Refusing a real terminal directory because our own package lacks a file would leave
        // the user nothing to choose; the signal files are still worth writing.
        result.outcome = InstallOutcome::AcceptedWithoutExpert;
        result.detail = "There is no file " + source;
        result.notice = MissingExpertNotice(layout);
        return result;
    }
    QFile input(DecodePath(source));
    if (!input.open(QIODevice::ReadOnly)) {
        return refuse("Cannot open file " + source + ": " +
                      input.errorString().toLocal8Bit().toStdString());
    }
    const QByteArray content = input.readAll();
    if (input.error() != QFileDevice::NoError) {
        return refuse("Cannot read file " + source + ": " +
                      input.errorString().toLocal8Bit().toStdString());
    }
    const std::string error = WriteFileAtomically(
        layout.expertsDir + "/" + layout.expertFileName,
        std::string_view(content.constData(), static_cast<size_t>(content.size())));
    if (!error.empty()) {
        return refuse(error);
    }
    result.outcome = InstallOutcome::Installed;
    return result;
}

bool IsSafeSymbolFileName(std::string_view symbol) {
    if (symbol.empty() || symbol.size() > kMaxFileNameBytes || symbol.front() == '.') {
        return false;
    }
    for (const char c : symbol) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':') {
            return false;
        }
    }
    return true;
}

ExportReport ExportSignalFiles(const std::string& terminalDir, const SignalList& records) {
    ExportReport report;
    const std::string error = ExportToTerminal({terminalDir, {}}, records, report);
    if (!error.empty()) {
        throw Error(error);
    }
    return report;
}

void DeleteSignalFiles(const std::string& terminalDir,
                       const std::vector<std::string>& symbolItems) {
    DeleteTerminalFiles({{terminalDir, {}}}, symbolItems);
}

TerminalLaunch TerminalCommand(const std::string& terminalDir,
                               const std::optional<QString>& winePath) {
    const TerminalLayout layout = DetectLayout(terminalDir);
    return TerminalLaunchOf(DecodePath(layout.executable), DecodePath(layout.installDir),
                            DecodePath(layout.winePrefix), winePath);
}

std::optional<QString> FindWine() {
    return FindWindowsProgramRunner();
}

void StartTerminal(const std::string& terminalDir) {
    const TerminalLaunch launch = TerminalCommand(terminalDir, FindWine());
    QProcess process;
    process.setProgram(launch.program);
    process.setArguments(launch.arguments);
    process.setWorkingDirectory(launch.workingDirectory);
    if (!launch.winePrefix.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WINEPREFIX"), launch.winePrefix);
        process.setProcessEnvironment(environment);
    }
    process.startDetached();
}

}  // namespace orvanel
