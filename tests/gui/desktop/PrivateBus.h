#pragma once

// Private D-Bus buses for the desktop tests, and ways to wait on a bus for an event that did not
// happen.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>
#include <algorithm>
#include <atomic>

namespace orvanel::guitest {

// A dbus-daemon of the test's own, stopped with the test.
class PrivateBus {
public:
    static constexpr int kWaitMs = 10000;

    // scripts/setup installs it; a test that needs it fails without it.
    static bool Installed() {
        return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty();
    }

    PrivateBus() {
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                              QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
        daemon_.start();
        if (!daemon_.waitForStarted(kWaitMs)) {
            return;
        }
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(kWaitMs)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine().trimmed());
    }
    ~PrivateBus() {
        for (const QString& name : names_) {
            QDBusConnection::disconnectFromBus(name);
        }
        daemon_.terminate();
        if (!daemon_.waitForFinished(kWaitMs)) {
            daemon_.kill();
            daemon_.waitForFinished(kWaitMs);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool Up() const { return !address_.isEmpty(); }

    // A new connection of its own to the bus.
    QDBusConnection Connect() {
        static std::atomic<int> serial{0};
        const QString name = QStringLiteral("orvanel-test-%1").arg(++serial);
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

// The bus keeps the order of the messages from one connection to another, and each connection
// hands them to the objects of its thread in that order. So a signal sent after others is a
// barrier: once the receiving connection has handled it, it has handled everything the sender
// sent before it, and whatever those messages did not do, they will not do later.
class BusBarrier : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPath = "/org/orvanel/test/Barrier";
    static constexpr const char* kInterface = "org.orvanel.test.Barrier";

    // Listens on receiver for barriers from any sender.
    explicit BusBarrier(QDBusConnection receiver) : receiver_(std::move(receiver)) {
        receiver_.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                          QStringLiteral("Passed"), this, SLOT(OnPassed(uint)));
    }

    // Sends a barrier from sender and waits until the receiver has handled it.
    bool Pass(QDBusConnection& sender, int limitMs = PrivateBus::kWaitMs) {
        const uint serial = ++sent_;
        QDBusMessage signal = QDBusMessage::createSignal(
            QString::fromLatin1(kPath), QString::fromLatin1(kInterface), QStringLiteral("Passed"));
        signal << serial;
        if (!sender.send(signal)) {
            return false;
        }
        return QTest::qWaitFor([&] { return passed_ >= serial; }, limitMs);
    }

private slots:
    void OnPassed(uint serial) { passed_ = std::max(passed_, serial); }

private:
    QDBusConnection receiver_;
    uint sent_ = 0;
    uint passed_ = 0;
};

// Calls method of service on caller and waits until caller has handled the answer. Replies come
// back in the order of the calls, so every answer to an earlier call of caller to the same peer
// has been handled too.
inline bool RoundTrip(QDBusConnection& caller, const QString& service, const QString& path,
                      const QString& interface, const QString& method,
                      int limitMs = PrivateBus::kWaitMs) {
    QDBusPendingCallWatcher watcher(
        caller.asyncCall(QDBusMessage::createMethodCall(service, path, interface, method)));
    bool finished = false;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] { finished = true; });
    return QTest::qWaitFor([&] { return finished; }, limitMs) && !watcher.isError();
}

}  // namespace orvanel::guitest
