#include "platform/app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstring>

namespace orvanel {

namespace {

// A request is one short line; anything longer is not from a copy of this program.
constexpr qint64 kMaxRequest = 64;
// A peer that connects and says nothing is dropped after this long.
constexpr int kPeerTimeoutMs = 5000;
// How often a later start looks for the socket of a copy that does not listen yet.
constexpr qint64 kListenRetryMs = 20;

// A folder only this user can reach: a directory of its own (not a link to one) that nobody
// else may enter. Anyone who could create names in it could take the lock first and keep this
// user's copy from starting.
bool IsPrivateFolder(const QString& path) {
    struct stat info;
    const QByteArray name = QFile::encodeName(path);
    return !path.isEmpty() && ::lstat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// folder inside base, made for this user alone when missing; empty when it cannot be made so.
QString PrivateFolderIn(const QString& base, const QString& folder) {
    if (base.isEmpty() || !QDir().mkpath(base)) {
        return {};
    }
    const QString path = QDir(base).filePath(folder);
    const QByteArray name = QFile::encodeName(path);
    ::mkdir(name.constData(), 0700);
    struct stat info;
    // One of ours made by an older copy or with a loose umask is closed up; anyone else's is
    // never used.
    if (::lstat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) {
        ::chmod(name.constData(), 0700);
    }
    return IsPrivateFolder(path) ? path : QString();
}

}  // namespace

// Held with flock(), which the system lets go with the process however it ends, so nothing about
// the lock needs to reach the disk; the file only carries the name. The holder's process id,
// program and host are written in it as Qt's QLockFile writes them, and flock is what QLockFile
// holds besides: a copy that still takes the lock with QLockFile and this one keep each other out.
class SingleInstance::Lock {
public:
    explicit Lock(QString path) : path_(std::move(path)) {}
    ~Lock() { Release(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    bool IsHeld() const { return fd_ >= 0; }

    enum class Result { Held, HeldElsewhere, Unsupported };

    Result TryHold() {
        const QByteArray name = QFile::encodeName(path_);
        // A copy that let go a moment ago removes its file; one opened just before that is no
        // longer the name's, and is opened again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int fd =
                ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) {
                return Result::Unsupported;
            }
            int locked = 0;
            do {
                locked = ::flock(fd, LOCK_EX | LOCK_NB);
            } while (locked != 0 && errno == EINTR);
            if (locked != 0) {
                const bool elsewhere = errno == EWOULDBLOCK;
                ::close(fd);
                return elsewhere ? Result::HeldElsewhere : Result::Unsupported;
            }
            struct stat held;
            struct stat named;
            if (::fstat(fd, &held) == 0 && ::lstat(name.constData(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                fd_ = fd;
                WriteHolder();
                return Result::Held;
            }
            ::close(fd);
        }
        return Result::HeldElsewhere;
    }

    void Release() {
        if (fd_ < 0) {
            return;
        }
        // Removed while still held, so no later start finds a name that leads to a let-go file.
        ::unlink(QFile::encodeName(path_).constData());
        ::close(fd_);
        fd_ = -1;
    }

private:
    void WriteHolder() const {
        const QByteArray holder = QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                                  QCoreApplication::applicationName().toUtf8() + '\n' +
                                  QSysInfo::machineHostName().toUtf8() + '\n';
        // Only a courtesy to whoever looks: a short or failed write changes nothing about the lock.
        if (::ftruncate(fd_, 0) == 0) {
            [[maybe_unused]] const ssize_t written =
                ::pwrite(fd_, holder.constData(), static_cast<std::size_t>(holder.size()), 0);
        }
    }

    QString path_;
    int fd_ = -1;
};

SingleInstance::SingleInstance(const QString& name, const QString& directory, QObject* parent)
    : QObject(parent) {
    const QString folder = directory.isEmpty() ? DefaultDirectory() : directory;
    if (folder.isEmpty()) {
        return;
    }
    path_ = QDir(folder).filePath(name + QStringLiteral(".lock"));
    socketPath_ = QDir(folder).filePath(name + QStringLiteral(".socket"));
    lock_ = std::make_unique<Lock>(path_);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::TryAcquire() {
    if (!lock_) {
        // Better a second copy than none: without a folder of the user's own there is no lock
        // another user could not take first.
        qWarning("No private folder for the single-instance lock; running without it");
        return true;
    }
    if (lock_->IsHeld()) {
        return true;
    }
    switch (lock_->TryHold()) {
        case Lock::Result::Held:
            return true;
        case Lock::Result::HeldElsewhere:
            return false;
        case Lock::Result::Unsupported:
            break;
    }
    // A lock file that cannot be opened or locked in a folder of the user's own is not taken as
    // leave to run beside another copy: two copies would both write the ledger.
    qWarning("The single-instance lock %s cannot be taken", qPrintable(path_));
    return false;
}

bool SingleInstance::Listen() {
    if (!lock_ || !lock_->IsHeld()) {
        return false;
    }
    if (server_ != nullptr) {
        return server_->isListening();
    }
    server_ = new QLocalServer(this);
    // The runtime folder is the user's own; the socket is made so as well, whatever the folder.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock means any socket file left here belongs to a copy that died.
    QLocalServer::removeServer(socketPath_);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
    return server_->listen(socketPath_);
}

void SingleInstance::OnNewConnection() {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        QTimer::singleShot(kPeerTimeoutMs, peer, [peer] { peer->abort(); });
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            if (!peer->canReadLine()) {
                if (peer->bytesAvailable() > kMaxRequest) {
                    peer->abort();
                }
                return;
            }
            const QByteArray line = peer->readLine(kMaxRequest + 1);
            if (line == kRaiseRequest) {
                peer->write(kRaiseAnswer);
                peer->flush();
                emit raiseRequested();
            }
            peer->disconnectFromServer();
        });
    }
}

bool SingleInstance::AskRunningToRaise(int timeoutMs) const {
    if (socketPath_.isEmpty()) {
        return false;
    }
    // The running copy listens once its window is on screen: one that started a moment ago holds
    // the lock but may not listen yet, so a missing or refusing socket is tried again.
    QLocalSocket socket;
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        socket.connectToServer(socketPath_);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            break;
        }
        const QLocalSocket::LocalSocketError error = socket.error();
        if ((error != QLocalSocket::ServerNotFoundError &&
             error != QLocalSocket::ConnectionRefusedError) ||
            deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(static_cast<unsigned long>(
            std::min<qint64>(kListenRetryMs, std::max<qint64>(deadline.remainingTime(), 0))));
    }
    socket.write(kRaiseRequest);
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    QByteArray answer;
    while (!answer.endsWith('\n') && answer.size() <= kMaxRequest) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(timeoutMs)) {
            break;
        }
        answer += socket.read(kMaxRequest);
    }
    return answer == kRaiseAnswer;
}

QString SingleInstance::DefaultDirectory() {
    // The runtime folder as the session made it; Qt's own fallback for a missing one is a
    // folder in the shared temporary directory, which is not used.
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (IsPrivateFolder(runtime)) {
        return runtime;
    }
    for (const auto location :
         {QStandardPaths::GenericCacheLocation, QStandardPaths::GenericDataLocation}) {
        const QString folder = PrivateFolderIn(QStandardPaths::writableLocation(location),
                                               QStringLiteral("orvanel-instance"));
        if (!folder.isEmpty()) {
            return folder;
        }
    }
    return {};
}

}  // namespace orvanel
