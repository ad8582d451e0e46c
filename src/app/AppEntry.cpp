#include "app/AppEntry.h"

#include <QApplication>
#include <exception>

#include "app/MessageSink.h"
#include "app/ShutdownSignals.h"
#include "app/SingleInstance.h"
#include "app/TForm1.h"
#include "session/Session.h"

namespace orvanel {

int RunOrvanel(const AppEnvironment& env, const QString& lockDirectory) {
    DialogMessageSink dialogs;
    MessageSink& messages = env.messages != nullptr ? *env.messages : dialogs;
    SingleInstance instance(QString::fromLatin1(kInstanceName), lockDirectory);
    if (!instance.TryAcquire()) {
        messages.ShowPlainMessage(QString::fromLatin1(kAlreadyRunningMessage));
        return 0;
    }
    try {
        // The session holds the trader's state; the window is its view.
        Session session(env.ForSession());
        TForm1 window(session, env);
        // A stop request from the system closes the window, which saves everything, and ends
        // the loop like the user closing it would.
        ShutdownSignals stopRequests;
        QObject::connect(&stopRequests, &ShutdownSignals::shutdownRequested, &window, [&window] {
            window.close();
            QCoreApplication::quit();
        });
        window.show();
        QApplication::exec();
    } catch (const std::exception& error) {
        messages.ShowErrorReport(StandardErrorText(std::string(error.what())));
    } catch (...) {
        messages.ShowErrorReport(QString());
    }
    return 0;
}

}  // namespace orvanel
