#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QVariantMap>
#include <atomic>
#include <memory>

#include "PrivateBus.h"
#include "app/DesktopNotifier.h"
#include "app/SleepWatcher.h"

namespace orvanel {
namespace {

using guitest::BusBarrier;
using guitest::PrivateBus;

constexpr int kWaitMs = PrivateBus::kWaitMs;

// Stands in for the desktop's notification server and records what it was asked.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId;
        QString appIcon, summary, body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout;
    };
    QList<Call> calls;
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout) {
        calls.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
        return replacesId != 0 ? replacesId : ++lastId_;
    }

private:
    uint lastId_ = 100;
};

class DesktopBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PrivateBus::Installed()) << "dbus-daemon is missing; scripts/setup installs it";
        bus_ = std::make_unique<PrivateBus>();
        ASSERT_TRUE(bus_->Up());
    }

    // Puts the notification server on the bus under its well-known name.
    QDBusConnection ServeNotifications() {
        QDBusConnection server = bus_->Connect();
        EXPECT_TRUE(server.registerObject(QString::fromLatin1(DesktopNotifier::kPath), &server_,
                                          QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(server.registerService(QString::fromLatin1(DesktopNotifier::kService)));
        return server;
    }

    // A call of client's own to the server, answered after everything client sent before it:
    // once its answer is handled, so are the answers to the notifier's earlier calls.
    static bool Answered(QDBusConnection& client) {
        return guitest::RoundTrip(client, QString::fromLatin1(DesktopNotifier::kService),
                                  QString::fromLatin1(DesktopNotifier::kPath),
                                  QString::fromLatin1(DesktopNotifier::kInterface),
                                  QStringLiteral("GetCapabilities"));
    }

    static void Emit(QDBusConnection& connection, const char* path, const char* interface,
                     const char* name, const QVariantList& arguments) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QString::fromLatin1(path), QString::fromLatin1(interface), QString::fromLatin1(name));
        signal.setArguments(arguments);
        ASSERT_TRUE(connection.send(signal));
    }

    std::unique_ptr<PrivateBus> bus_;
    NotificationServer server_;
};

TEST(AlarmNoticeTest, SummaryIsTheLineUpToThePrice) {
    struct Case {
        const char* line;
        const char* symbol;
        const char* price;
        const char* summary;
    };
    const Case cases[] = {
        {"Open a BUY order: EURUSD price: 1.1 time: 2024.01.02 10:00", "EURUSD",
         " price: ", "Open a BUY order: EURUSD"},
        // A prompt that contains the price text does not cut the summary short.
        {"Close at price: GBPUSD price: 1.2 time: x", "GBPUSD",
         " price: ", "Close at price: GBPUSD"},
        // No price text in the line (a language file without it): the whole line.
        {"Open a SELL order: USDJPY 150.1", "USDJPY",
         " price: ", "Open a SELL order: USDJPY 150.1"},
        {"Open a SELL order: USDJPY", "USDJPY", "", "Open a SELL order: USDJPY"},
        {"\xe5\xbc\x80\xe5\xa4\x9a EURUSD\xef\xbc\x8c\xe4\xbb\xb7\xe6\xa0\xbc\xef\xbc\x9a"
         "1.1",
         "EURUSD", "\xef\xbc\x8c\xe4\xbb\xb7\xe6\xa0\xbc\xef\xbc\x9a",
         "\xe5\xbc\x80\xe5\xa4\x9a EURUSD"},
    };
    for (const Case& c : cases) {
        const AlarmNotice notice = MakeAlarmNotice(c.line, c.symbol, c.price);
        EXPECT_EQ(notice.summary, QString::fromUtf8(c.summary)) << c.line;
        EXPECT_EQ(notice.body, QString::fromUtf8(c.line));
        EXPECT_EQ(notice.symbol, QString::fromUtf8(c.symbol));
    }
}

