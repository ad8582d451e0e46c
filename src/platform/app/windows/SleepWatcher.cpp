#include "platform/app/SleepWatcher.h"

#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QTimer>

namespace orvanel {

namespace {

// WM_POWERBROADCAST reaches every top-level window; the native event filter sees it for the
// window's as Qt receives it. PBT_APMRESUMEAUTOMATIC comes after every wake-up, whether a user
// is there or not.
class PowerSleepWatcher final : public SleepWatcher, public QAbstractNativeEventFilter {
public:
    explicit PowerSleepWatcher(QObject* parent) : SleepWatcher(parent) {
        if (auto* app = QCoreApplication::instance()) {
            app->installNativeEventFilter(this);
            watching_ = true;
        }
    }
    ~PowerSleepWatcher() override {
        if (auto* app = QCoreApplication::instance()) {
            app->removeNativeEventFilter(this);
        }
    }

    bool nativeEventFilter(const QByteArray& /*eventType*/, void* message,
                           qintptr* /*result*/) override {
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_POWERBROADCAST && msg->wParam == PBT_APMRESUMEAUTOMATIC) {
            // Every top-level window gets the message; one wake-up is told once, and out of the
            // window procedure.
            if (!pending_) {
                pending_ = true;
                QTimer::singleShot(0, this, [this] {
                    pending_ = false;
                    emit resumed();
                });
            }
        }
        return false;
    }

private:
    bool pending_ = false;
};

}  // namespace

std::unique_ptr<SleepWatcher> SleepWatcher::ForSystem(QObject* parent) {
    return std::make_unique<PowerSleepWatcher>(parent);
}

}  // namespace orvanel
