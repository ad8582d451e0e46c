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
#include "app/AlarmNotice.h"
#include "platform/app/linux/DesktopBusNotifier.h"
#include "platform/app/linux/LogindSleepWatcher.h"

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
    int capabilityQuestions = 0;

public slots:
    QStringList GetCapabilities() {
        ++capabilityQuestions;
        return capabilities;
    }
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
        EXPECT_TRUE(server.registerObject(QString::fromLatin1(DesktopBusNotifier::kPath), &server_,
                                          QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(server.registerService(QString::fromLatin1(DesktopBusNotifier::kService)));
        return server;
    }

    // A call of client's own to the server, answered after everything client sent before it:
    // once its answer is handled, so are the answers to the notifier's earlier calls.
    static bool Answered(QDBusConnection& client) {
        return guitest::RoundTrip(client, QString::fromLatin1(DesktopBusNotifier::kService),
                                  QString::fromLatin1(DesktopBusNotifier::kPath),
                                  QString::fromLatin1(DesktopBusNotifier::kInterface),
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
    DesktopBusNotifier notifier(client);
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
    Emit(serverBus, DesktopBusNotifier::kPath, DesktopBusNotifier::kInterface, "ActionInvoked",
         {999u, QStringLiteral("default")});
    ASSERT_TRUE(barrier.Pass(serverBus));
    EXPECT_EQ(restore.size(), 0);
    Emit(serverBus, DesktopBusNotifier::kPath, DesktopBusNotifier::kInterface, "ActionInvoked",
         {102u, QStringLiteral("default")});
    ASSERT_TRUE(barrier.Pass(serverBus));
    EXPECT_EQ(restore.size(), 1);

    // After the server closed GBPUSD's notification, the next one starts afresh.
    Emit(serverBus, DesktopBusNotifier::kPath, DesktopBusNotifier::kInterface, "NotificationClosed",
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

// A symbol as a hostile mirror might send it: tags, a link with quotes, an entity and a control
// character.
constexpr char kHostileSymbol[] = "EUR<b>X</b><a href=\"http://evil.example/\">m</a>&amp;\x07";

std::string HostileLine() {
    return std::string("Open a BUY order: ") + kHostileSymbol +
           " price: 1.1 time: 2024.01.02 10:00";
}

TEST_F(DesktopBusTest, NetworkTextIsEscapedWhereTheServerRendersMarkup) {
    server_.capabilities = {QStringLiteral("body"), QStringLiteral("body-markup"),
                            QStringLiteral("body-hyperlinks"), QStringLiteral("actions")};
    QDBusConnection serverBus = ServeNotifications();
    DesktopBusNotifier notifier(bus_->Connect());
    int fallbacks = 0;
    notifier.SetFallback([&](const QString&, const QString&) { ++fallbacks; });

    // Three notices before the server could answer what it renders: they wait for the answer,
    // the newer EURUSD in place of the older, and none of them goes out unescaped.
    const AlarmNotice hostile = MakeAlarmNotice(HostileLine(), kHostileSymbol, " price: ");
    notifier.Notify({hostile.symbol, QStringLiteral("old"), QStringLiteral("<i>old</i>")});
    notifier.Notify({QStringLiteral("GBPUSD"), QStringLiteral("Close one order: GBPUSD"),
                     QStringLiteral("Close one order: GBPUSD price: 1.2 time: t")});
    notifier.Notify(hostile);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.calls.size() == 2; }, kWaitMs));
    EXPECT_EQ(server_.calls.at(0).body,
              QStringLiteral("Close one order: GBPUSD price: 1.2 time: t"));
    const NotificationServer::Call call = server_.calls.at(1);
    EXPECT_EQ(call.body, QStringLiteral("Open a BUY order: EUR&lt;b&gt;X&lt;/b&gt;&lt;a "
                                        "href=&quot;http://evil.example/&quot;&gt;m&lt;/"
                                        "a&gt;&amp;amp;&#x7; price: 1.1 time: 2024.01.02 10:00"));
    // The summary is plain text for every server: as it arrived, on one line.
    EXPECT_EQ(call.summary, QStringLiteral("Open a BUY order: EUR<b>X</b><a "
                                           "href=\"http://evil.example/\">m</a>&amp;"));
    EXPECT_EQ(call.actions.value(0), QStringLiteral("default"));
    ASSERT_TRUE(notifier.Capabilities().has_value());
    EXPECT_TRUE(notifier.Capabilities()->bodyMarkup);

    // Asked once for the connection, however many notices follow.
    notifier.Notify(hostile);
    notifier.Notify({QStringLiteral("USDJPY"), QStringLiteral("s"), QStringLiteral("a & b")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.calls.size() == 4; }, kWaitMs));
    EXPECT_EQ(server_.calls.at(2).body, call.body);
    EXPECT_EQ(server_.calls.at(3).body, QStringLiteral("a &amp; b"));
    EXPECT_EQ(server_.capabilityQuestions, 1);
    EXPECT_EQ(fallbacks, 0);
}

