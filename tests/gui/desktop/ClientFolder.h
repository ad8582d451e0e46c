#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace orvanel::guitest {

// A temporary folder for real starts of the executable: its HOME ("home"), its runtime folder
// ("run", the user's alone, or Qt will not use it) and its data folder ("data").
class ClientFolder {
public:
    // Makes the three folders; false when one cannot be made.
    bool Make() {
        if (!root_.isValid()) {
            return false;
        }
        for (const char* folder : {"home", "run", "data"}) {
            if (!QDir(root_.path()).mkpath(QString::fromLatin1(folder))) {
                return false;
            }
        }
        return QFile::setPermissions(Path("run"),
                                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString Root() const { return root_.path(); }
    QString Path(const char* name) const { return root_.filePath(QString::fromLatin1(name)); }

    // Starts the executable with its files here and no desktop buses (the program must run
    // without them); false when it did not start within waitMs.
    bool Start(QProcess& process, const QString& executable, int waitMs) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), Path("home"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path("run"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + Path("run") + QStringLiteral("/none"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(executable, {QStringLiteral("--data-dir"), Path("data")});
        return process.waitForStarted(waitMs);
    }

private:
    QTemporaryDir root_;
};

}  // namespace orvanel::guitest
