#include "app/SleepWatcher.h"

namespace orvanel {

SleepWatcher::SleepWatcher(const QDBusConnection& bus, QObject* parent) : QObject(parent) {
    if (!bus.isConnected()) {
        return;
    }
    // Matching on logind's well-known name means only logind itself can wake the poll.
    QDBusConnection connection(bus);
    watching_ = connection.connect(
        QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
        QStringLiteral("PrepareForSleep"), this, SLOT(OnPrepareForSleep(bool)));
}

void SleepWatcher::OnPrepareForSleep(bool sleeping) {
    if (!sleeping) {
        emit resumed();
    }
}

}  // namespace orvanel
