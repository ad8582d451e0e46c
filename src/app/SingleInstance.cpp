#include "app/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTimer>
#include <cstring>

namespace orvanel {

namespace {

// A request is one short line; anything longer is not from a copy of this program.
constexpr qint64 kMaxRequest = 64;
// A peer that connects and says nothing is dropped after this long.
constexpr int kPeerTimeoutMs = 5000;

}  // namespace

SingleInstance::SingleInstance(const QString& name, const QString& directory, QObject* parent)
    : QObject(parent),
      path_(QDir(directory.isEmpty() ? DefaultDirectory() : directory)
                .filePath(name + QStringLiteral(".lock"))),
      socketPath_(QDir(directory.isEmpty() ? DefaultDirectory() : directory)
                      .filePath(name + QStringLiteral(".socket"))),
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

bool SingleInstance::Listen() {
    if (!lock_->isLocked()) {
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
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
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
    QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (directory.isEmpty() || !QDir().mkpath(directory)) {
        directory = QDir::tempPath();
    }
    return directory;
}

}  // namespace orvanel
