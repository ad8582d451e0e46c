#include "app/AppEntry.h"

#include <QApplication>
#include <QDBusConnection>
#include <exception>
#include <memory>

#include "app/DesktopNotifier.h"
#include "app/MessageSink.h"
#include "app/ShutdownSignals.h"
#include "app/SingleInstance.h"
#include "app/SleepWatcher.h"
#include "app/TForm1.h"
#include "app/TrayIcon.h"
#include "session/Session.h"

namespace orvanel {

int RunOrvanel(const AppEnvironment& env, const QString& lockDirectory) {
    DialogMessageSink dialogs;
    MessageSink& messages = env.messages != nullptr ? *env.messages : dialogs;
    SingleInstance instance(QString::fromLatin1(kInstanceName), lockDirectory);
    if (!instance.TryAcquire()) {
        if (!instance.AskRunningToRaise()) {
            messages.ShowPlainMessage(QString::fromLatin1(kAlreadyRunningMessage));
        }
        return 0;
    }
    // Without the socket this copy still runs; a later start then shows the message.
    instance.Listen();
    try {
        AppEnvironment windowEnv = env;
        std::unique_ptr<DesktopNotifier> ownNotifier;
        if (windowEnv.notifier == nullptr) {
            ownNotifier = std::make_unique<DesktopNotifier>(QDBusConnection::sessionBus());
            windowEnv.notifier = ownNotifier.get();
        }
        // The session holds the trader's state; the window is its view.
        Session session(windowEnv.ForSession());
        TForm1 window(session, windowEnv);
        DesktopNotifier& notifier = *windowEnv.notifier;
        // Without a notification service the tray shows the alarm; without a tray, nothing does.
        notifier.SetFallback([&window](const QString& summary, const QString& body) {
            window.Tray().ShowMessage(summary, body);
        });
        QObject::connect(&notifier, &DesktopNotifier::restoreRequested, &window,
                         [&window] { window.Restore(); });
        QObject::connect(&instance, &SingleInstance::raiseRequested, &window,
                         [&window] { window.Restore(); });
        // After a wake-up the lamps are as old as the sleep; poll now rather than at the next
        // tick. A start-up that never began polling stays without polls, as it does otherwise.
        SleepWatcher sleep(QDBusConnection::systemBus());
        QObject::connect(&sleep, &SleepWatcher::resumed, &window, [&window] {
            if (window.PollingStarted()) {
                window.Timer1Timer();
            }
        });
        // A stop request from the system closes the window, which saves everything, and ends
        // the loop like the user closing it would.
        ShutdownSignals stopRequests;
        QObject::connect(&stopRequests, &ShutdownSignals::shutdownRequested, &window, [&window] {
            window.close();
            QCoreApplication::quit();
        });
        window.show();
        QApplication::exec();
        notifier.SetFallback(nullptr);
    } catch (const std::exception& error) {
        messages.ShowErrorReport(StandardErrorText(std::string(error.what())));
    } catch (...) {
        messages.ShowErrorReport(QString());
    }
    return 0;
}

}  // namespace orvanel
