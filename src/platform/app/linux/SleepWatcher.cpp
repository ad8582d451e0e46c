/*
 * Turns logind's PrepareForSleep signal on the system bus into resumed(). The subscription is made
 * once, in the constructor; without a bus connection the watcher still exists, but watching_ is
 * not set there and no wake-up is reported.
 */
#include "platform/app/SleepWatcher.h"

#include "platform/app/linux/LogindSleepWatcher.h"

namespace orvanel {

std::unique_ptr<SleepWatcher> SleepWatcher::ForSystem(QObject* parent) {
    return std::make_unique<LogindSleepWatcher>(QDBusConnection::systemBus(), parent);
}

LogindSleepWatcher::LogindSleepWatcher(const QDBusConnection& bus, QObject* parent)
    : SleepWatcher(parent) {
    if (!bus.isConnected()) {
        return;
    }
    // Matching on logind's well-known name means only logind itself can wake the poll.
    QDBusConnection connection(bus);
    watching_ = connection.connect(
        QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
        QStringLiteral("PrepareForSleep"), this, SLOT(OnPrepareForSleep(bool)));
}

void LogindSleepWatcher::OnPrepareForSleep(bool sleeping) {
    // The signal carries true just before sleep and false after waking.
    if (!sleeping) {
        emit resumed();
    }
}

}  // namespace orvanel