TEST_F(DesktopBusTest, ServerWithoutMarkupGetsTheAlarmLineUnchanged) {
    server_.capabilities = {QStringLiteral("body"), QStringLiteral("actions")};
    QDBusConnection serverBus = ServeNotifications();
    DesktopBusNotifier notifier(bus_->Connect());
    notifier.Notify(MakeAlarmNotice(HostileLine(), kHostileSymbol, " price: "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.calls.size() == 1; }, kWaitMs));
    EXPECT_EQ(server_.calls.at(0).body, QString::fromUtf8(HostileLine()));
    EXPECT_EQ(
        server_.calls.at(0).summary,
        QStringLiteral("Open a BUY order: EUR<b>X</b><a href=\"http://evil.example/\">m</a>&amp;"));
    ASSERT_TRUE(notifier.Capabilities().has_value());
    EXPECT_FALSE(notifier.Capabilities()->bodyMarkup);

    // Another server takes the name, one that reads markup: it is asked, and gets escapes.
    server_.capabilities << QStringLiteral("body-markup");
    ASSERT_TRUE(serverBus.unregisterService(QString::fromLatin1(DesktopBusNotifier::kService)));
    ASSERT_TRUE(serverBus.registerService(QString::fromLatin1(DesktopBusNotifier::kService)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notifier.Capabilities().has_value(); }, kWaitMs));
    notifier.Notify({QStringLiteral("EURUSD"), QStringLiteral("s"), QStringLiteral("<b>b</b>")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.calls.size() == 2; }, kWaitMs));
    EXPECT_EQ(server_.calls.at(1).body, QStringLiteral("&lt;b&gt;b&lt;/b&gt;"));
    // The name went away and came back: two changes, the second may reach the notifier after it
    // asked, and then it asks once more.
    EXPECT_GE(server_.capabilityQuestions, 2);
}

TEST(NotificationCapabilitiesTest, AnyMarkupTheBodyMayCarryCountsAsMarkup) {
    struct Case {
        QStringList names;
        bool actions, markup;
    };
    const Case cases[] = {
        {{}, false, false},
        {{QStringLiteral("body"), QStringLiteral("actions")}, true, false},
        {{QStringLiteral("body-markup")}, false, true},
        // A link or an image is written as a tag: the server parses the body either way.
        {{QStringLiteral("body-hyperlinks")}, false, true},
        {{QStringLiteral("body-images")}, false, true},
    };
    for (const Case& c : cases) {
        const NotificationCapabilities read = ReadCapabilities(c.names);
        EXPECT_EQ(read.actions, c.actions) << c.names.join(u',').toStdString();
        EXPECT_EQ(read.bodyMarkup, c.markup) << c.names.join(u',').toStdString();
    }
}

TEST_F(DesktopBusTest, NoServerFallsBackToTheTray) {
    QStringList shown;
    DesktopBusNotifier notifier(bus_->Connect());
    notifier.SetFallback(
        [&](const QString& summary, const QString& body) { shown << summary + u'|' + body; });
    // The tray's message: what the server would have had, a summary without control characters.
    notifier.Notify(
        {QStringLiteral("EURUSD"), QStringLiteral("s\x07um"), QStringLiteral("<b>line</b>")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, kWaitMs));
    EXPECT_EQ(shown, QStringList{QStringLiteral("sum|<b>line</b>")});

    // No bus at all: the fallback at once; no fallback (no tray): nothing, and no crash.
    DesktopBusNotifier offline(QDBusConnection(QStringLiteral("orvanel-test-never-connected")));
    offline.SetFallback([&](const QString& summary, const QString&) { shown << summary; });
    offline.Notify({QStringLiteral("GBPUSD"), QStringLiteral("offline"), QStringLiteral("b")});
    EXPECT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.last(), QStringLiteral("offline"));
    offline.SetFallback(nullptr);
    offline.Notify({QStringLiteral("GBPUSD"), QStringLiteral("offline"), QStringLiteral("b")});
}

