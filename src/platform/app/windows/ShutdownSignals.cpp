#include "platform/app/ShutdownSignals.h"

#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <atomic>
#include <mutex>

namespace orvanel {

namespace {

// A console control event (Ctrl+C, Ctrl+Break, the console closing, the session ending) came;
// its number.
std::atomic<int> g_arrived{0};
bool g_permanent = false;
// The object that hands requests to the event loop, reached from the console's handler thread.
std::mutex g_targetMutex;
ShutdownSignals* g_target = nullptr;

void Deliver(int number) {
    const std::lock_guard<std::mutex> lock(g_targetMutex);
    if (g_target != nullptr) {
        // Queued with the object as context: dropped should it be gone before the loop runs it.
        ShutdownSignals* target = g_target;
        QMetaObject::invokeMethod(
            target, [target, number] { emit target->shutdownRequested(number); },
            Qt::QueuedConnection);
    }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    // The first request counts; the handler is called on a thread of its own.
    int none = 0;
    if (g_arrived.compare_exchange_strong(none, static_cast<int>(event) + 1)) {
        Deliver(static_cast<int>(event) + 1);
    }
    return TRUE;
}

// Sees the window messages of the GUI thread before Qt handles them. A WM_CLOSE that follows the
// user's own close (the title bar's button, Alt+F4, the task bar: a WM_SYSCOMMAND SC_CLOSE) goes
// on to the window as usual; any other (taskkill without /F posts one to every top-level window
// of the process) is a stop request, and no window of ours is closed or destroyed by it.
class StopFilter : public QObject, public QAbstractNativeEventFilter {
public:
    explicit StopFilter(ShutdownSignals* owner) : owner_(owner) {}

    bool nativeEventFilter(const QByteArray& /*eventType*/, void* message,
                           qintptr* result) override {
        const MSG* msg = static_cast<const MSG*>(message);
        switch (msg->message) {
            case WM_SYSCOMMAND:
                if ((msg->wParam & 0xFFF0) == SC_CLOSE) {
                    userClosing_ = true;
                }
                return false;
            case WM_CLOSE:
                if (userClosing_) {
                    userClosing_ = false;
                    return false;
                }
                Request(WM_CLOSE);
                if (result != nullptr) {
                    *result = 0;
                }
                return true;
            case WM_ENDSESSION:
                // The session ends once every program has answered: what is to be kept has to
                // be on disk before this returns, so the request is handled here and now.
                if (msg->wParam != FALSE) {
                    RequestNow(WM_ENDSESSION);
                }
                return false;
            default:
                return false;
        }
    }

    // The end of the session as Qt tells it (WM_QUERYENDSESSION): saved at once, without a box.
    void RequestNow(int number) {
        if (done_) {
            return;
        }
        done_ = true;
        emit owner_->shutdownRequested(number);
    }

private:
    void Request(int number) {
        if (done_) {
            return;
        }
        done_ = true;
        // Out of the message handler: the shutdown closes windows.
        QMetaObject::invokeMethod(
            owner_, [owner = owner_, number] { emit owner->shutdownRequested(number); },
            Qt::QueuedConnection);
    }

    ShutdownSignals* owner_;
    bool userClosing_ = false;
    bool done_ = false;
};

}  // namespace

bool CatchStopSignals() {
    if (!g_permanent) {
        g_permanent = ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != FALSE;
    }
    return g_permanent;
}

bool StopSignalArrived() {
    return g_arrived.load() != 0;
}

ShutdownSignals::ShutdownSignals(QObject* parent) : QObject(parent) {
    auto filter = std::make_unique<StopFilter>(this);
    if (auto* app = QCoreApplication::instance()) {
        app->installNativeEventFilter(filter.get());
    }
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        StopFilter* raw = filter.get();
        connect(
            gui, &QGuiApplication::commitDataRequest, this,
            [raw] { raw->RequestNow(WM_QUERYENDSESSION); }, Qt::DirectConnection);
    }
    watch_ = std::move(filter);
    ownHandlers_ = !g_permanent;
    installed_ = g_permanent || ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != FALSE;
    {
        const std::lock_guard<std::mutex> lock(g_targetMutex);
        g_target = this;
    }
    // A console event that came before this object existed is delivered once the loop runs.
    if (const int arrived = g_arrived.load(); arrived != 0) {
        Deliver(arrived);
    }
}

ShutdownSignals::~ShutdownSignals() {
    {
        const std::lock_guard<std::mutex> lock(g_targetMutex);
        g_target = nullptr;
    }
    if (auto* app = QCoreApplication::instance()) {
        app->removeNativeEventFilter(static_cast<StopFilter*>(watch_.get()));
    }
    if (ownHandlers_) {
        ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
        g_arrived = 0;
    }
}

}  // namespace orvanel
