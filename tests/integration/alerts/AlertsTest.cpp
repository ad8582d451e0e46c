// The alerts against real servers on loopback: aiosmtpd for mail, cpp-httplib for push, a second
// client process for restarts, and gnome-keyring-daemon on a private session bus for secrets.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "alerts/AlertCenter.h"
#include "alerts/AlertCompose.h"
#include "alerts/AlertConfig.h"
#include "alerts/AlertLog.h"
#include "alerts/AlertOutbox.h"
#include "alerts/AlertTransport.h"
#include "settings/AlertSettings.h"

namespace orvanel {
namespace {

constexpr int kWaitMs = 20000;

// Processes events until done() holds; false when the limit passed first.
bool WaitUntil(const std::function<bool()>& done, int limitMs = kWaitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

int FreePort() {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(sock);
    return ntohs(address.sin_port);
}

// A tool the test starts; missing, the test is skipped, except under CI where it fails.
#define REQUIRE_TOOL(path, what)                                                    \
    if ((path).isEmpty()) {                                                         \
        if (std::getenv("CI") != nullptr) {                                         \
            FAIL() << what << " is missing (CI is set); scripts/setup installs it"; \
        }                                                                           \
        GTEST_SKIP() << what << " is missing; scripts/setup installs it";           \
    }

std::string ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

AlertStep Step(const std::string& symbol, AlarmOrder order, const std::string& line,
               QDateTime when = QDateTime::currentDateTime()) {
    AlertStep step;
    step.symbol = symbol;
    step.order = order;
    step.orderText = order == AlarmOrder::Buy    ? "Buy"
                     : order == AlarmOrder::Sell ? "Sell"
                                                 : "Close";
    step.line = line;
    step.details = "Signal: 0.53125\nPrice: 1.0842\nMarket time: 2024.05.10 14:02";
    step.when = when;
    return step;
}

// ---- Settings and checks: no server needed ----

TEST(AlertSettingsTest, KeysRoundTripAndSecretsLeaveTheFile) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("orvanel.INI")).toStdString();
    std::ofstream(path)
        << "[Form]\r\nsound=1\r\n[Mail]\r\nenabled=1\r\nurl=smtp://127.0.0.1:2525\r\n"
           "password=hunter2\r\n[Push]\r\nurl=https://ntfy.sh/my-secret-topic\r\n"
           "format=text\r\n";
    AlertSettings s = LoadAlertSettings(path);
    EXPECT_TRUE(s.mailEnabled);
    EXPECT_EQ(s.mailUrl, "smtp://127.0.0.1:2525");
    EXPECT_EQ(s.pushFormat, "text");
    const AlertSecrets found = FindAlertSecrets(path);
    EXPECT_EQ(found.mailPassword.value_or(""), "hunter2");
    EXPECT_EQ(found.pushUrl.value_or(""), "https://ntfy.sh/my-secret-topic");

    s.mailTo = "a@example.com, b@example.com";
    s.pushChatId = "-100123";
    SaveAlertSettings(path, s);
    RemoveAlertSecrets(path);
    const std::string text = ReadAll(QString::fromStdString(path));
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("my-secret-topic"), std::string::npos) << text;
    EXPECT_NE(text.find("sound=1"), std::string::npos) << text;
    EXPECT_EQ(LoadAlertSettings(path), s);
    EXPECT_FALSE(FindAlertSecrets(path).mailPassword.has_value());
}

