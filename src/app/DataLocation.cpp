/*
 * Finds the folder for the shipped files and the folder for written ones, then makes the second
 * ready for use. ProbeDataLocation collects facts from the disk and the command line,
 * DecideDataLocation turns them into two folders by path text alone, and PrepareDataLocation acts
 * on the result. It appends bare file names to both folders, so it needs the closing "/" that the
 * decision puts on them.
 */
#include "app/DataLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/CommandLine.h"
#include "base/AtomicFile.h"
#include "platform/Paths.h"

namespace orvanel {

namespace {

QString WithSlash(const QString& directory) {
    return directory.endsWith(u'/') ? directory : directory + u'/';
}

// False for a missing path and for a folder, so a directory that merely bears the marker's name
// does not make the program portable.
bool IsFile(const QString& path) {
    return QFileInfo(path).isFile();
}

}  // namespace

DataLocation DecideDataLocation(const DataLocationFacts& facts) {
    DataLocation location;
    const QString beside = WithSlash(facts.executableDir);
    if (facts.readOnlyBesideExecutable || !facts.readOnlyInShare) {
        location.readOnlyDir = beside;
    } else {
        // cleanPath folds the ".." and drops a closing slash, so WithSlash must come last:
        // /opt/x/bin gives /opt/x/share/orvanel/.
        location.readOnlyDir =
            WithSlash(QDir::cleanPath(facts.executableDir + QStringLiteral("/../share/orvanel")));
    }
    if (!facts.dataDirOption.isEmpty()) {
        location.dataDir = WithSlash(QDir::cleanPath(facts.dataDirOption));
    } else if (facts.portableOption || facts.portableMarker) {
        location.portable = true;
        location.dataDir = beside;
    } else {
        location.dataDir = WithSlash(QDir::cleanPath(facts.userDataDir));
    }
    // Compares spelling, not the folders themselves; two spellings of one folder do turn seeding
    // on, but PrepareDataLocation then finds the list present and leaves it.
    location.seedServerList = location.dataDir != location.readOnlyDir;
    return location;
}

DataLocationFacts ProbeDataLocation(const QString& executablePath, const CommandLine& options) {
    DataLocationFacts facts;
    const QFileInfo executable(executablePath);
    facts.executableDir = executable.absolutePath();
    facts.portableOption = options.portable;
    facts.portableMarker =
        IsFile(facts.executableDir + u'/' + QString::fromLatin1(kPortableMarker));
    if (!options.dataDir.isEmpty()) {
        // A relative folder is resolved against the current directory: "data" given in /home/u
        // becomes /home/u/data.
        facts.dataDirOption = QDir(options.dataDir).absolutePath();
    }
    facts.userDataDir = UserDataDirectory();
    const QString probe = QString::fromLatin1(kReadOnlyDataProbe);
    facts.readOnlyBesideExecutable = IsFile(facts.executableDir + u'/' + probe);
    facts.readOnlyInShare =
        IsFile(facts.executableDir + QStringLiteral("/../share/orvanel/") + probe);
    return facts;
}

QString UserDataDirectory() {
    return platform::UserDataDirectory();
}

QString PrepareDataLocation(const DataLocation& location) {
    const QString directory = location.dataDir;
    if (!QFileInfo(directory).isDir()) {
        // Without cleanPath the closing slash would make the parent of /x/data/ come out as
        // /x/data itself, and mkpath would create it without the owner-only permissions.
        const QString parent = QFileInfo(QDir::cleanPath(directory)).absolutePath();
        // Positions and alarm history are nobody else's business: the folder made here is the
        // owner's alone. Folders above it are made as the system makes them.
        if (!QDir().mkpath(parent) ||
            !QDir().mkdir(directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            // mkdir also fails when something else has made the folder since the first check,
            // which is no error here.
            if (!QFileInfo(directory).isDir()) {
                return QStringLiteral("Cannot create the data folder ") + directory;
            }
        }
    }
    if (!location.seedServerList) {
        return QString();
    }
    const QString name = QString::fromLatin1(kServerListName);
    const QString target = directory + name;
    const QString shipped = location.readOnlyDir + name;
    if (QFileInfo::exists(target) || !IsFile(shipped)) {
        // A list the user already has is theirs; with nothing shipped the start-up reports the
        // missing list as it always does.
        return QString();
    }
    QFile source(shipped);
    if (!source.open(QIODevice::ReadOnly)) {
        return QStringLiteral("Cannot read ") + shipped;
    }
    const QByteArray content = source.readAll();
    const std::string error =
        WriteFileAtomically(QFile::encodeName(target).toStdString(),
                            std::string_view(content.constData(), content.size()));
    if (!error.empty()) {
        return QString::fromLocal8Bit(error);
    }
    return QString();
}

}  // namespace orvanel
