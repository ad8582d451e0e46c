#pragma once

#include <QDBusConnection>
#include <QObject>

namespace orvanel {

// Tells when the machine has woken from sleep, through logind's PrepareForSleep signal on the
// system bus (true before sleeping, false after waking). Without a bus nothing is ever told.
class SleepWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.login1";
    static constexpr const char* kPath = "/org/freedesktop/login1";
    static constexpr const char* kInterface = "org.freedesktop.login1.Manager";

    // bus is the system bus (a private one in tests).
    explicit SleepWatcher(const QDBusConnection& bus, QObject* parent = nullptr);

    // Whether the watch is in place on a connected bus.
    bool Watching() const { return watching_; }

signals:
    void resumed();

private slots:
    void OnPrepareForSleep(bool sleeping);

private:
    bool watching_ = false;
};

}  // namespace orvanel