TEST(AlertConfigTest, BadInputTurnsTheChannelOffWithAClearMessage) {
    struct Case {
        const char* what;
        std::function<void(AlertSettings&, std::string& pushUrl)> set;
        const char* messagePart;  // empty: accepted
    };
    const Case cases[] = {
        {"unparsable mail URL", [](AlertSettings& s, std::string&) { s.mailUrl = "smtp//nohost"; },
         "not a valid URL"},
        {"mail over http",
         [](AlertSettings& s, std::string&) { s.mailUrl = "http://127.0.0.1:25"; },
         "must start with smtp://"},
        {"empty to=", [](AlertSettings& s, std::string&) { s.mailTo = " , "; },
         "No mail recipient"},
        {"bad recipient", [](AlertSettings& s, std::string&) { s.mailTo = "a@example.com, bob"; },
         "\"bob\""},
        {"remote smtp:// needs STARTTLS, which is required",
         [](AlertSettings& s, std::string&) { s.mailUrl = "smtp://mail.example.com:587"; }, ""},
        {"unknown format", [](AlertSettings& s, std::string&) { s.pushFormat = "xml"; },
         "Unknown push format \"xml\""},
        {"unparsable push URL", [](AlertSettings&, std::string& u) { u = "https://"; },
         "not a valid URL"},
        {"no push URL", [](AlertSettings&, std::string& u) { u.clear(); }, "No push address"},
        {"telegram without chat",
         [](AlertSettings& s, std::string&) {
             s.pushFormat = "telegram";
             s.pushChatId = " ";
         },
         "chat_id"},
        {"plain http to a remote host",
         [](AlertSettings&, std::string& u) { u = "http://192.0.2.1/hook/secret"; },
         "Refused to send push alerts without encryption to http://192.0.2.1"},
        {"plain http to a name", [](AlertSettings&, std::string& u) { u = "http://ntfy.sh/t"; },
         "Refused"},
        {"plain http on loopback",
         [](AlertSettings&, std::string& u) { u = "http://127.0.0.2:8/t"; }, ""},
        {"plain http on ::1", [](AlertSettings&, std::string& u) { u = "http://[::1]:8/t"; }, ""},
        {"plain http on localhost",
         [](AlertSettings&, std::string& u) { u = "http://localhost:8/"; }, ""},
    };
    for (const Case& c : cases) {
        AlertSettings s;
        s.mailEnabled = s.pushEnabled = true;
        s.mailUrl = "smtps://smtp.example.com:465";
        s.mailFrom = "orvanel@example.com";
        s.mailTo = "trader@example.com";
        s.pushFormat = "ntfy";
        std::string pushUrl = "https://ntfy.sh/topic";
        c.set(s, pushUrl);
        const std::string error =
            CheckMailSettings(s, "").error + CheckPushSettings(s, pushUrl).error;
        if (*c.messagePart == '\0') {
            EXPECT_EQ(error, "") << c.what;
        } else {
            EXPECT_NE(error.find(c.messagePart), std::string::npos) << c.what << ": " << error;
            // A push address is a secret: a message shows its scheme and host only.
            EXPECT_EQ(error.find("secret"), std::string::npos) << c.what << ": " << error;
        }
    }
}

TEST(AlertTransportTest, PlainPushToARemoteHostIsRefusedBeforeConnecting) {
    // 192.0.2.0/24 is reserved for documentation: a connection attempt would time out, not
    // answer; the refusal comes at once and says why.
    const DeliveryResult result =
        PostPush("http://192.0.2.1/hook/secret-token", PushRequest{{}, "x"});
    EXPECT_EQ(result.outcome, DeliveryOutcome::Permanent);
    EXPECT_NE(result.message.find("without encryption"), std::string::npos) << result.message;
    EXPECT_EQ(result.message.find("secret-token"), std::string::npos) << result.message;
}

TEST(AlertTransportTest, RepliesAreClassified) {
    struct Case {
        int curl;
        long code;
        bool smtp;
        DeliveryOutcome outcome;
    };
    const Case cases[] = {
        {0, 250, true, DeliveryOutcome::Delivered},  {55, 451, true, DeliveryOutcome::Transient},
        {55, 421, true, DeliveryOutcome::Transient}, {55, 550, true, DeliveryOutcome::Permanent},
        {67, 535, true, DeliveryOutcome::Permanent}, {7, 0, true, DeliveryOutcome::Transient},
        {0, 200, false, DeliveryOutcome::Delivered}, {0, 204, false, DeliveryOutcome::Delivered},
        {0, 408, false, DeliveryOutcome::Transient}, {0, 429, false, DeliveryOutcome::Transient},
        {0, 500, false, DeliveryOutcome::Transient}, {0, 503, false, DeliveryOutcome::Transient},
        {0, 400, false, DeliveryOutcome::Permanent}, {0, 401, false, DeliveryOutcome::Permanent},
        {0, 404, false, DeliveryOutcome::Permanent}, {0, 301, false, DeliveryOutcome::Permanent},
        {7, 0, false, DeliveryOutcome::Transient},   {28, 0, false, DeliveryOutcome::Transient},
    };
    for (const Case& c : cases) {
        const DeliveryResult r =
            c.smtp ? ClassifySmtp(c.curl, c.code, "x") : ClassifyHttp(c.curl, c.code, "x");
        EXPECT_EQ(r.outcome, c.outcome) << (c.smtp ? "smtp " : "http ") << c.curl << " " << c.code;
    }
}

TEST(AlertLogTest, LinesHaveTheErrorLogShapeAndTheLogRotates) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("alerts_log.txt")).toStdString();
    AppendAlertLog(path, "push: The push server is busy", "10.5.2024 14:02:15", 48);
    EXPECT_EQ(ReadAll(QString::fromStdString(path)),
              "push: The push server is busy, , 10.5.2024 14:02:15\n");
    AppendAlertLog(path, "mail: second line beyond the limit", "t", 48);
    EXPECT_EQ(ReadAll(QString::fromStdString(path)), "mail: second line beyond the limit, , t\n");
    EXPECT_EQ(ReadAll(QString::fromStdString(path + ".1")),
              "push: The push server is busy, , 10.5.2024 14:02:15\n");
}

