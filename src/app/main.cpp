#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

#include "app/AppEntry.h"
#include "app/CommandLine.h"
#include "app/DataLocation.h"
#include "app/MessageSink.h"
#include "feed/HttpClient.h"
#include "launcher/Launcher.h"
#include "platform/app/ShutdownSignals.h"

namespace {

void Print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// The executable the user started: the launcher when it started this client (it passes its own
// path), else this file. Names and folders derive from it, so they are the same either way.
QString StartedExecutable(const QByteArray& launcherPath) {
    const QString launcher = QFile::decodeName(launcherPath);
    if (!launcher.isEmpty() && QFileInfo(launcher).isAbsolute() && QFileInfo(launcher).isFile()) {
        return launcher;
    }
    return QCoreApplication::applicationFilePath();
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else: a stop request from here on is honoured, never fatal.
    orvanel::CatchStopSignals();
    // Taken out of the environment before any thread or program could inherit it.
    const char* launchedBy = std::getenv(orvanel::kLauncherPathVariable);
    const QByteArray launcherPath = launchedBy != nullptr ? QByteArray(launchedBy) : QByteArray();
    qunsetenv(orvanel::kLauncherPathVariable);
    // Read before the application object: --help and --version must work without a display.
    const orvanel::CommandLine options =
        orvanel::ParseCommandLine(orvanel::ArgumentList(argc, argv));
    switch (options.action) {
        case orvanel::CommandLine::Action::Help:
        case orvanel::CommandLine::Action::Version:
            Print(stdout, options.text);
            return 0;
        case orvanel::CommandLine::Action::Error:
            Print(stderr, options.text);
            return 2;
        case orvanel::CommandLine::Action::Run:
            break;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvanel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("orvanel"));
    const orvanel::HttpGlobalSetup http;

    const QString executable = StartedExecutable(launcherPath);
    const orvanel::DataLocation location =
        orvanel::DecideDataLocation(orvanel::ProbeDataLocation(executable, options));
    // Asked to stop before anything was made: nothing to save, nothing to leave behind.
    if (orvanel::StopSignalArrived()) {
        return 0;
    }
    const QString prepareError = orvanel::PrepareDataLocation(location);
    if (!prepareError.isEmpty()) {
        // Without a folder to write to nothing the trader does could be kept.
        orvanel::DialogMessageSink().ShowErrorReport(orvanel::StandardErrorText(prepareError));
        return 0;
    }
    orvanel::AppEnvironment env = orvanel::AppEnvironment::ForExecutable(location, executable);
    for (const QString& directory : options.terminalDirs) {
        env.terminalDirs.push_back(QFile::encodeName(QDir(directory).absolutePath()).toStdString());
    }
    return orvanel::RunOrvanel(env);
}
