#pragma once

// A real redis-server or nginx started by a test on a free loopback port and stopped by it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <chrono>
#include <string>

namespace orvanel::service {

// A port nothing listens on right now.
inline int FreeLoopbackPort() {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(sock);
    return ntohs(address.sin_port);
}

inline bool AcceptsConnections(int port) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(sock);
    return open;
}

// The program from PATH or the system folders (sbin is often not on a user's PATH).
inline QString FindDaemon(const QString& name) {
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty()) {
        found = QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/local/sbin", "/sbin"});
    }
    return found;
}

// Starts program and waits until it accepts connections on port; stops it when destroyed.
class LocalDaemon {
public:
    ~LocalDaemon() { Stop(); }

    bool Start(const QString& program, const QStringList& args, int port) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(program, args);
        if (!process_.waitForStarted(5000)) {
            return false;
        }
        for (int i = 0; i < 100; ++i) {
            if (AcceptsConnections(port)) {
                return true;
            }
            if (process_.state() != QProcess::Running) {
                return false;
            }
            QThread::msleep(50);
        }
        return false;
    }
    void Stop() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }
    std::string Output() { return process_.readAll().toStdString(); }

private:
    QProcess process_;
};

}  // namespace orvanel::service