// ---- Push: a real HTTP receiver ----

struct Received {
    std::string path;
    std::multimap<std::string, std::string, httplib::detail::ci> headers;
    std::string body;
    std::string Header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string("<none>") : it->second;
    }
};

// Answers each POST with the next status of its list (200 once the list is used up).
class PushReceiver {
public:
    PushReceiver() {
        server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            Received r;
            r.path = request.path;
            for (const auto& [name, value] : request.headers) {
                r.headers.emplace(name, value);
            }
            r.body = request.body;
            received_.push_back(std::move(r));
            response.status = statuses_.empty() ? 200 : statuses_.front();
            if (!statuses_.empty()) {
                statuses_.erase(statuses_.begin());
            }
            response.set_content("{}", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() only ends a loop that runs: a receiver stopped before would never end.
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
    }
    ~PushReceiver() {
        server_.stop();
        thread_.join();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    void SetStatuses(std::vector<int> statuses) {
        std::lock_guard lock(mutex_);
        statuses_ = std::move(statuses);
    }
    std::vector<Received> Requests() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::size_t Count() const { return Requests().size(); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<int> statuses_;
    std::vector<Received> received_;
};

class PushTest : public ::testing::Test {
protected:
    std::unique_ptr<AlertOutbox> MakeOutbox(DeliveryTiming timing = Fast()) {
        auto outbox = std::make_unique<AlertOutbox>(OutboxPath(), LogPath(), timing);
        return outbox;
    }
    static DeliveryTiming Fast() {
        DeliveryTiming timing;
        timing.firstBackoffMs = 20;
        timing.maxBackoffMs = 200;
        return timing;
    }
    std::string OutboxPath() const {
        return dir_.filePath(QStringLiteral("outbox.db")).toStdString();
    }
    std::string LogPath() const {
        return dir_.filePath(QStringLiteral("alerts_log.txt")).toStdString();
    }
    std::vector<std::string> LogLines() const {
        return Lines(ReadAll(QString::fromStdString(LogPath())));
    }
    PushConfig Config(PushFormat format, const std::string& path = "/topic") const {
        return PushConfig{receiver_.Url(path), format, "-100200300"};
    }

    QTemporaryDir dir_;
    PushReceiver receiver_;
};

TEST_F(PushTest, TheThreeFormatsArriveByteExact) {
    // Markup and quotes in the symbol reach the receiver as they are: none of these bodies is
    // read as markup (ntfy without Markdown, JSON, Telegram without a parse mode).
    const std::string line =
        "\xe5\xbc\x80\xe5\xa4\x9a <b>EUR&USD</b> \"q\" price: 1.0842 time: 2024.05.10 14:02";
    struct Case {
        PushFormat format;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    const std::vector<Case> cases = {
        {PushFormat::Ntfy,
         line,
         {{"Content-Type", "text/plain; charset=utf-8"},
          {"Title", "Orvanel: Buy <b>EUR&USD</b>"},
          {"Priority", "high"},
          {"Tags", "chart_with_upwards_trend"}}},
        {PushFormat::Text,
         "{\"text\":\"\xe5\xbc\x80\xe5\xa4\x9a <b>EUR&USD</b> \\\"q\\\" price: 1.0842 time: "
         "2024.05.10 14:02\"}",
         {{"Content-Type", "application/json"}, {"Title", "<none>"}}},
        {PushFormat::Telegram,
         "{\"chat_id\":\"-100200300\",\"text\":\"\xe5\xbc\x80\xe5\xa4\x9a <b>EUR&USD</b> "
         "\\\"q\\\" price: 1.0842 time: 2024.05.10 14:02\"}",
         {{"Content-Type", "application/json"}, {"parse_mode", "<none>"}}},
    };
    // The same symbol three times: no fold between the cases.
    DeliveryTiming timing = Fast();
    timing.foldMs = 0;
    auto outbox = MakeOutbox(timing);
    QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        outbox->SetPush(Config(cases[i].format, "/bot123:ABC/sendMessage"));
        outbox->Queue(Step("<b>EUR&USD</b>", AlarmOrder::Buy, line), {AlertChannel::Push});
        ASSERT_TRUE(WaitUntil([&] { return delivered.size() == static_cast<int>(i + 1); }));
        const Received r = receiver_.Requests().at(i);
        EXPECT_EQ(r.path, "/bot123:ABC/sendMessage");
        EXPECT_EQ(r.body, cases[i].body) << i;
        for (const auto& [name, value] : cases[i].headers) {
            EXPECT_EQ(r.Header(name), value) << i << " " << name;
        }
        EXPECT_EQ(r.Header("Expect"), "<none>");
    }
    EXPECT_EQ(outbox->Pending(), 0);
}

TEST_F(PushTest, CloseAndSellStepsAreMarkedByTheirOrder) {
    struct Case {
        AlarmOrder order;
        const char* title;
        const char* priority;
        const char* tags;
    };
    const Case cases[] = {
        {AlarmOrder::Sell, "Orvanel: Sell GBPUSD", "high", "chart_with_downwards_trend"},
        {AlarmOrder::Close, "Orvanel: Close GBPUSD", "default", "white_check_mark"},
    };
    for (const Case& c : cases) {
        const PushRequest request =
            BuildPushRequest(Config(PushFormat::Ntfy), {Step("GBPUSD", c.order, "line")},
                             QDateTime::currentDateTime(), 600000);
        EXPECT_EQ(request.headers,
                  (std::vector<std::string>{
                      "Content-Type: text/plain; charset=utf-8", std::string("Title: ") + c.title,
                      std::string("Priority: ") + c.priority, std::string("Tags: ") + c.tags}));
    }
    // A symbol cannot start a header of its own.
    const PushRequest injected = BuildPushRequest(
        Config(PushFormat::Ntfy), {Step("EURUSD\r\nX-Evil: 1", AlarmOrder::Buy, "line")},
        QDateTime::currentDateTime(), 600000);
    EXPECT_EQ(injected.headers.at(1), "Title: Orvanel: Buy EURUSDX-Evil: 1");
}

TEST_F(PushTest, TransientRepliesAreRetriedAndLoggedOncePerChange) {
    receiver_.SetStatuses({503, 429, 500});
    auto outbox = MakeOutbox();
    QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
    QSignalSpy changed(outbox.get(), &AlertOutbox::channelChanged);
    outbox->SetPush(Config(PushFormat::Text));
    outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "Open a BUY order: EURUSD"),
                  {AlertChannel::Push});
    ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 1; }));
    EXPECT_EQ(receiver_.Count(), 4u);
    EXPECT_EQ(changed.size(), 2);  // failing, then delivered again
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].rfind("push: The push server is busy or failing (HTTP 503), , ", 0), 0u)
        << log[0];
    EXPECT_EQ(log[1].rfind("push: Delivered again, , ", 0), 0u) << log[1];
    EXPECT_TRUE(WaitUntil([&] { return outbox->Pending() == 0; }));
}