TEST_F(DesktopBusTest, NotificationsCarryTheAlarmAndReplaceTheirSymbol) {
    QDBusConnection serverBus = ServeNotifications();
    QDBusConnection client = bus_->Connect();
    DesktopNotifier notifier(client);
    BusBarrier barrier(client);
    int fallbacks = 0;
    notifier.SetFallback([&](const QString&, const QString&) { ++fallbacks; });

    notifier.Notify({QStringLiteral("EURUSD"), QStringLiteral("Open a BUY order: EURUSD"),
                     QStringLiteral("Open a BUY order: EURUSD price: 1.1")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.calls.size() == 1; }, kWaitMs));
    const NotificationServer::Call& first = server_.calls.at(0);
    EXPECT_EQ(first.appName, QStringLiteral("Orvanel"));
    EXPECT_EQ(first.replacesId, 0u);
    EXPECT_EQ(first.appIcon, QStringLiteral("orvanel"));
    EXPECT_EQ(first.summary, QStringLiteral("Open a BUY order: EURUSD"));
    EXPECT_EQ(first.body, QStringLiteral("Open a BUY order: EURUSD price: 1.1"));
    EXPECT_EQ(first.hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("orvanel"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.ActionsSupported(); }, kWaitMs));

    notifier.Notify({QStringLiteral("GBPUSD"), QStringLiteral("s"), QStringLiteral("b")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.calls.size() == 2; }, kWaitMs));
    EXPECT_EQ(server_.calls.at(1).replacesId, 0u);
    // Once the server offers actions, a click on the notification is asked for.
    EXPECT_EQ(server_.calls.at(1).actions.value(0), QStringLiteral("default"));
    // Once the reply with the id is in, the next EURUSD replaces the first.
    ASSERT_TRUE(Answered(client));
    notifier.Notify({QStringLiteral("EURUSD"), QStringLiteral("s2"), QStringLiteral("b2")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.calls.size() == 3; }, kWaitMs));
    EXPECT_EQ(server_.calls.at(2).replacesId, 101u);

    // A click on another program's notification does not ask for the window; one on ours does.
    QSignalSpy restore(&notifier, &DesktopNotifier::restoreRequested);
    Emit(serverBus, DesktopNotifier::kPath, DesktopNotifier::kInterface, "ActionInvoked",
         {999u, QStringLiteral("default")});
    ASSERT_TRUE(barrier.Pass(serverBus));
    EXPECT_EQ(restore.size(), 0);
    Emit(serverBus, DesktopNotifier::kPath, DesktopNotifier::kInterface, "ActionInvoked",
         {102u, QStringLiteral("default")});
    ASSERT_TRUE(barrier.Pass(serverBus));
    EXPECT_EQ(restore.size(), 1);

    // After the server closed GBPUSD's notification, the next one starts afresh.
    Emit(serverBus, DesktopNotifier::kPath, DesktopNotifier::kInterface, "NotificationClosed",
         {102u, 2u});
    ASSERT_TRUE(barrier.Pass(serverBus));
    notifier.Notify({QStringLiteral("GBPUSD"), QStringLiteral("s3"), QStringLiteral("b3")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.calls.size() == 4; }, kWaitMs));
    EXPECT_EQ(server_.calls.at(3).replacesId, 0u);

    // Switched off: nothing at all.
    notifier.SetEnabled(false);
    notifier.Notify({QStringLiteral("EURUSD"), QStringLiteral("s"), QStringLiteral("b")});
    ASSERT_TRUE(Answered(client));
    EXPECT_EQ(server_.calls.size(), 4);
    EXPECT_EQ(fallbacks, 0);
}

TEST_F(DesktopBusTest, NoServerFallsBackToTheTray) {
    QStringList shown;
    DesktopNotifier notifier(bus_->Connect());
    notifier.SetFallback(
        [&](const QString& summary, const QString& body) { shown << summary + u'|' + body; });
    notifier.Notify({QStringLiteral("EURUSD"), QStringLiteral("sum"), QStringLiteral("line")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, kWaitMs));
    EXPECT_EQ(shown, QStringList{QStringLiteral("sum|line")});

    // No bus at all: the fallback at once; no fallback (no tray): nothing, and no crash.
    DesktopNotifier offline(QDBusConnection(QStringLiteral("orvanel-test-never-connected")));
    offline.SetFallback([&](const QString& summary, const QString&) { shown << summary; });
    offline.Notify({QStringLiteral("GBPUSD"), QStringLiteral("offline"), QStringLiteral("b")});
    EXPECT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.last(), QStringLiteral("offline"));
    offline.SetFallback(nullptr);
    offline.Notify({QStringLiteral("GBPUSD"), QStringLiteral("offline"), QStringLiteral("b")});
}

TEST_F(DesktopBusTest, WakingFromSleepIsToldOnlyByLogind) {
    // A second private bus stands in for the system bus.
    PrivateBus system;
    ASSERT_TRUE(system.Up());
    QDBusConnection logind = system.Connect();
    ASSERT_TRUE(logind.registerService(QString::fromLatin1(SleepWatcher::kService)));
    QDBusConnection impostor = system.Connect();

    QDBusConnection watched = system.Connect();
    SleepWatcher watcher(watched);
    ASSERT_TRUE(watcher.Watching());
    BusBarrier barrier(watched);
    QSignalSpy resumed(&watcher, &SleepWatcher::resumed);

    Emit(logind, SleepWatcher::kPath, SleepWatcher::kInterface, "PrepareForSleep", {true});
    ASSERT_TRUE(barrier.Pass(logind));
    EXPECT_EQ(resumed.size(), 0);
    Emit(impostor, SleepWatcher::kPath, SleepWatcher::kInterface, "PrepareForSleep", {false});
    ASSERT_TRUE(barrier.Pass(impostor));
    EXPECT_EQ(resumed.size(), 0);
    Emit(logind, SleepWatcher::kPath, SleepWatcher::kInterface, "PrepareForSleep", {false});
    ASSERT_TRUE(resumed.wait(kWaitMs));
    EXPECT_EQ(resumed.size(), 1);

    SleepWatcher offline(QDBusConnection(QStringLiteral("orvanel-test-never-connected")));
    EXPECT_FALSE(offline.Watching());
}

}  // namespace
}  // namespace orvanel

#include "DesktopBusTest.moc"
