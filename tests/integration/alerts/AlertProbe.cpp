// A second client process for the alert tests: it queues a step and waits to be killed, or reads
// and writes secrets and starts the alerts over a settings file, with the environment (the
// session bus) the test gives it. Prints one line of results on stdout.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <string>

#include "alerts/AlertCenter.h"
#include "alerts/AlertOutbox.h"
#include "alerts/SecretStore.h"
#include "feed/HttpClient.h"

using namespace orvanel;

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    InitHttpGlobal();
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    // Nothing a probe does may hang a test forever.
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(3); });
    if (mode == QStringLiteral("queue") && args.size() == 4) {
        // Push is not configured here: the step stays queued until this process is killed.
        auto* outbox = new AlertOutbox(args[2].toStdString(), args[3].toStdString(), {}, &app);
        QObject::connect(outbox, &AlertOutbox::pendingChanged, &app, [](int count) {
            if (count > 0) {
                Say("queued " + std::to_string(count));
            }
        });
        AlertStep step;
        step.symbol = "EURUSD";
        step.order = AlarmOrder::Buy;
        step.orderText = "Buy";
        step.line = "Open a BUY order: EURUSD price: 1.0842 time: 2024.05.10 14:02";
        step.when = QDateTime::currentDateTime();
        outbox->Queue(step, {AlertChannel::Push});
        return app.exec();
    }
    if ((mode == QStringLiteral("secret-write") && args.size() == 5) ||
        (mode == QStringLiteral("secret-read") && args.size() == 4)) {
        SecretStore store(QStringLiteral("orvanel-test"), args[2].toStdString());
        const auto done = [&store](SecretResult result) {
            Say(std::string(result.ok ? "ok" : "failed") +
                " fallback=" + (store.UsingFallback() ? "1" : "0") +
                " value=" + result.value.value_or("<none>") + " error=" + result.error);
            QCoreApplication::exit(result.ok ? 0 : 1);
        };
        if (mode == QStringLiteral("secret-write")) {
            store.Write(args[3].toStdString(), args[4].toStdString(), done);
        } else {
            store.Read(args[3].toStdString(), done);
        }
        return app.exec();
    }
    if (mode == QStringLiteral("start") && args.size() == 4) {
        AlertCenterEnvironment env;
        env.settingsPath = args[2].toStdString();
        env.dataDir = args[3].toStdString();
        env.keyringService = QStringLiteral("orvanel-test");
        AlertCenter center(env);
        QObject::connect(&center, &AlertCenter::ready, &app, [&center] {
            Say(std::string("ready fallback=") + (center.Secrets().UsingFallback() ? "1" : "0") +
                " push=" + (center.HasPushUrl() ? "1" : "0") +
                " mail=" + (center.HasMailPassword() ? "1" : "0"));
            QCoreApplication::exit(0);
        });
        center.Start();
        return app.exec();
    }
    Say("usage: alerts_probe queue OUTBOX LOG | secret-write FILE KEY VALUE | secret-read FILE KEY "
        "| start SETTINGS DATADIR/");
    return 2;
}