TEST_F(PushTest, APermanentRefusalIsReportedOnceAndNotRetried) {
    receiver_.SetStatuses({404});
    auto outbox = MakeOutbox();
    QSignalSpy refused(outbox.get(), &AlertOutbox::messageRefused);
    outbox->SetPush(Config(PushFormat::Ntfy, "/secret-topic"));
    outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "line"), {AlertChannel::Push});
    ASSERT_TRUE(WaitUntil([&] { return refused.size() == 1 && outbox->Pending() == 0; }));
    // The next step goes out normally: the channel is not stuck.
    QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
    outbox->Queue(Step("GBPUSD", AlarmOrder::Sell, "line 2"), {AlertChannel::Push});
    ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 1; }));
    EXPECT_EQ(receiver_.Count(), 2u);
    EXPECT_EQ(refused.size(), 1);
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("push: The push server refused the alert (HTTP 404), , ", 0), 0u)
        << log[0];
    EXPECT_EQ(log[0].find("secret-topic"), std::string::npos);
}

TEST_F(PushTest, StepsOfASymbolWithinTheFoldAreOneMessage) {
    DeliveryTiming timing = Fast();
    timing.foldMs = 3000;
    auto outbox = MakeOutbox(timing);
    QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
    // Queued before the channel is set up, as at start-up before the keyring answers.
    outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "buy 1"), {AlertChannel::Push});
    outbox->Queue(Step("GBPUSD", AlarmOrder::Sell, "sell 1"), {AlertChannel::Push});
    outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "buy 2"), {AlertChannel::Push});
    ASSERT_TRUE(WaitUntil([&] { return outbox->Pending() == 3; }));
    outbox->SetPush(Config(PushFormat::Ntfy));
    ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 2; }));
    std::vector<Received> got = receiver_.Requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].body, "buy 1\nbuy 2");
    EXPECT_EQ(got[1].body, "sell 1");
    // Within the minute after a message, the symbol's next steps wait and go out together.
    outbox->Queue(Step("EURUSD", AlarmOrder::Close, "close 1"), {AlertChannel::Push});
    outbox->Queue(Step("EURUSD", AlarmOrder::Sell, "sell 2"), {AlertChannel::Push});
    ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 3; }));
    got = receiver_.Requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].body, "close 1\nsell 2");
    EXPECT_EQ(got[2].Header("Title"), "Orvanel: Sell EURUSD");
}

