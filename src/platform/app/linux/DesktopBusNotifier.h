#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/app/DesktopNotifier.h"

namespace orvanel {

// What a notification server said it can do; asked once while the same server holds the name.
struct NotificationCapabilities {
    // A click on the notification can be reported back.
    bool actions = false;
    // The body is read as markup (tags, entities, links), so text from the network in it has to
    // be escaped.
    bool bodyMarkup = false;
};

// The capabilities named in a GetCapabilities answer.
NotificationCapabilities ReadCapabilities(const QStringList& names);

// The texts one Notify call carries. The summary is plain text for every server and stays on one
// line; the body is the alarm line, escaped where the server renders markup, so it reads as the
// line reads in the alarm log. Everything in an alarm line but the prompt words came from the
// network, and the prompt words are plain text too, so the whole line is escaped alike.
AlarmNotice NoticeFor(const AlarmNotice& notice, const NotificationCapabilities& capabilities);

// The Linux notifier: alarms as desktop notifications through org.freedesktop.Notifications.
// Calls never wait on the bus: a notification server that hangs cannot stall the window. Before the
// first notification the server is asked what it can do; notices wait (the newest per symbol) until
// it has answered. Where no server answers, the notice goes to the fallback (the tray's message)
// instead; a fallback that can show nothing (no tray) makes it disappear silently.
class DesktopBusNotifier : public DesktopNotifier {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";
    // The icon and desktop entry the package installs.
    static constexpr const char* kAppIcon = "orvanel";
    static constexpr const char* kDesktopEntry = "orvanel";

    // bus is the session bus (a private one in tests). A bus that is not connected sends every
    // notice to the fallback.
    explicit DesktopBusNotifier(const QDBusConnection& bus, QObject* parent = nullptr);
    // A notifier whose bus comes later (UseBus): connecting to the session bus waits for the bus's
    // handshake, which a start-up need not wait for. Notices wait for it as they wait for the
    // server's answer.
    explicit DesktopBusNotifier(QObject* parent = nullptr);
    // Gives the notifier its bus, once; the notices that waited for it go out (or to the
    // fallback) as if they came now.
    void UseBus(const QDBusConnection& bus);
    // The session bus.
    void ConnectDesktop() override;

    void Notify(const AlarmNotice& notice) override;

    // The server's answer to its capabilities has arrived and it offers actions.
    bool ActionsSupported() const { return capabilities_ && capabilities_->actions; }
    // The server's answer, once it has come.
    std::optional<NotificationCapabilities> Capabilities() const { return capabilities_; }

private slots:
    void OnActionInvoked(uint id, const QString& actionKey);
    void OnNotificationClosed(uint id, uint reason);

private:
    void AskCapabilities();
    void Send(const AlarmNotice& notice);
    void Wait(const AlarmNotice& notice);

    // Not connected until UseBus.
    QDBusConnection bus_{QString()};
    bool hasBus_ = false;
    // Asked once and kept while the same server holds the name: asking before every notification
    // would double the calls on the bus. A server that takes over the name (one desktop's daemon
    // replaced by another) is asked afresh, as it may read markup where its predecessor did not.
    std::optional<NotificationCapabilities> capabilities_;
    bool asking_ = false;
    // Counts the changes of the name's owner, so an answer of a server that has gone meanwhile is
    // not kept.
    int ownerChanges_ = 0;
    // Notices that came while the question was on the bus (or before there was a bus): without
    // the answer nobody knows whether their text needs escaping. One per symbol, as
    // notifications of a symbol replace each other anyway.
    QList<AlarmNotice> waiting_;
    // The server's id of the last notification of each symbol.
    QHash<QString, uint> idBySymbol_;
};

}  // namespace orvanel
