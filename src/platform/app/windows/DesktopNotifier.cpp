#include "platform/app/DesktopNotifier.h"

#include <QList>
#include <algorithm>
#include <utility>

#include "signal/MarkupEscape.h"

namespace orvanel {

namespace {

// Windows shows the tray icon's message as its notification: the fallback the window gives
// is the notification itself. The texts are shown plainly; the summary stays on one line.
class TrayNotifier final : public DesktopNotifier {
public:
    explicit TrayNotifier(QObject* parent) : DesktopNotifier(parent) {}

    void ConnectDesktop() override {
        connected_ = true;
        for (const AlarmNotice& notice : std::exchange(waiting_, {})) {
            Show(notice);
        }
    }

    void Notify(const AlarmNotice& notice) override {
        if (!Enabled()) {
            return;
        }
        if (connected_) {
            Show(notice);
            return;
        }
        // Before the window is on screen the tray may not be there: the newest of each symbol
        // waits.
        waiting_.erase(
            std::remove_if(waiting_.begin(), waiting_.end(),
                           [&](const AlarmNotice& held) { return held.symbol == notice.symbol; }),
            waiting_.end());
        waiting_.append(notice);
    }

private:
    void Show(const AlarmNotice& notice) const {
        AlarmNotice shown = notice;
        shown.summary = WithoutControlCharacters(notice.summary);
        Fall(shown);
    }

    bool connected_ = false;
    QList<AlarmNotice> waiting_;
};

}  // namespace

std::unique_ptr<DesktopNotifier> DesktopNotifier::ForSystem(QObject* parent) {
    return std::make_unique<TrayNotifier>(parent);
}

}  // namespace orvanel
