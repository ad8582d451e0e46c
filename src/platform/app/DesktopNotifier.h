#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <utility>

namespace orvanel {

// What one alarm line becomes on the desktop.
struct AlarmNotice {
    // Notifications of the same symbol replace each other.
    QString symbol;
    // The order type and symbol: the line up to the price.
    QString summary;
    // The whole alarm line.
    QString body;
};

// Shows alarms as the desktop's notifications, never waiting on the desktop: on Linux through
// org.freedesktop.Notifications on the session bus, on Windows as the tray icon's notification.
// Notices that come before ConnectDesktop wait for it (the newest per symbol). Whatever the
// desktop cannot show goes to the fallback (the tray's message, given by the window); a fallback
// that can show nothing (no tray) makes it disappear silently.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    using Fallback = std::function<void(const QString& summary, const QString& body)>;

    // The notifier of the system the program runs on, not yet connected.
    static std::unique_ptr<DesktopNotifier> ForSystem(QObject* parent = nullptr);

    // Reaches the desktop's notification service (on Linux the session bus, whose handshake a
    // start-up need not wait for); the notices that waited go out as if they came now.
    virtual void ConnectDesktop() = 0;
    virtual void Notify(const AlarmNotice& notice) = 0;

    void SetFallback(Fallback fallback) { fallback_ = std::move(fallback); }
    // The switch of the advanced page; while off, Notify does nothing.
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    bool Enabled() const { return enabled_; }

signals:
    // The user clicked a notification of ours.
    void restoreRequested();

protected:
    explicit DesktopNotifier(QObject* parent) : QObject(parent) {}

    void Fall(const AlarmNotice& notice) const {
        if (fallback_) {
            fallback_(notice.summary, notice.body);
        }
    }

private:
    Fallback fallback_;
    bool enabled_ = true;
};

}  // namespace orvanel
