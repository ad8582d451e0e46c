#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace orvanel {

// Keeps the program to one running copy per user. The lock is one the system releases with the
// process, so a copy that crashed never blocks the next start: a file held with flock on Linux,
// the named mutex of the instance's name in the user's session on Windows. The running copy also
// listens on a local socket (Windows: a named pipe), so a later start can ask it to come to the
// front instead of only being told no.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The request a later start sends, and the answer of the running copy.
    static constexpr const char* kRaiseRequest = "raise\n";
    static constexpr const char* kRaiseAnswer = "ok\n";

    // The lock is directory/name.lock and the socket directory/name.socket; an empty directory
    // means DefaultDirectory(). When that finds none, the copy runs without a lock. On Windows
    // the lock is the mutex "name" and the pipe is name and the user's; a directory given (a
    // test's own) makes both names of its own.
    explicit SingleInstance(const QString& name, const QString& directory = QString(),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process now holds the lock (or runs without one, see the constructor);
    // false when another copy holds it, or when the lock file cannot be opened or locked.
    bool TryAcquire();
    // For the copy holding the lock: accepts raise requests from later starts. False when the
    // socket cannot be set up; the copy then runs on, and later starts show the message. The
    // program listens once its window is on screen; a later start waits for that.
    bool Listen();
    // For a copy that did not get the lock: asks the running copy to come to the front. True
    // once it has answered; false when it cannot be reached within timeoutMs (a copy that holds
    // the lock but does not listen yet is waited for that long).
    bool AskRunningToRaise(int timeoutMs = 3000) const;

    QString LockPath() const { return path_; }
    QString SocketPath() const { return socketPath_; }

    // A folder private to the user: the runtime folder ($XDG_RUNTIME_DIR) when it is the
    // user's own directory closed to everyone else, otherwise "orvanel-instance" in the user's
    // cache or data folder, made with mode 0700. Empty when there is none; never a shared folder.
    // Windows has no such folder to ask for: empty.
    static QString DefaultDirectory();

signals:
    // A later start asked for the window.
    void raiseRequested();

private:
    void OnNewConnection();

    QString path_;
    QString socketPath_;
    class Lock;
    std::unique_ptr<Lock> lock_;
    QLocalServer* server_ = nullptr;
};

}  // namespace orvanel