TEST_F(PushTest, ALateStepSaysWhenItHappened) {
    const QDateTime when = QDateTime::currentDateTime().addSecs(-11 * 60);
    auto outbox = MakeOutbox();
    QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
    outbox->SetPush(Config(PushFormat::Ntfy));
    outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "buy"), {AlertChannel::Push});
    outbox->Queue(Step("GBPUSD", AlarmOrder::Buy, "buy late", when), {AlertChannel::Push});
    ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 2; }));
    EXPECT_EQ(receiver_.Requests().at(0).body, "buy");
    EXPECT_EQ(receiver_.Requests().at(1).body,
              "buy late (late: " + when.toString(QStringLiteral("HH:mm:ss")).toStdString() + ")");
}

TEST_F(PushTest, TheOutboxSurvivesAKillBetweenQueueingAndDelivery) {
    QProcess client;
    client.start(QStringLiteral(ALERTS_PROBE),
                 {QStringLiteral("queue"), QString::fromStdString(OutboxPath()),
                  QString::fromStdString(LogPath())});
    ASSERT_TRUE(client.waitForStarted(kWaitMs));
    ASSERT_TRUE(WaitUntil([&] { return client.canReadLine() || client.waitForReadyRead(50); }));
    EXPECT_EQ(client.readLine().trimmed().toStdString(), "queued 1");
    client.kill();
    ASSERT_TRUE(client.waitForFinished(kWaitMs));
    ASSERT_EQ(receiver_.Count(), 0u);

    auto outbox = MakeOutbox();
    QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
    outbox->SetPush(Config(PushFormat::Ntfy));
    ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 1; }));
    ASSERT_EQ(receiver_.Count(), 1u);
    EXPECT_EQ(receiver_.Requests().at(0).body,
              "Open a BUY order: EURUSD price: 1.0842 time: 2024.05.10 14:02");
    EXPECT_TRUE(WaitUntil([&] { return outbox->Pending() == 0; }));
}

TEST_F(PushTest, ADamagedOutboxIsMovedAsideWithOneMessage) {
    {
        std::ofstream damaged(OutboxPath(), std::ios::binary);
        for (int i = 0; i < 200; ++i) {
            damaged << "this is not a database ";
        }
    }
    auto outbox = MakeOutbox();
    QSignalSpy notices(outbox.get(), &AlertOutbox::notice);
    outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "buy"), {AlertChannel::Push});
    ASSERT_TRUE(WaitUntil([&] { return outbox->Pending() == 1; }));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.at(0).at(0).toString().contains(QStringLiteral("moved to")));
    const QStringList aside =
        QDir(dir_.path()).entryList({QStringLiteral("outbox.db.damaged-*")}, QDir::Files);
    EXPECT_EQ(aside.size(), 1) << aside.join(u' ').toStdString();
}

// ---- Mail: a real SMTP server (aiosmtpd) ----

