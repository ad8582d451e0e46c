#include "app/SingleInstance.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

namespace orvanel {

SingleInstance::SingleInstance(const QString& name, const QString& directory)
    : path_(QDir(directory.isEmpty() ? DefaultDirectory() : directory)
                .filePath(name + QStringLiteral(".lock"))),
      lock_(std::make_unique<QLockFile>(path_)) {
    // Never treat a lock as stale by its age: a copy running for weeks still holds it. A lock
    // left by a dead process is recognised by its process id and taken over.
    lock_->setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::TryAcquire() {
    if (lock_->isLocked()) {
        return true;
    }
    return lock_->tryLock(0);
}

QString SingleInstance::DefaultDirectory() {
    QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (directory.isEmpty() || !QDir().mkpath(directory)) {
        directory = QDir::tempPath();
    }
    return directory;
}

}  // namespace orvanel
