#pragma once

#include <QString>
#include <memory>

class QLockFile;

namespace orvanel {

// Keeps the program to one running copy per user. The lock is a file that the system releases
// with the process, so a copy that crashed never blocks the next start.
class SingleInstance {
public:
    // The lock is directory/name.lock; an empty directory means the user's runtime directory
    // (the temporary directory where there is none).
    explicit SingleInstance(const QString& name, const QString& directory = QString());
    ~SingleInstance();

    // True when this process now holds the lock; false when another copy holds it.
    bool TryAcquire();
    QString LockPath() const { return path_; }

    static QString DefaultDirectory();

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
};

}  // namespace orvanel
