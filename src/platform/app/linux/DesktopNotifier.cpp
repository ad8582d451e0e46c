#include "platform/app/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>
#include <utility>

#include "platform/app/linux/DesktopBusNotifier.h"
#include "signal/MarkupEscape.h"

namespace orvanel {

namespace {

// Milliseconds a notification stays up; -1 leaves it to the server.
constexpr int kExpireDefault = -1;

}  // namespace

std::unique_ptr<DesktopNotifier> DesktopNotifier::ForSystem(QObject* parent) {
    return std::make_unique<DesktopBusNotifier>(parent);
}

DesktopBusNotifier::DesktopBusNotifier(const QDBusConnection& bus, QObject* parent)
    : DesktopNotifier(parent) {
    UseBus(bus);
}

DesktopBusNotifier::DesktopBusNotifier(QObject* parent) : DesktopNotifier(parent) {}

void DesktopBusNotifier::ConnectDesktop() {
    UseBus(QDBusConnection::sessionBus());
}

void DesktopBusNotifier::UseBus(const QDBusConnection& bus) {
    if (hasBus_) {
        return;
    }
    hasBus_ = true;
    bus_ = bus;
    if (!bus_.isConnected()) {
        for (const AlarmNotice& notice : std::exchange(waiting_, {})) {
            Fall(NoticeFor(notice, {}));
        }
        return;
    }
    const QString service = QString::fromLatin1(kService);
    const QString path = QString::fromLatin1(kPath);
    const QString interface = QString::fromLatin1(kInterface);
    bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(OnActionInvoked(uint, QString)));
    bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(OnNotificationClosed(uint, uint)));
    auto* owner =
        new QDBusServiceWatcher(service, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
        ++ownerChanges_;
        capabilities_.reset();
    });
    if (!waiting_.isEmpty()) {
        AskCapabilities();
    }
}

NotificationCapabilities ReadCapabilities(const QStringList& names) {
    NotificationCapabilities capabilities;
    capabilities.actions = names.contains(QStringLiteral("actions"));
    // Links and images in the body are markup too: a server that offers either parses tags.
    capabilities.bodyMarkup = names.contains(QStringLiteral("body-markup")) ||
                              names.contains(QStringLiteral("body-hyperlinks")) ||
                              names.contains(QStringLiteral("body-images"));
    return capabilities;
}

AlarmNotice NoticeFor(const AlarmNotice& notice, const NotificationCapabilities& capabilities) {
    AlarmNotice sent;
    sent.symbol = notice.symbol;
    sent.summary = WithoutControlCharacters(notice.summary);
    sent.body = capabilities.bodyMarkup ? EscapeMarkup(notice.body) : notice.body;
    return sent;
}

void DesktopBusNotifier::AskCapabilities() {
    asking_ = true;
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
        QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    const int asked = ownerChanges_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, asked](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                asking_ = false;
                const QDBusPendingReply<QStringList> reply = *w;
                if (asked != ownerChanges_) {
                    // The server changed while it was asked: whoever holds the name now is asked.
                    AskCapabilities();
                    return;
                }
                const QList<AlarmNotice> waiting = std::exchange(waiting_, {});
                if (reply.isValid()) {
                    capabilities_ = ReadCapabilities(reply.value());
                    for (const AlarmNotice& notice : waiting) {
                        Send(notice);
                    }
                    return;
                }
                // Every server answers this question, so nobody is there to show the notices. The
                // next notice asks again: the server may start later.
                for (const AlarmNotice& notice : waiting) {
                    Fall(NoticeFor(notice, {}));
                }
            });
}

void DesktopBusNotifier::Notify(const AlarmNotice& notice) {
    if (!Enabled()) {
        return;
    }
    if (!hasBus_) {
        Wait(notice);
        return;
    }
    if (!bus_.isConnected()) {
        Fall(NoticeFor(notice, {}));
        return;
    }
    if (capabilities_) {
        Send(notice);
        return;
    }
    Wait(notice);
    if (!asking_) {
        AskCapabilities();
    }
}

void DesktopBusNotifier::Wait(const AlarmNotice& notice) {
    waiting_.erase(
        std::remove_if(waiting_.begin(), waiting_.end(),
                       [&](const AlarmNotice& held) { return held.symbol == notice.symbol; }),
        waiting_.end());
    waiting_.append(notice);
}

void DesktopBusNotifier::Send(const AlarmNotice& notice) {
    // Should the call fail, the fallback gets these same texts: a tray that speaks D-Bus hands
    // its message to a notification server on this bus, which reads markup as this one does. (Qt's
    // own balloon shows them plainly; there a symbol that looks like markup shows its escapes.)
    const AlarmNotice sent = NoticeFor(notice, *capabilities_);
    QStringList actions;
    if (capabilities_->actions) {
        // "default" is the click on the notification itself.
        actions << QStringLiteral("default") << QStringLiteral("Show Orvanel");
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry));
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                       QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    call << QStringLiteral("Orvanel") << idBySymbol_.value(sent.symbol, 0u)
         << QString::fromLatin1(kAppIcon) << sent.summary << sent.body << actions << hints
         << kExpireDefault;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, sent](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isValid()) {
                    idBySymbol_.insert(sent.symbol, reply.value());
                } else {
                    Fall(sent);
                }
                w->deleteLater();
            });
}

void DesktopBusNotifier::OnActionInvoked(uint id, const QString& actionKey) {
    // The signal goes to every client of the server; only our own notifications count.
    if (actionKey != QLatin1String("default")) {
        return;
    }
    for (const uint ours : std::as_const(idBySymbol_)) {
        if (ours == id) {
            emit restoreRequested();
            return;
        }
    }
}

void DesktopBusNotifier::OnNotificationClosed(uint id, uint /*reason*/) {
    // A closed notification cannot be replaced; the next one of its symbol starts afresh.
    for (auto it = idBySymbol_.begin(); it != idBySymbol_.end(); ++it) {
        if (it.value() == id) {
            idBySymbol_.erase(it);
            return;
        }
    }
}

}  // namespace orvanel