class SmtpTest : public ::testing::Test {
protected:
    void Start(const char* mode) {
        const QString python =
            QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
        REQUIRE_TOOL(python, "python3");
        QProcess check;
        check.start(python, {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")});
        const bool found = check.waitForFinished(kWaitMs) && check.exitCode() == 0;
        REQUIRE_TOOL(found ? python : QString(), "python3-aiosmtpd");
        ASSERT_TRUE(QDir().mkpath(MailDir()));
        port_ = FreePort();
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start(python, {QStringLiteral(SMTP_SERVER_SCRIPT), QString::number(port_),
                               MailDir(), QString::fromLatin1(mode)});
        ASSERT_TRUE(server_.waitForStarted(kWaitMs));
        ASSERT_TRUE(
            WaitUntil([&] { return server_.canReadLine() || server_.waitForReadyRead(50); }));
        ASSERT_EQ(server_.readLine().trimmed(), QByteArray("ready"));
        started_ = true;
    }
    void TearDown() override {
        if (server_.state() != QProcess::NotRunning) {
            server_.closeWriteChannel();
            if (!server_.waitForFinished(5000)) {
                server_.kill();
                server_.waitForFinished(5000);
            }
        }
    }
    QString MailDir() const { return dir_.filePath(QStringLiteral("mail")); }
    MailConfig Config() const {
        return MailConfig{"smtp://127.0.0.1:" + std::to_string(port_),
                          "orvanel@example.com",
                          {"trader@example.com", "desk@example.org"},
                          "",
                          ""};
    }
    std::unique_ptr<AlertOutbox> MakeOutbox() {
        DeliveryTiming timing;
        timing.firstBackoffMs = 20;
        timing.maxBackoffMs = 200;
        return std::make_unique<AlertOutbox>(
            dir_.filePath(QStringLiteral("outbox.db")).toStdString(), LogPath(), timing);
    }
    std::string LogPath() const {
        return dir_.filePath(QStringLiteral("alerts_log.txt")).toStdString();
    }
    QStringList Mails() const {
        return QDir(MailDir()).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    }
    int Attempts() const {
        return static_cast<int>(Lines(ReadAll(MailDir() + QStringLiteral("/attempts"))).size());
    }

    QTemporaryDir dir_;
    QProcess server_;
    int port_ = 0;
    bool started_ = false;
};

// The headers of a raw message, unfolded, by name.
std::map<std::string, std::string> Headers(const std::string& mail, std::string& body) {
    std::map<std::string, std::string> headers;
    const auto end = mail.find("\r\n\r\n");
    std::istringstream in(mail.substr(0, end));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto colon = line.find(": ");
        if (colon != std::string::npos) {
            headers[line.substr(0, colon)] = line.substr(colon + 2);
        }
    }
    body = end == std::string::npos ? std::string() : mail.substr(end + 4);
    return headers;
}

TEST_F(SmtpTest, TheMailArrivesWithItsHeadersAndAUtf8Body) {
    Start("accept");
    if (!started_) {
        return;
    }
    auto outbox = MakeOutbox();
    QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
    outbox->SetMail(Config());
    const std::string line =
        "\xe5\xbc\x80\xe5\xa4\x9a EURUSD\xef\xbc\x8c\xe4\xbb\xb7\xe6\xa0\xbc"
        "\xef\xbc\x9a"
        "1.0842";
    AlertStep step = Step("EURUSD", AlarmOrder::Buy, line);
    step.orderText = "\xe4\xb9\xb0\xe5\x85\xa5";  // a non-ASCII order type
    outbox->Queue(step, {AlertChannel::Mail});
    ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 1; }));
    ASSERT_EQ(Mails().size(), 1);
    std::string body;
    const std::string raw = ReadAll(MailDir() + u'/' + Mails().at(0));
    const auto headers = Headers(raw, body);
    EXPECT_EQ(headers.at("From"), "orvanel@example.com");
    EXPECT_EQ(headers.at("To"), "trader@example.com, desk@example.org");
    EXPECT_EQ(headers.at("Subject"),
              "=?UTF-8?B?" +
                  QByteArray("Orvanel: \xe4\xb9\xb0\xe5\x85\xa5 EURUSD").toBase64().toStdString() +
                  "?=");
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(headers.at("Date")), Qt::RFC2822Date)
                    .isValid())
        << headers.at("Date");
    EXPECT_TRUE(
        QString::fromStdString(headers.at("Message-ID"))
            .contains(QRegularExpression(QStringLiteral("^<[0-9a-f-]{36}@example\\.com>$"))))
        << headers.at("Message-ID");
    EXPECT_EQ(headers.at("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(headers.at("Content-Transfer-Encoding"), "base64");
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(body)).toStdString(),
              line + "\r\nSignal: 0.53125\r\nPrice: 1.0842\r\nMarket time: 2024.05.10 14:02\r\n");
    const std::vector<std::string> envelope =
        Lines(ReadAll(MailDir() + QStringLiteral("/mail-0.env")));
    EXPECT_EQ(envelope, (std::vector<std::string>{"orvanel@example.com", "trader@example.com",
                                                  "desk@example.org"}));
}

TEST_F(SmtpTest, DeferredTwiceThenAcceptedArrivesOnce) {
    Start("defer2");
    if (!started_) {
        return;
    }
    auto outbox = MakeOutbox();
    QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
    outbox->SetMail(Config());
    outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "buy"), {AlertChannel::Mail});
    ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 1; }));
    EXPECT_EQ(Mails().size(), 1);
    EXPECT_EQ(Attempts(), 3);
    const std::vector<std::string> log = Lines(ReadAll(QString::fromStdString(LogPath())));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("mail: The mail server deferred the alert (451)"), std::string::npos)
        << log[0];
    EXPECT_EQ(log[1].rfind("mail: Delivered again", 0), 0u);
}

TEST_F(SmtpTest, ARefusedRecipientIsReportedOnce) {
    Start("refuse");
    if (!started_) {
        return;
    }
    auto outbox = MakeOutbox();
    QSignalSpy refused(outbox.get(), &AlertOutbox::messageRefused);
    QSignalSpy pending(outbox.get(), &AlertOutbox::pendingChanged);
    outbox->SetMail(Config());
    outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "buy"), {AlertChannel::Mail});
    ASSERT_TRUE(WaitUntil([&] { return refused.size() == 1 && outbox->Pending() == 0; }));
    EXPECT_TRUE(refused.at(0).at(1).toString().contains(QStringLiteral("(550)")))
        << refused.at(0).at(1).toString().toStdString();
    EXPECT_TRUE(Mails().isEmpty());
    const std::vector<std::string> log = Lines(ReadAll(QString::fromStdString(LogPath())));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("mail: The mail server refused the alert (550)"), std::string::npos);
}

