#pragma once

#include <QDBusConnection>

#include "platform/app/SleepWatcher.h"

namespace orvanel {

// The wake-ups through logind's PrepareForSleep signal on the system bus (true before sleeping,
// false after waking). Without a bus nothing is ever told.
class LogindSleepWatcher : public SleepWatcher {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.login1";
    static constexpr const char* kPath = "/org/freedesktop/login1";
    static constexpr const char* kInterface = "org.freedesktop.login1.Manager";

    // bus is the system bus (a private one in tests).
    explicit LogindSleepWatcher(const QDBusConnection& bus, QObject* parent = nullptr);

private slots:
    void OnPrepareForSleep(bool sleeping);
};

}  // namespace orvanel
