#include "app/AppEntry.h"

#include <QApplication>
#include <QTimer>
#include <exception>
#include <memory>

#include "app/AfterFirstPaint.h"
#include "app/MessageSink.h"
#include "app/StartupWarmer.h"
#include "app/TForm1.h"
#include "app/TrayIcon.h"
#include "platform/app/DesktopNotifier.h"
#include "platform/app/ShutdownSignals.h"
#include "platform/app/SingleInstance.h"
#include "platform/app/SleepWatcher.h"
#include "session/Session.h"

namespace orvanel {

int RunOrvanel(const AppEnvironment& env, const QString& lockDirectory) {
    DialogMessageSink dialogs;
    MessageSink& messages = env.messages != nullptr ? *env.messages : dialogs;
    // The stop requests are caught from here on (main caught them earlier still); a request
    // that arrives once the start-up has begun is delivered when the event loop runs, after the
    // start-up, and shuts down like a close.
    ShutdownSignals stopRequests;
    if (StopSignalArrived()) {
        return 0;
    }
    // Image format plugins load when the first picture is read (the style's own ones on the
    // first paint) and the font database when the first text is measured; a worker does both
    // while the instance lock, the session and the window are made.
    StartupWarmer warmer;
    SingleInstance instance(QString::fromLatin1(kInstanceName), lockDirectory);
    if (!instance.TryAcquire()) {
        if (!instance.AskRunningToRaise()) {
            messages.ShowPlainMessage(QString::fromLatin1(kAlreadyRunningMessage));
        }
        return 0;
    }
    if (StopSignalArrived()) {
        return 0;
    }
    try {
        AppEnvironment windowEnv = env;
        // Its bus comes once the window is on screen (below); the start-up poll's notices wait.
        std::unique_ptr<DesktopNotifier> ownNotifier;
        if (windowEnv.notifier == nullptr) {
            ownNotifier = DesktopNotifier::ForSystem();
            windowEnv.notifier = ownNotifier.get();
        }
        // The session holds the trader's state; the window is its view.
        ProgramWindow program(windowEnv);
        Session& session = program.SessionState();
        TForm1& window = program.Window();
        DesktopNotifier& notifier = *windowEnv.notifier;
        // Without a notification service the tray shows the alarm; without a tray, nothing does.
        notifier.SetFallback([&window](const QString& summary, const QString& body) {
            window.Tray().ShowMessage(summary, body);
        });
        QObject::connect(&notifier, &DesktopNotifier::restoreRequested, &window,
                         [&window] { window.Restore(); });
        QObject::connect(&instance, &SingleInstance::raiseRequested, &window,
                         [&window] { window.Restore(); });
        // What reaches out of the process waits until the window is on screen: the socket later
        // starts ask to come forward on (they wait for it), the session bus's handshake for the
        // notifications, the system bus for the wake-ups (nobody sleeps in the first moment).
        // After a wake-up the lamps are as old as the sleep; poll now rather than at the next
        // tick. A start-up that never began polling stays without polls, as it does otherwise.
        std::unique_ptr<SleepWatcher> sleep;
        RunAfterFirstPaint(
            window, kAfterFirstPaintLimitMs, [&sleep, &session, &ownNotifier, &instance] {
                // Without the socket this copy still runs; a later start then shows the message.
                instance.Listen();
                if (ownNotifier) {
                    ownNotifier->ConnectDesktop();
                }
                sleep = SleepWatcher::ForSystem();
                QObject::connect(sleep.get(), &SleepWatcher::resumed, &session, [&session] {
                    if (session.PollingStarted()) {
                        session.Poll();
                    }
                });
            });
        // A stop request from the system closes the window, which saves everything, and ends
        // the loop like the user closing it would.
        QObject::connect(&stopRequests, &ShutdownSignals::shutdownRequested, &window, [&window] {
            window.StopOnRequest();
            QCoreApplication::quit();
        });
        program.Show();
        QApplication::exec();
        notifier.SetFallback(nullptr);
    } catch (const std::exception& error) {
        messages.ShowErrorReport(StandardErrorText(std::string(error.what())));
    } catch (...) {
        messages.ShowErrorReport(QString());
    }
    return 0;
}

ProgramWindow::ProgramWindow(const AppEnvironment& env) {
    SessionEnvironment sessionEnv = env.ForSession();
    sessionEnv.waitForFirstPaint = true;
    session_ = std::make_unique<Session>(std::move(sessionEnv));
    session_->Start();
    window_ = std::make_unique<TForm1>(*session_, env);
    RunAfterFirstPaint(*window_, kAfterFirstPaintLimitMs,
                       [session = session_.get()] { session->FirstPaintDone(); });
}

// The window, declared after the session, goes first.
ProgramWindow::~ProgramWindow() = default;

void ProgramWindow::Show() {
    // A mirror that answered while the window was being built has its signals in the window's
    // first paint, instead of in a second one straight after it.
    session_->TakeArrivedAnswers();
    window_->show();
}

}  // namespace orvanel