// ---- Secrets: gnome-keyring-daemon on a private session bus, or the file without one ----

class KeyringTest : public ::testing::Test {
protected:
    // The probe's environment: only the given session bus, no display to autolaunch one from.
    QProcessEnvironment ProbeEnvironment(const QString& busAddress) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                                 "KDE_FULL_SESSION", "DESKTOP_SESSION"}) {
            env.remove(QString::fromLatin1(name));
        }
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("HOME"), dir_.path());
        return env;
    }
    std::string Probe(const QString& busAddress, const QStringList& args, int* exitCode = nullptr) {
        QProcess probe;
        probe.setProcessEnvironment(ProbeEnvironment(busAddress));
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QStringLiteral(ALERTS_PROBE), args);
        if (!probe.waitForFinished(60000)) {
            probe.kill();
            probe.waitForFinished();
        }
        if (exitCode != nullptr) {
            *exitCode = probe.exitCode();
        }
        return probe.readAllStandardOutput().trimmed().toStdString();
    }
    // Starts dbus-daemon and gnome-keyring-daemon with its login keyring unlocked; false when
    // either does not come up, missing_ naming a program that is not installed.
    bool StartKeyring() {
        const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString keyring =
            QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (dbus.isEmpty() || keyring.isEmpty()) {
            missing_ = dbus.isEmpty() ? "dbus-daemon" : "gnome-keyring-daemon (gnome-keyring)";
            return false;
        }
        QDir().mkpath(dir_.filePath(QStringLiteral("run")));
        QDir().mkpath(dir_.filePath(QStringLiteral("data/keyrings")));
        ::chmod(dir_.filePath(QStringLiteral("run")).toLocal8Bit().constData(), 0700);
        bus_.setProgram(dbus);
        bus_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
        bus_.start();
        if (!bus_.waitForStarted(kWaitMs) ||
            !WaitUntil([&] { return bus_.canReadLine() || bus_.waitForReadyRead(50); })) {
            return false;
        }
        address_ = QString::fromUtf8(bus_.readLine().trimmed());
        keyring_.setProcessEnvironment(ProbeEnvironment(address_));
        keyring_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        keyring_.start(keyring, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                 QStringLiteral("--components=secrets")});
        if (!keyring_.waitForStarted(kWaitMs)) {
            return false;
        }
        // The password is read from stdin up to its end. An empty one makes gnome-keyring 42
        // ask a prompter for a new login keyring (there is no display); a throwaway one creates
        // and unlocks it at once.
        keyring_.write("orvanel-test-only");
        keyring_.closeWriteChannel();
        QDBusConnection watcher =
            QDBusConnection::connectToBus(address_, QStringLiteral("keyring-watch"));
        const bool up = WaitUntil([&] {
            return watcher.interface()
                ->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))
                .value();
        });
        QDBusConnection::disconnectFromBus(QStringLiteral("keyring-watch"));
        return up;
    }
    void TearDown() override {
        for (QProcess* p : {&keyring_, &bus_}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000)) {
                    p->kill();
                    p->waitForFinished(5000);
                }
            }
        }
    }
    QString Fallback() const { return dir_.filePath(QStringLiteral("orvanel.INI.secrets")); }
    QString NoBus() const {
        return QStringLiteral("unix:path=") + dir_.filePath(QStringLiteral("no-bus-here"));
    }

    QTemporaryDir dir_;
    QProcess bus_;
    QProcess keyring_;
    QString address_;
    std::string missing_;
};

TEST_F(KeyringTest, SecretsAreKeptInTheKeyringOnThePrivateBus) {
    const bool up = StartKeyring();
    REQUIRE_TOOL(missing_.empty() ? QStringLiteral("x") : QString(), missing_);
    ASSERT_TRUE(up) << "the private keyring did not come up";
    EXPECT_EQ(Probe(address_, {QStringLiteral("secret-write"), Fallback(),
                               QStringLiteral("push-url"), QStringLiteral("https://ntfy.sh/t0p")}),
              "ok fallback=0 value=<none> error=");
    // Another process reads it back: from the keyring, as no file was written.
    EXPECT_EQ(
        Probe(address_, {QStringLiteral("secret-read"), Fallback(), QStringLiteral("push-url")}),
        "ok fallback=0 value=https://ntfy.sh/t0p error=");
    EXPECT_FALSE(QFile::exists(Fallback()));
}