// The program gives its notifier the bus once the window is on screen: what the start-up poll
// notified meanwhile waits (the newest per symbol) and goes out then, or to the tray without a bus.
TEST_F(DesktopBusTest, NoticesBeforeTheBusWaitForIt) {
    QDBusConnection serverBus = ServeNotifications();
    QStringList fallen;
    const auto notifyThree = [](DesktopNotifier& notifier) {
        notifier.Notify({QStringLiteral("EURUSD"), QStringLiteral("first"), QStringLiteral("b")});
        notifier.Notify({QStringLiteral("GBPUSD"), QStringLiteral("other"), QStringLiteral("b")});
        notifier.Notify({QStringLiteral("EURUSD"), QStringLiteral("newest"), QStringLiteral("b")});
    };
    DesktopBusNotifier notifier;
    notifier.SetFallback([&](const QString& summary, const QString&) { fallen << summary; });
    notifyThree(notifier);
    QTest::qWait(50);
    EXPECT_TRUE(server_.calls.isEmpty());
    EXPECT_TRUE(fallen.isEmpty());
    notifier.UseBus(bus_->Connect());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.calls.size() == 2; }, kWaitMs));
    QStringList sent;
    for (const NotificationServer::Call& call : server_.calls) {
        sent << call.summary;
    }
    sent.sort();
    EXPECT_EQ(sent, (QStringList{QStringLiteral("newest"), QStringLiteral("other")}));
    EXPECT_TRUE(fallen.isEmpty());

    DesktopBusNotifier offline;
    offline.SetFallback([&](const QString& summary, const QString&) { fallen << summary; });
    notifyThree(offline);
    EXPECT_TRUE(fallen.isEmpty());
    offline.UseBus(QDBusConnection(QStringLiteral("orvanel-test-never-connected")));
    EXPECT_EQ(fallen, (QStringList{QStringLiteral("other"), QStringLiteral("newest")}));
}

TEST_F(DesktopBusTest, WakingFromSleepIsToldOnlyByLogind) {
    // A second private bus stands in for the system bus.
    PrivateBus system;
    ASSERT_TRUE(system.Up());
    QDBusConnection logind = system.Connect();
    ASSERT_TRUE(logind.registerService(QString::fromLatin1(LogindSleepWatcher::kService)));
    QDBusConnection impostor = system.Connect();

    QDBusConnection watched = system.Connect();
    LogindSleepWatcher watcher(watched);
    ASSERT_TRUE(watcher.Watching());
    BusBarrier barrier(watched);
    QSignalSpy resumed(&watcher, &SleepWatcher::resumed);

    Emit(logind, LogindSleepWatcher::kPath, LogindSleepWatcher::kInterface, "PrepareForSleep",
         {true});
    ASSERT_TRUE(barrier.Pass(logind));
    EXPECT_EQ(resumed.size(), 0);
    Emit(impostor, LogindSleepWatcher::kPath, LogindSleepWatcher::kInterface, "PrepareForSleep",
         {false});
    ASSERT_TRUE(barrier.Pass(impostor));
    EXPECT_EQ(resumed.size(), 0);
    Emit(logind, LogindSleepWatcher::kPath, LogindSleepWatcher::kInterface, "PrepareForSleep",
         {false});
    ASSERT_TRUE(resumed.wait(kWaitMs));
    EXPECT_EQ(resumed.size(), 1);

    LogindSleepWatcher offline(QDBusConnection(QStringLiteral("orvanel-test-never-connected")));
    EXPECT_FALSE(offline.Watching());
}

}  // namespace
}  // namespace orvanel

#include "DesktopBusTest.moc"
