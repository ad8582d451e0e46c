#include "platform/app/SingleInstance.h"

#include <windows.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace orvanel {

namespace {

// A request is one short line; anything longer is not from a copy of this program.
constexpr qint64 kMaxRequest = 64;
// A peer that connects and says nothing is dropped after this long.
constexpr int kPeerTimeoutMs = 5000;
// How often a later start looks for the pipe of a copy that does not listen yet.
constexpr qint64 kListenRetryMs = 20;

// A short, stable tag of a text, for names that must not carry the text itself.
QString Tag(const QString& text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

}  // namespace

// The named mutex: the system closes the handle with the process however it ends, and a mutex
// whose last handle is gone no longer exists, so a copy that died never blocks the next start.
// Without a prefix the name lives in the user's session ("Local\"), where other users' copies
// neither see nor block it.
class SingleInstance::Lock {
public:
    explicit Lock(QString name) : name_(std::move(name)) {}
    ~Lock() { Release(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    bool IsHeld() const { return handle_ != nullptr; }

    enum class Result { Held, HeldElsewhere, Unsupported };

    Result TryHold() {
        HANDLE handle = ::CreateMutexW(nullptr, FALSE, reinterpret_cast<LPCWSTR>(name_.utf16()));
        if (handle == nullptr) {
            // Another user's object of the same name in this namespace refuses access.
            return ::GetLastError() == ERROR_ACCESS_DENIED ? Result::HeldElsewhere
                                                           : Result::Unsupported;
        }
        if (::GetLastError() == ERROR_ALREADY_EXISTS) {
            ::CloseHandle(handle);
            return Result::HeldElsewhere;
        }
        handle_ = handle;
        return Result::Held;
    }

    void Release() {
        if (handle_ != nullptr) {
            ::CloseHandle(handle_);
            handle_ = nullptr;
        }
    }

private:
    QString name_;
    HANDLE handle_ = nullptr;
};

SingleInstance::SingleInstance(const QString& name, const QString& directory, QObject* parent)
    : QObject(parent) {
    // The mutex keeps the program's own name; the pipe's name is open to every user of the
    // machine, so it carries whose it is. A folder given makes names of its own, so copies
    // started for different folders (tests) keep apart.
    const QString user = QString::fromWCharArray(_wgetenv(L"USERNAME"));
    const QString scope = directory.isEmpty() ? QString() : QDir(directory).absolutePath();
    path_ = scope.isEmpty() ? name : name + QLatin1Char('_') + Tag(scope);
    socketPath_ = name + QLatin1Char('_') + Tag(user + QLatin1Char('\n') + scope);
    lock_ = std::make_unique<Lock>(path_);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::TryAcquire() {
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
    // A mutex that cannot be made is not taken as leave to run beside another copy: two copies
    // would both write the ledger.
    qWarning("The single-instance mutex %s cannot be made", qPrintable(path_));
    return false;
}

bool SingleInstance::Listen() {
    if (!lock_->IsHeld()) {
        return false;
    }
    if (server_ != nullptr) {
        return server_->isListening();
    }
    server_ = new QLocalServer(this);
    // Only this user may connect to the pipe.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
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
    // The foreground goes to the running copy when it comes forward: a start from the Start menu
    // or Explorer holds it now and may hand it on.
    ::AllowSetForegroundWindow(ASFW_ANY);
    // The running copy listens once its window is on screen: one that started a moment ago holds
    // the mutex but may not listen yet, so a missing pipe is tried again.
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
    return {};
}

}  // namespace orvanel