TEST_F(KeyringTest, ASecretInTheSettingsFileMovesIntoTheKeyring) {
    const bool up = StartKeyring();
    REQUIRE_TOOL(missing_.empty() ? QStringLiteral("x") : QString(), missing_);
    ASSERT_TRUE(up) << "the private keyring did not come up";
    const QString settings = dir_.filePath(QStringLiteral("orvanel.INI"));
    std::ofstream(settings.toStdString())
        << "[Form]\r\nsound=1\r\n[Mail]\r\nenabled=0\r\npassword=hunter2\r\n"
           "[Push]\r\nenabled=1\r\nurl=https://ntfy.sh/provisioned-topic\r\nformat=ntfy\r\n";
    EXPECT_EQ(Probe(address_, {QStringLiteral("start"), settings, dir_.path() + u'/'}),
              "ready fallback=0 push=1 mail=1");
    const std::string text = ReadAll(settings);
    EXPECT_EQ(text.find("provisioned-topic"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_NE(text.find("format=ntfy"), std::string::npos) << text;
    EXPECT_EQ(
        Probe(address_, {QStringLiteral("secret-read"), Fallback(), QStringLiteral("push-url")}),
        "ok fallback=0 value=https://ntfy.sh/provisioned-topic error=");
    EXPECT_EQ(Probe(address_,
                    {QStringLiteral("secret-read"), Fallback(), QStringLiteral("mail-password")}),
              "ok fallback=0 value=hunter2 error=");
    EXPECT_FALSE(QFile::exists(Fallback()));
    // A second start finds them in the keyring.
    EXPECT_EQ(Probe(address_, {QStringLiteral("start"), settings, dir_.path() + u'/'}),
              "ready fallback=0 push=1 mail=1");
}

TEST_F(KeyringTest, WithoutAKeyringSecretsGoToAFileOnlyTheUserReads) {
    EXPECT_EQ(Probe(NoBus(), {QStringLiteral("secret-write"), Fallback(),
                              QStringLiteral("mail-password"), QStringLiteral("s3cret")}),
              "ok fallback=1 value=<none> error=");
    struct stat info {};
    ASSERT_EQ(::stat(Fallback().toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(Probe(NoBus(),
                    {QStringLiteral("secret-read"), Fallback(), QStringLiteral("mail-password")}),
              "ok fallback=1 value=s3cret error=");
}

// Without a keyring the secrets would go to the fallback file; when that cannot be written either
// (a folder stands at its name), they are nowhere else, so the settings file keeps them.
TEST_F(KeyringTest, SecretsThatCannotBeMovedStayInTheSettingsFile) {
    ASSERT_TRUE(QDir().mkpath(Fallback()));
    const QString settings = dir_.filePath(QStringLiteral("orvanel.INI"));
    std::ofstream(settings.toStdString())
        << "[Mail]\r\nenabled=0\r\npassword=hunter2\r\n"
           "[Push]\r\nenabled=1\r\nurl=https://ntfy.sh/provisioned-topic\r\nformat=ntfy\r\n";
    EXPECT_EQ(Probe(NoBus(), {QStringLiteral("start"), settings, dir_.path() + u'/'}),
              "ready fallback=1 push=1 mail=1");
    const std::string text = ReadAll(settings);
    EXPECT_NE(text.find("password=hunter2"), std::string::npos) << text;
    EXPECT_NE(text.find("url=https://ntfy.sh/provisioned-topic"), std::string::npos) << text;
}

// A fallback file others can read (an older client's, a copy) is made the user's alone at start,
// and the user is told once: the next start finds nothing to say.
TEST_F(KeyringTest, AFallbackFileOthersCanReadIsMadePrivateAtStart) {
    std::ofstream(Fallback().toStdString()) << "{\"mail-password\": \"s3cret\"}";
    ASSERT_EQ(::chmod(Fallback().toLocal8Bit().constData(), 0644), 0);
    const QString settings = dir_.filePath(QStringLiteral("orvanel.INI"));
    std::ofstream(settings.toStdString()) << "[Form]\r\nsound=1\r\n";
    for (const int start : {1, 2}) {
        SCOPED_TRACE(start);
        AlertCenterEnvironment env;
        env.settingsPath = settings.toStdString();
        env.dataDir = dir_.path().toStdString() + '/';
        env.keyringService = QStringLiteral("orvanel-test");
        AlertCenter center(env);
        QSignalSpy notices(&center, &AlertCenter::notice);
        center.Start();
        struct stat info {};
        ASSERT_EQ(::stat(Fallback().toLocal8Bit().constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(notices.size(), start == 1 ? 1 : 0);
        if (start == 1) {
            const QString notice = notices.front().front().toString();
            EXPECT_TRUE(notice.contains(Fallback())) << notice.toStdString();
            EXPECT_FALSE(notice.contains(QStringLiteral("s3cret"))) << notice.toStdString();
        }
    }
    EXPECT_EQ(ReadAll(Fallback()), "{\"mail-password\": \"s3cret\"}");
}

}  // namespace
}  // namespace orvanel
