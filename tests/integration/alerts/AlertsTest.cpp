// The alerts against real servers on loopback: aiosmtpd for mail, cpp-httplib for push, a second
// client process for restarts, and gnome-keyring-daemon on a private session bus for secrets.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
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
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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

// An upper limit only: the waits below return as soon as their condition holds, so a passing run
// does not pay these 20 seconds. A test that must show a delay is bounded also relies on this
// limit to fail.
constexpr int kWaitMs = 20000;

// Processes events until done() holds; false when the limit passed first.
bool WaitUntil(const std::function<bool()>& done, int limitMs = kWaitMs) {
    // The condition is checked before the limit, so one that already holds returns true without
    // running an event, and one that comes true during the last round still counts.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        // Queued slots and timers of this thread run only while its events are processed, so a
        // wait that merely slept would block the very work it waits for. The short sleep after it
        // keeps the loop from spinning when there is nothing to process.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Lets the kernel choose a port by binding to port 0, reads the choice back with getsockname, and
// closes the socket so that the server started next can bind the same number.
int FreePort() {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    // The braces set every field to zero, sin_port included, and port 0 is what asks the kernel
    // for a port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // getsockname reads this as the size of the buffer and writes back the size of the address, so
    // it cannot be a constant.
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

// A file that is missing or cannot be opened reads as empty text. Tests can therefore poll a file
// that a server process has not written yet, and a log nobody wrote to counts as zero lines.
std::string ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// A newline at the end adds no empty line: "a\nb\n" gives two entries. That is why the size of the
// result can be compared with the number of log lines expected. A carriage return would stay on
// its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Builds a step with fixed details, so tests vary only what they check. The default time is taken
// anew at each call, which makes such a step fresh; tests of late or expired steps pass a time of
// their own.
AlertStep Step(const std::string& symbol, AlarmOrder order, const std::string& line,
               QDateTime when = QDateTime::currentDateTime()) {
    AlertStep step;
    step.symbol = symbol;
    step.order = order;
    // Anything other than Buy and Sell is worded "Close". This text is separate from the order
    // itself, and the mail test replaces it to check a subject outside ASCII.
    step.orderText = order == AlarmOrder::Buy    ? "Buy"
                     : order == AlarmOrder::Sell ? "Sell"
                                                 : "Close";
    step.line = line;
    // The mail test expects these three lines below the step's line, with CRLF line ends. The push
    // bodies expected in this document hold the line alone.
    step.details = "Signal: 0.53125\nPrice: 1.0842\nMarket time: 2024.05.10 14:02";
    step.when = when;
    return step;
}

// ---- Settings and checks: no server needed ----

TEST(AlertSettingsTest, KeysRoundTripAndSecretsLeaveTheFile) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("orvanel.INI")).toStdString();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the settings are read from it.
    std::ofstream(path)
        << "[Form]\r\nsound=1\r\n[Mail]\r\nenabled=1\r\nurl=smtp://127.0.0.1:2525\r\n"
           "password=hunter2\r\n[Push]\r\nurl=https://ntfy.sh/my-secret-topic\r\n"
           "format=text\r\n";
    AlertSettings s = LoadAlertSettings(path);
    EXPECT_TRUE(s.mailEnabled);
    EXPECT_EQ(s.mailUrl, "smtp://127.0.0.1:2525");
    EXPECT_EQ(s.pushFormat, "text");
    // The secrets come from a call of their own and are optional values, so a key that is absent
    // differs from one that is present but empty.
    const AlertSecrets found = FindAlertSecrets(path);
    EXPECT_EQ(found.mailPassword.value_or(""), "hunter2");
    EXPECT_EQ(found.pushUrl.value_or(""), "https://ntfy.sh/my-secret-topic");

    s.mailTo = "a@example.com, b@example.com";
    s.pushChatId = "-100123";
    // Saving comes first and removing second, on the same file, so the checks below see the result
    // of both: changed keys written, secrets gone, and the foreign [Form] section still in place.
    SaveAlertSettings(path, s);
    RemoveAlertSecrets(path);
    const std::string text = ReadAll(QString::fromStdString(path));
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("my-secret-topic"), std::string::npos) << text;
    EXPECT_NE(text.find("sound=1"), std::string::npos) << text;
    // The settings in memory were loaded while the file still held the password and the push
    // address. That they equal what is loaded now shows that the struct itself does not carry the
    // secrets.
    EXPECT_EQ(LoadAlertSettings(path), s);
    EXPECT_FALSE(FindAlertSecrets(path).mailPassword.has_value());
}

TEST(AlertConfigTest, BadInputTurnsTheChannelOffWithAClearMessage) {
    struct Case {
        const char* what;
        // Changes one thing in settings that are otherwise accepted. The push address is a
        // separate argument because it is a secret and not a field of the settings.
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
    // Every case starts from a fresh set of good values, so a message can only come from the one
    // change the case makes and no case leaks into the next.
    for (const Case& c : cases) {
        AlertSettings s;
        s.mailEnabled = s.pushEnabled = true;
        s.mailUrl = "smtps://smtp.example.com:465";
        s.mailFrom = "orvanel@example.com";
        s.mailTo = "trader@example.com";
        s.pushFormat = "ntfy";
        std::string pushUrl = "https://ntfy.sh/topic";
        c.set(s, pushUrl);
        // Both messages are joined, so an accepted case must pass the mail check and the push
        // check alike, and a case for one channel need not say which check it is meant for.
        const std::string error =
            CheckMailSettings(s, "").error + CheckPushSettings(s, pushUrl).error;
        // An empty part needs its own branch: find() reports an empty string as found at position
        // 0 of any text, so the test below would pass whatever the error said.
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
    // The result is available as soon as the call returns. There is no outbox here, so this checks
    // the transport's own refusal and not only the check made on the settings.
    EXPECT_EQ(result.outcome, DeliveryOutcome::Permanent);
    EXPECT_NE(result.message.find("without encryption"), std::string::npos) << result.message;
    EXPECT_EQ(result.message.find("secret-token"), std::string::npos) << result.message;
}

TEST(AlertTransportTest, RepliesAreClassified) {
    // What the outbox does with the steps: only a refusal of the message itself removes them; a
    // refusal of the channel's login or settings keeps them for the user to mend.
    using O = DeliveryOutcome;
    using S = SmtpStage;
    // One row holds the three things the classification is given besides the text: libcurl's
    // result code, the last SMTP reply, and the stage the dialogue had reached.
    struct SmtpCase {
        int curl;
        long reply;
        // The stage decides between otherwise equal replies. A 550 at Recipient is Permanent and
        // removes the message, while a 550 at Sender is Attention and keeps the steps, because the
        // sender address comes from the settings.
        SmtpStage stage;
        DeliveryOutcome outcome;
        const char* messagePart;
    };
    // Note the rows where the reply alone would mislead: a last reply of 250 with a failing curl
    // code is not a delivery. With code 56 it is a broken transfer, with 28 a time-out, and both
    // are retried; only code 0 with 250 counts as delivered.
    const SmtpCase smtp[] = {
        {0, 250, S::Data, O::Delivered, ""},
        {55, 451, S::Data, O::Transient, "deferred the alert (451)"},
        {55, 421, S::Sender, O::Transient, "deferred"},
        {55, 550, S::Recipient, O::Permanent, "refused the alert (550)"},
        {55, 554, S::Data, O::Permanent, "refused the alert (554)"},
        {8, 552, S::Data, O::Permanent, "refused the alert (552)"},
        // An expired app password, a server that wants a login or TLS first.
        {67, 535, S::Login, O::Attention, "refused the login (535): x"},
        {67, 0, S::Login, O::Attention, "refused the login: x"},
        {55, 530, S::Sender, O::Attention, "refused the login (530)"},
        {55, 538, S::Login, O::Attention, "refused the login (538)"},
        // A sender the server does not take is the settings' fault, not the message's.
        {55, 553, S::Sender, O::Attention, "refused the settings (553)"},
        {55, 550, S::Sender, O::Attention, "refused the settings (550)"},
        {55, 502, S::Login, O::Attention, "refused the settings (502)"},
        {64, 250, S::Greeting, O::Attention, "offers no encryption"},
        {28, 250, S::Data, O::Transient, "did not answer in time"},
        {56, 250, S::Data, O::Transient, "transfer failed (250)"},
        {7, 0, S::Greeting, O::Transient, "cannot be reached"},
    };
    for (const SmtpCase& c : smtp) {
        const DeliveryResult r = ClassifySmtp(c.curl, c.reply, c.stage, "x");
        EXPECT_EQ(r.outcome, c.outcome) << "smtp " << c.curl << " " << c.reply;
        // The delivered row has an empty part, which find() meets in any message, so for that row
        // only the outcome is really checked.
        EXPECT_NE(r.message.find(c.messagePart), std::string::npos)
            << c.curl << " " << c.reply << ": " << r.message;
        // A server that answered is never called unreachable.
        if (c.reply != 0 || c.curl == 67) {
            // A reply of 0 normally means that no answer was seen. The row with code 67 and reply
            // 0 is the exception: a refused login implies a server that spoke, so it counts as
            // answered too.
            EXPECT_EQ(r.message.find("cannot be reached"), std::string::npos) << r.message;
        }
    }
    struct HttpCase {
        int curl;
        long status;
        DeliveryOutcome outcome;
    };
    // Among the 4xx codes, 408 and 429 are retried like the 5xx ones, 413 and 422 condemn the
    // message itself, and 400, 401, 403 and 404 point at the address or its access. A redirect
    // (301) is not taken as a delivery. Status 0 goes with a curl code that failed before any
    // reply.
    const HttpCase http[] = {
        {0, 200, O::Delivered}, {0, 204, O::Delivered}, {0, 408, O::Transient},
        {0, 429, O::Transient}, {0, 500, O::Transient}, {0, 503, O::Transient},
        {0, 413, O::Permanent}, {0, 422, O::Permanent}, {0, 401, O::Attention},
        {0, 403, O::Attention}, {0, 404, O::Attention}, {0, 400, O::Attention},
        {0, 301, O::Attention}, {7, 0, O::Transient},   {28, 0, O::Transient},
    };
    for (const HttpCase& c : http) {
        EXPECT_EQ(ClassifyHttp(c.curl, c.status, "x").outcome, c.outcome)
            << "http " << c.curl << " " << c.status;
    }
}

TEST(AlertLogTest, LinesHaveTheErrorLogShapeAndTheLogRotates) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("alerts_log.txt")).toStdString();
    // The last argument is the size limit in bytes. This line is 52 bytes with its newline,
    // already more than 48, yet it is written whole to the new log: a single long line is not cut
    // or refused.
    AppendAlertLog(path, "push: The push server is busy", "10.5.2024 14:02:15", 48);
    EXPECT_EQ(ReadAll(QString::fromStdString(path)),
              "push: The push server is busy, , 10.5.2024 14:02:15\n");
    // The file is over its limit now, so it is moved to the name with ".1" before this line is
    // written. The new log then holds this line alone, and the old one is kept complete.
    AppendAlertLog(path, "mail: second line beyond the limit", "t", 48);
    EXPECT_EQ(ReadAll(QString::fromStdString(path)), "mail: second line beyond the limit, , t\n");
    EXPECT_EQ(ReadAll(QString::fromStdString(path + ".1")),
              "push: The push server is busy, , 10.5.2024 14:02:15\n");
}

// ---- Push: a real HTTP receiver ----

struct Received {
    std::string path;
    // The comparator ignores case, as header names do in HTTP, so a lookup works however the
    // client spells the name. A multimap keeps a header that was sent twice.
    std::multimap<std::string, std::string, httplib::detail::ci> headers;
    std::string body;
    // Taken when the request is recorded, before any hold on the answer, and from a clock that
    // does not jump. The tests of the back-off and of the rate measure the gaps between these
    // times.
    std::chrono::steady_clock::time_point at;
    std::string Header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string("<none>") : it->second;
    }
};

// Answers each POST with the next status of its list (200 once the list is used up).
class PushReceiver {
public:
    PushReceiver() {
        // The handler runs on the HTTP library's threads while the test reads the results on its
        // own, so all shared members are touched under mutex_.
        server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            Received r;
            r.path = request.path;
            for (const auto& [name, value] : request.headers) {
                r.headers.emplace(name, value);
            }
            r.body = request.body;
            r.at = std::chrono::steady_clock::now();
            // Recorded before the wait below, so Count() already shows a request whose answer is
            // still held. The test of a failing removal depends on this to act between the sending
            // and the reply.
            received_.push_back(std::move(r));
            // Waiting gives up the mutex, so HoldAnswers() and Requests() can run meanwhile. The
            // condition is checked again after each wake-up, and when nothing is held the wait
            // returns at once.
            changed_.wait(lock, [this] { return !holding_; });
            // Looked up only after the hold ends, so a list set while a request is held still
            // applies to it. With the list {503, 429, 500}, the fourth request finds it empty and
            // gets 200.
            response.status = statuses_.empty() ? 200 : statuses_.front();
            if (!statuses_.empty()) {
                statuses_.erase(statuses_.begin());
            }
            response.set_content("{}", "application/json");
        });
        // Binding is done here and not in the thread, so port_ is known and Url() is right as soon
        // as the constructor returns. Only the blocking accept loop goes to the thread.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() only ends a loop that runs: a receiver stopped before would never end.
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
    }
    ~PushReceiver() {
        // Held handlers must be let go first: the server's loop waits for its handlers when it
        // ends, so one still waiting on changed_ would keep join() from returning.
        HoldAnswers(false);
        server_.stop();
        thread_.join();
    }
    // While held, requests are taken but not answered.
    void HoldAnswers(bool hold) {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex, so a handler cannot check the flag and then miss the
            // notification. All waiting handlers are woken after the lock is released, and can
            // take the mutex straight away.
            holding_ = hold;
        }
        changed_.notify_all();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    void SetStatuses(std::vector<int> statuses) {
        std::lock_guard lock(mutex_);
        // Replaces whatever is left of the earlier list. A test that runs several statuses in turn
        // thus starts each round with its own.
        statuses_ = std::move(statuses);
    }
    // Returns a copy made under the lock, so the caller can walk through it while further requests
    // arrive. Results from two calls may differ in length for the same reason.
    std::vector<Received> Requests() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::size_t Count() const { return Requests().size(); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    std::vector<int> statuses_;
    std::vector<Received> received_;
};

// A bare listener on a loopback address that counts its connections and either closes each at
// once (a proxy nothing may go through) or answers one byte at a time without end (a receiver
// that drips its answer).
class RawListener {
public:
    enum class Mode { Close, Drip };
    // Binds to port 0 of the given address and reads the chosen port back. A constructor cannot
    // report failure by a result, so callers must check Ok() before they use Port().
    RawListener(const char* address, Mode mode) : mode_(mode) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &bound.sin_addr);
        // The second call is made only if the first succeeded, and ok_ stays false if either
        // fails, for example because the loopback address is not available on the machine.
        ok_ = ::bind(listen_, reinterpret_cast<sockaddr*>(&bound), sizeof bound) == 0 &&
              ::listen(listen_, 16) == 0;
        socklen_t length = sizeof bound;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&bound), &length);
        port_ = ntohs(bound.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~RawListener() {
        // Run() looks at this flag once per round, and a round waits at most 50 ms for a
        // connection. The thread is joined before the listening socket is closed, so it never
        // polls a descriptor that is gone.
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    bool Ok() const { return ok_; }
    int Port() const { return port_; }
    // Written by the listener's thread and read by the test, hence atomic. It counts connections
    // in both modes, also those closed at once.
    int Connections() const { return connections_; }

private:
    void Run() {
        // The text stops in the middle of a header value and is followed by an endless run of the
        // letter a. No line end ever comes, so the client keeps receiving bytes but never sees the
        // end of the headers.
        static const std::string head = "HTTP/1.1 200 OK\r\nX-Drip: ";
        std::vector<std::pair<int, std::size_t>> clients;  // socket, bytes sent
        while (!stop_) {
            // The time-out has two uses: it lets the loop notice stop_, and it sets the pace of
            // the drip. With no new connection, each client gets one byte about every 50 ms.
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                const int client = ::accept(listen_, nullptr, nullptr);
                if (client >= 0) {
                    // Counted before the mode is looked at, since a connection to a listener in
                    // Close mode is exactly what the proxy tests must rule out.
                    ++connections_;
                    if (mode_ == Mode::Close) {
                        ::close(client);
                    } else {
                        clients.emplace_back(client, 0);
                    }
                }
            }
            for (auto it = clients.begin(); it != clients.end();) {
                // The count of bytes sent is the index of the next one: with 0 sent the client
                // gets the H of the head, and once the whole head is out each later byte is an a.
                const char byte = it->second < head.size() ? head[it->second] : 'a';
                // MSG_NOSIGNAL turns a client that hung up into an error result. Without it the
                // write could raise SIGPIPE, whose default action ends the whole test process.
                if (::send(it->first, &byte, 1, MSG_NOSIGNAL) != 1) {
                    ::close(it->first);
                    // erase() returns the client after the removed one, so the iterator must not
                    // be advanced here as it is in the other branch.
                    it = clients.erase(it);
                } else {
                    ++it->second;
                    ++it;
                }
            }
        }
        for (const auto& client : clients) {
            ::close(client.first);
        }
    }

    Mode mode_;
    int listen_ = -1;
    int port_ = 0;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A second connection to the outbox file, as another process would hold it: BEGIN EXCLUSIVE
// keeps every other writer out; in exclusive locking mode it keeps readers out too, so the
// file cannot even be opened.
class FileHolder {
public:
    // Opens its own named connection and keeps the lock until Release() or the destructor. The
    // file must already hold the outbox table, because the last statement reads from it; the tests
    // therefore let an AlertOutbox create the file first.
    FileHolder(const std::string& path, bool keepReadersOut) {
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kName);
        db_.setDatabaseName(QString::fromStdString(path));
        QSqlQuery query(db_);
        // The steps run in order and stop at the first that fails, so held_ is true only when the
        // lock was really taken. The locking mode has to be set before the transaction that is to
        // use it.
        held_ = db_.open() &&
                (!keepReadersOut || query.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"))) &&
                query.exec(QStringLiteral("BEGIN EXCLUSIVE")) &&
                // The exclusive locking mode takes its lock at the first access.
                query.exec(QStringLiteral("SELECT COUNT(*) FROM outbox"));
    }
    ~FileHolder() { Release(); }
    bool Held() const { return held_; }
    void Release() {
        // Release() may be called by the test and again by the destructor. After the first call
        // the handle is no longer valid, and the second does nothing.
        if (db_.isValid()) {
            // Ends the exclusive transaction. Closing the connection after it also gives up the
            // lock that the exclusive locking mode would keep beyond the commit.
            QSqlQuery(db_).exec(QStringLiteral("COMMIT"));
            db_.close();
            // Qt complains when a connection is removed while a handle to it exists, so the member
            // is replaced by an empty one first.
            db_ = QSqlDatabase();
            QSqlDatabase::removeDatabase(kName);
        }
    }
    // What the file holds, read over a connection of its own.
    static std::vector<std::string> Lines(const std::string& path) {
        std::vector<std::string> lines;
        {
            // The inner block destroys the handle and its query before removeDatabase() is called
            // below, as Qt requires.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kReader);
            db.setDatabaseName(QString::fromStdString(path));
            if (db.open()) {
                QSqlQuery query(db);
                // The order of the ids is the order in which tests expect the steps to leave. A
                // file that cannot be opened or read gives an empty list, the same as an empty
                // table.
                query.exec(QStringLiteral("SELECT line FROM outbox ORDER BY id"));
                while (query.next()) {
                    lines.push_back(query.value(0).toByteArray().toStdString());
                }
            }
        }
        QSqlDatabase::removeDatabase(kReader);
        return lines;
    }

private:
    // The names are fixed, and Qt replaces a connection when its name is added again, so only one
    // holder may exist at a time. The reader has another name and can be used beside it.
    static constexpr QLatin1StringView kName{"outbox-holder"};
    static constexpr QLatin1StringView kReader{"outbox-reader"};
    QSqlDatabase db_;
    bool held_ = false;
};

class PushTest : public ::testing::Test {
protected:
    std::unique_ptr<AlertOutbox> MakeOutbox(DeliveryTiming timing = Fast()) {
        // Each outbox made in one test opens the same file and log in the test's own folder. That
        // is how a second one can take over what the first left, and why loops delete the log
        // between their rounds.
        auto outbox = std::make_unique<AlertOutbox>(OutboxPath(), LogPath(), timing);
        return outbox;
    }
    static DeliveryTiming Fast() {
        // Changes only the retry and reopen times, so that failures repeat within milliseconds.
        // Everything else keeps its default, and a test that depends on the fold or the rate sets
        // that itself.
        DeliveryTiming timing;
        timing.firstBackoffMs = 20;
        timing.maxBackoffMs = 200;
        timing.reopenMs = 300;
        return timing;
    }
    // Leaves a file with one step waiting in it, as a run that ended before delivering.
    void LeavePendingStep(const AlertStep& step) {
        // No SetPush() is called, so there is nowhere to send the step. The outbox is destroyed at
        // the end of this function, and the step remains in the file for the next one.
        auto outbox = MakeOutbox();
        outbox->Queue(step, {AlertChannel::Push});
        // The wait makes sure the step has been taken in before the outbox goes away. ASSERT_TRUE
        // returns from this helper only, not from the test that called it.
        ASSERT_TRUE(WaitUntil([&] { return outbox->Pending() == 1; }));
    }
    QStringList Aside() const {
        // Matches names that go on after "outbox.db" with a dot, so neither the outbox itself nor
        // a companion file with a dash in its name is taken for one that was moved aside.
        return QDir(dir_.path()).entryList({QStringLiteral("outbox.db.*")}, QDir::Files);
    }
    std::vector<std::string> Bodies() const {
        std::vector<std::string> bodies;
        for (const Received& r : receiver_.Requests()) {
            bodies.push_back(r.body);
        }
        return bodies;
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
        // The chat id is given for every format, although only the Telegram body is expected to
        // contain it. The ntfy and text cases thus also show that it does not get into their
        // bodies.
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
        // The channel is set anew on the same outbox, so the step queued next goes out in the new
        // format without a restart.
        outbox->SetPush(Config(cases[i].format, "/bot123:ABC/sendMessage"));
        outbox->Queue(Step("<b>EUR&USD</b>", AlarmOrder::Buy, line), {AlertChannel::Push});
        // Waiting for each delivery before queueing the next step is what ties request number i to
        // case number i.
        ASSERT_TRUE(WaitUntil([&] { return delivered.size() == static_cast<int>(i + 1); }));
        const Received r = receiver_.Requests().at(i);
        EXPECT_EQ(r.path, "/bot123:ABC/sendMessage");
        EXPECT_EQ(r.body, cases[i].body) << i;
        for (const auto& [name, value] : cases[i].headers) {
            EXPECT_EQ(r.Header(name), value) << i << " " << name;
        }
        // libcurl can announce a body with an Expect header and wait for an interim reply before
        // it sends. The request must arrive without it.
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
        // The request is built directly and nothing is sent, so the exact list of headers and its
        // order can be compared.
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
    // Entry 0 is the content type and entry 1 the title. With the CR and LF taken out, the rest of
    // the symbol simply continues the title's text.
    EXPECT_EQ(injected.headers.at(1), "Title: Orvanel: Buy EURUSDX-Evil: 1");
}

TEST_F(PushTest, TransientRepliesAreRetriedAndLoggedOncePerChange) {
    // Three failures of different kinds and then the default 200, which makes four requests for a
    // single step.
    receiver_.SetStatuses({503, 429, 500});
    auto outbox = MakeOutbox();
    QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
    QSignalSpy changed(outbox.get(), &AlertOutbox::channelChanged);
    outbox->SetPush(Config(PushFormat::Text));
    outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "Open a BUY order: EURUSD"),
                  {AlertChannel::Push});
    ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 1; }));
    EXPECT_EQ(receiver_.Count(), 4u);
    // The later 429 and 500 give neither a signal nor a log line, though their status differs from
    // the first: the channel was already known to be failing.
    EXPECT_EQ(changed.size(), 2);  // failing, then delivered again
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 2u);
    // rfind with position 0 tests whether the line starts with the text. The rest of the line is
    // the time of the entry, which changes from run to run.
    EXPECT_EQ(log[0].rfind("push: The push server is busy or failing (HTTP 503), , ", 0), 0u)
        << log[0];
    EXPECT_EQ(log[1].rfind("push: Delivered again, , ", 0), 0u) << log[1];
    // The delivery signal and the count of waiting steps need not change at the same moment, so
    // the count is waited for and not read once.
    EXPECT_TRUE(WaitUntil([&] { return outbox->Pending() == 0; }));
}

TEST_F(PushTest, ARefusedMessageIsReportedOnceAndNotRetried) {
    for (const int status : {413, 422}) {
        // The log is removed for each status, so that its line count covers one round. The
        // receiver lives through the whole test, so its requests are counted from the value noted
        // below.
        QFile::remove(QString::fromStdString(LogPath()));
        const std::size_t before = receiver_.Count();
        receiver_.SetStatuses({status});
        auto outbox = MakeOutbox();
        QSignalSpy refused(outbox.get(), &AlertOutbox::messageRefused);
        outbox->SetPush(Config(PushFormat::Ntfy, "/secret-topic"));
        outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "line"), {AlertChannel::Push});
        // The refused step must leave the outbox as well as be reported. Were it kept, the next
        // step could be stuck behind it.
        ASSERT_TRUE(WaitUntil([&] { return refused.size() == 1 && outbox->Pending() == 0; }));
        // The next step goes out normally: the channel is not stuck.
        QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
        outbox->Queue(Step("GBPUSD", AlarmOrder::Sell, "line 2"), {AlertChannel::Push});
        ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 1; }));
        // One request for the refused message and one for the next step. A retry of the first
        // would make it three.
        EXPECT_EQ(receiver_.Count() - before, 2u) << status;
        EXPECT_EQ(refused.size(), 1);
        const std::vector<std::string> log = LogLines();
        ASSERT_EQ(log.size(), 1u) << status;
        EXPECT_EQ(log[0].rfind("push: The push server refused the alert (HTTP " +
                                   std::to_string(status) + "), , ",
                               0),
                  0u)
            << log[0];
        // The path of a push address works like a password, so it must not get into a log that a
        // user may pass on.
        EXPECT_EQ(log[0].find("secret-topic"), std::string::npos);
    }
}

TEST_F(PushTest, ARefusedAddressKeepsTheStepsAndTheChannelNeedsAttention) {
    // A revoked token, a topic that needs access, a webhook that was deleted: the steps wait,
    // retried with the back-off, until the server takes them (the user mended the channel).
    for (const int status : {401, 403, 404}) {
        QFile::remove(QString::fromStdString(LogPath()));
        const std::size_t before = receiver_.Count();
        // Two refusals and then the default 200, so each round is expected to make three requests
        // for the one step. The second refusal is there to show that it adds no further signal or
        // log line.
        receiver_.SetStatuses({status, status});
        auto outbox = MakeOutbox();
        QSignalSpy refused(outbox.get(), &AlertOutbox::messageRefused);
        QSignalSpy changed(outbox.get(), &AlertOutbox::channelChanged);
        QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
        outbox->SetPush(Config(PushFormat::Ntfy, "/secret-topic"));
        outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "kept"), {AlertChannel::Push});
        ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 1; })) << status;
        EXPECT_EQ(receiver_.Count() - before, 3u) << status;
        EXPECT_EQ(receiver_.Requests().back().body, "kept");
        // This is the difference from the test above: a refusal of the address does not report the
        // message as refused and does not drop it.
        EXPECT_EQ(refused.size(), 0) << status;
        ASSERT_EQ(changed.size(), 2) << status;
        // The second argument is true when the channel goes bad, and the third is the text shown
        // to the user. The second signal reports that the channel works again.
        EXPECT_TRUE(changed.at(0).at(1).toBool());
        const QString shown = changed.at(0).at(2).toString();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Push alerts need attention: ")))
            << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("(HTTP %1)").arg(status))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QStringLiteral("secret-topic")));
        const std::vector<std::string> log = LogLines();
        ASSERT_EQ(log.size(), 2u) << status;
        EXPECT_NE(log[0].find("(HTTP " + std::to_string(status) + ")"), std::string::npos)
            << log[0];
        EXPECT_EQ(log[1].rfind("push: Delivered again, , ", 0), 0u) << log[1];
        EXPECT_TRUE(WaitUntil([&] { return outbox->Pending() == 0; }));
    }
}

TEST_F(PushTest, StepsOlderThanADayLeaveTheOutboxWithOneLine) {
    // 25 hours back, clearly beyond the limit of 24 hours, so the result does not depend on how
    // long the test itself takes.
    const QDateTime yesterday = QDateTime::currentDateTime().addSecs(-25 * 3600);
    auto outbox = MakeOutbox();
    QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
    outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "old 1", yesterday), {AlertChannel::Push});
    outbox->Queue(Step("GBPUSD", AlarmOrder::Buy, "old 2", yesterday), {AlertChannel::Push});
    outbox->Queue(Step("EURUSD", AlarmOrder::Sell, "fresh"), {AlertChannel::Push});
    // No channel is set yet, so this count falls from three to one by age alone: old steps leave
    // even while nothing can be sent.
    ASSERT_TRUE(WaitUntil([&] { return outbox->Pending() == 1; }));
    outbox->SetPush(Config(PushFormat::Ntfy));
    ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 1 && outbox->Pending() == 0; }));
    EXPECT_EQ(Bodies(), std::vector<std::string>{"fresh"});
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 1u);
    // The two old steps are of different symbols but share one log line that gives their number.
    EXPECT_EQ(log[0].rfind("push: 2 alerts older than 24 hours left the outbox unsent, , ", 0), 0u)
        << log[0];
}

TEST_F(PushTest, TheRetryDelayStopsGrowingAtItsCap) {
    // 20 ms doubling to a cap of 100 ms: twelve failures take about 1 s. A delay that kept
    // doubling would need 80 s for them.
    constexpr int kFailures = 12;
    DeliveryTiming timing = Fast();
    timing.firstBackoffMs = 20;
    timing.maxBackoffMs = 100;
    // Thirteen requests follow each other closely here. The limit per window is raised so that the
    // gaps measured below come from the back-off and not from the rate limit.
    timing.messagesPerWindow = 100;
    receiver_.SetStatuses(std::vector<int>(kFailures, 503));
    auto outbox = MakeOutbox(timing);
    QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
    outbox->SetPush(Config(PushFormat::Ntfy));
    outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "buy"), {AlertChannel::Push});
    // With the cap the delays add up to 20 + 40 + 80 + 9 × 100 = 1040 ms. Doubling without a cap
    // gives 20 × 4095 ms, about 82 s, and this wait would give up after 20 s.
    ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 1; }));
    const std::vector<Received> got = receiver_.Requests();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kFailures + 1));
    for (int i = 1; i <= kFailures; ++i) {
        const auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(got[i].at - got[i - 1].at);
        // It grows up to the cap (a lower bound holds under any load) ...
        const int expected = std::min(20 << (i - 1), 100);
        // Expected are 20, 40 and 80 ms for the first three retries and 100 ms from the fourth on,
        // where 160 is cut to the cap. A fifth less is accepted, so the bounds are 16, 32, 64 and
        // 80 ms.
        EXPECT_GE(gap.count(), expected * 8 / 10) << "attempt " << i;
    }
}

TEST_F(PushTest, AReceiverThatDripsItsAnswerCountsAsATransientFailure) {
    RawListener drip("127.0.0.1", RawListener::Mode::Drip);
    ASSERT_TRUE(drip.Ok());
    DeliveryTiming timing = Fast();
    // The listener sends a byte about every 50 ms, so a limit on silence alone would not end the
    // transfer. Only a limit on the whole delivery does, set here to one second to keep the test
    // short.
    timing.deliveryLimitMs = 1000;
    auto outbox = MakeOutbox(timing);
    QSignalSpy changed(outbox.get(), &AlertOutbox::channelChanged);
    QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
    outbox->SetPush(
        PushConfig{"http://127.0.0.1:" + std::to_string(drip.Port()) + "/t", PushFormat::Ntfy, ""});
    outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "buy"), {AlertChannel::Push});
    ASSERT_TRUE(WaitUntil([&] { return changed.size() == 1; }));
    EXPECT_TRUE(changed.at(0).at(1).toBool());
    EXPECT_TRUE(changed.at(0).at(2).toString().contains(QStringLiteral("did not answer in time")))
        << changed.at(0).at(2).toString().toStdString();
    // The delivery that ran out of time keeps its step, as any transient failure does.
    EXPECT_EQ(outbox->Pending(), 1);
    // The lane is free again: the step goes out once the channel points at a real receiver.
    outbox->SetPush(Config(PushFormat::Ntfy));
    ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 1 && outbox->Pending() == 0; }));
    EXPECT_EQ(Bodies(), std::vector<std::string>{"buy"});
}

TEST_F(PushTest, AFloodIsHeldToTheRateAndTheRestGoesOutInOneMessage) {
    // 60 symbols flip at once: six messages of one symbol each within the window, then the next
    // allowed message holds every step left, listing 50 and counting the rest.
    DeliveryTiming timing = Fast();
    // Shortened so that the test sees the window pass. The six messages allowed within it are the
    // default, which the checks below depend on.
    timing.rateWindowMs = 3000;
    auto outbox = MakeOutbox(timing);
    QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
    for (int i = 0; i < 60; ++i) {
        outbox->Queue(Step("SYM" + std::to_string(i), AlarmOrder::Buy, "step " + std::to_string(i)),
                      {AlertChannel::Push});
    }
    // All steps are in the outbox before the channel is set. Otherwise sending would start among
    // the first few, and the split into messages would depend on timing.
    ASSERT_TRUE(WaitUntil([&] { return outbox->Pending() == 60; }));
    outbox->SetPush(Config(PushFormat::Ntfy));
    ASSERT_TRUE(WaitUntil([&] { return outbox->Pending() == 0; }));
    const std::vector<Received> got = receiver_.Requests();
    ASSERT_EQ(got.size(), 7u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(got[i].body, "step " + std::to_string(i));
    }
    // The seventh message must wait for the window that began with the first. Only 80 percent of
    // it, 2400 ms, is demanded, to leave room for how the times are measured.
    EXPECT_GE(got[6].at - got[0].at, std::chrono::milliseconds(3000 * 8 / 10));
    std::string expected;
    // Steps 0 to 5 went out alone, which leaves 60 - 6 = 54. Steps 6 to 55 are the 50 that are
    // listed, and 54 - 50 = 4 are only counted in the last line.
    for (int i = 6; i < 56; ++i) {
        expected += "step " + std::to_string(i) + "\n";
    }
    expected += "and 4 more steps";
    EXPECT_EQ(got[6].body, expected);
    EXPECT_EQ(got[6].Header("Title"), "Orvanel: 54 alarm steps");
    EXPECT_EQ(delivered.size(), 7);
    // The signal's second argument is the number of steps the message stood for, including those
    // that are counted but not listed.
    EXPECT_EQ(delivered.at(6).at(1).toInt(), 54);
}

TEST_F(PushTest, StepsOfOneSymbolFoldUpToTheLimitAndTheNextStartsAMessage) {
    DeliveryTiming timing = Fast();
    // Without a fold time the second message of the symbol need not wait, so the split seen below
    // comes from the limit of 50 steps alone.
    timing.foldMs = 0;
    auto outbox = MakeOutbox(timing);
    for (int i = 1; i <= 51; ++i) {
        outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "buy " + std::to_string(i)),
                      {AlertChannel::Push});
    }
    // As in the flood test, everything has to be waiting before the channel is set, or the first
    // message would go out with fewer steps.
    ASSERT_TRUE(WaitUntil([&] { return outbox->Pending() == 51; }));
    outbox->SetPush(Config(PushFormat::Ntfy));
    ASSERT_TRUE(WaitUntil([&] { return outbox->Pending() == 0; }));
    const std::vector<std::string> bodies = Bodies();
    // 51 steps make a full message of 50 and one with the step left over. Nothing is replaced by a
    // count here, unlike in a message that covers many symbols.
    ASSERT_EQ(bodies.size(), 2u);
    const std::vector<std::string> first = Lines(bodies[0]);
    ASSERT_EQ(first.size(), 50u);
    EXPECT_EQ(first.front(), "buy 1");
    EXPECT_EQ(first.back(), "buy 50");
    EXPECT_EQ(bodies[1], "buy 51");
}

TEST_F(PushTest, StepsOfASymbolWithinTheFoldAreOneMessage) {
    DeliveryTiming timing = Fast();
    // Stands in for the default minute. It must be long enough for the two later steps to be
    // queued within it, and short enough for the wait below to see it end.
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
    // The message for EURUSD goes first because its oldest step was queued first, and it takes
    // along the later step of the same symbol past the one for GBPUSD.
    EXPECT_EQ(got[0].body, "buy 1\nbuy 2");
    EXPECT_EQ(got[1].body, "sell 1");
    // Within the minute after a message, the symbol's next steps wait and go out together.
    outbox->Queue(Step("EURUSD", AlarmOrder::Close, "close 1"), {AlertChannel::Push});
    outbox->Queue(Step("EURUSD", AlarmOrder::Sell, "sell 2"), {AlertChannel::Push});
    ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 3; }));
    got = receiver_.Requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].body, "close 1\nsell 2");
    // The title follows the last step of the message: a Close and then a Sell are headed "Sell",
    // the state the symbol ended in.
    EXPECT_EQ(got[2].Header("Title"), "Orvanel: Sell EURUSD");
}

TEST_F(PushTest, ALateStepSaysWhenItHappened) {
    // Eleven minutes is just over the ten from which a step counts as late, and the nine used
    // further down just under.
    const QDateTime when = QDateTime::currentDateTime().addSecs(-11 * 60);
    auto outbox = MakeOutbox();
    QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
    outbox->SetPush(Config(PushFormat::Ntfy));
    outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "buy"), {AlertChannel::Push});
    outbox->Queue(Step("GBPUSD", AlarmOrder::Buy, "buy late", when), {AlertChannel::Push});
    // Less than ten minutes late is on time.
    outbox->Queue(Step("USDJPY", AlarmOrder::Buy, "buy nearly late",
                       QDateTime::currentDateTime().addSecs(-9 * 60)),
                  {AlertChannel::Push});
    // Three different symbols keep the steps in messages of their own, in the order they were
    // queued.
    ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 3; }));
    EXPECT_EQ(
        Bodies(),
        (std::vector<std::string>{
            "buy",
            "buy late (late: " + when.toString(QStringLiteral("HH:mm:ss")).toStdString() + ")",
            "buy nearly late"}));
}

TEST_F(PushTest, TheOutboxSurvivesAKillBetweenQueueingAndDelivery) {
    QProcess client;
    // ALERTS_PROBE is the path of the client program, supplied by the build. It gets the same
    // outbox and log files that this test opens later.
    client.start(QStringLiteral(ALERTS_PROBE),
                 {QStringLiteral("queue"), QString::fromStdString(OutboxPath()),
                  QString::fromStdString(LogPath())});
    ASSERT_TRUE(client.waitForStarted(kWaitMs));
    ASSERT_TRUE(WaitUntil([&] { return client.canReadLine() || client.waitForReadyRead(50); }));
    // The client is killed only after it has reported the step as queued. The test therefore
    // demands that a step reported this way is already in the file.
    EXPECT_EQ(client.readLine().trimmed().toStdString(), "queued 1");
    // On this platform kill() sends SIGKILL, which the client cannot catch. No destructor or final
    // flush gets a chance to save the step late.
    client.kill();
    ASSERT_TRUE(client.waitForFinished(kWaitMs));
    // Nothing has arrived so far, so the delivery seen below can only come from what the file
    // kept.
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
        // The file starts with plain text where SQLite expects its own header, so it can be opened
        // but not read as a database. The block closes the stream before the outbox looks at the
        // file.
        std::ofstream damaged(OutboxPath(), std::ios::binary);
        for (int i = 0; i < 200; ++i) {
            damaged << "this is not a database ";
        }
    }
    auto outbox = MakeOutbox();
    QSignalSpy notices(outbox.get(), &AlertOutbox::notice);
    outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "buy"), {AlertChannel::Push});
    // The step is accepted although the old file was useless, so a fresh outbox has taken its
    // place.
    ASSERT_TRUE(WaitUntil([&] { return outbox->Pending() == 1; }));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.at(0).at(0).toString().contains(QStringLiteral("moved to")));
    const QStringList aside =
        QDir(dir_.path()).entryList({QStringLiteral("outbox.db.damaged-*")}, QDir::Files);
    EXPECT_EQ(aside.size(), 1) << aside.join(u' ').toStdString();
}

TEST_F(PushTest, AnOutboxHeldByAnotherProcessStaysAndItsAlertsGoOutOnceReleased) {
    // The file is fine, only in use: it must not be moved aside, its pending alert and the
    // step that arrives meanwhile go out once it is free again.
    struct Case {
        const char* what;
        bool keepReadersOut;  // held before the outbox opens, so it cannot even be read
    };
    for (const Case c : {Case{"held at start", true}, Case{"held while a step arrives", false}}) {
        SCOPED_TRACE(c.what);
        // Both rounds use the same folder. The file is removed so that the second round does not
        // start from what the first one left.
        QFile::remove(QString::fromStdString(OutboxPath()));
        const std::size_t before = receiver_.Count();
        LeavePendingStep(Step("EURUSD", AlarmOrder::Buy, "pending"));
        FileHolder holder(OutboxPath(), c.keepReadersOut);
        // If the lock was not taken, the outbox would open normally and the wait for the notice
        // would fail for a misleading reason.
        ASSERT_TRUE(holder.Held());
        auto outbox = MakeOutbox();
        QSignalSpy notices(outbox.get(), &AlertOutbox::notice);
        QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
        outbox->Queue(Step("GBPUSD", AlarmOrder::Sell, "while held"), {AlertChannel::Push});
        // SQLite's busy time-out passes first: the outbox waits for the holder that long.
        ASSERT_TRUE(WaitUntil([&] { return notices.size() == 1; }));
        EXPECT_TRUE(notices.at(0).at(0).toString().contains(QStringLiteral("at the moment")))
            << notices.at(0).at(0).toString().toStdString();
        // The channel is set only after the release, so both steps are waiting when sending
        // starts.
        holder.Release();
        outbox->SetPush(Config(PushFormat::Ntfy));
        ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 2 && outbox->Pending() == 0; }));
        const std::vector<Received> got = receiver_.Requests();
        ASSERT_EQ(got.size() - before, 2u);
        EXPECT_EQ(got[before].body, "pending");
        // The step from the file comes before the one that waited in memory, so the original order
        // survives the time the file was held.
        EXPECT_EQ(got[before + 1].body, "while held");
        // Still the one notice from the start: getting the file back is not announced again, and
        // no copy was put aside.
        EXPECT_EQ(notices.size(), 1);
        EXPECT_TRUE(Aside().isEmpty()) << Aside().join(u' ').toStdString();
    }
}

TEST_F(PushTest, StepsWaitingInMemoryAreBoundedAndTheOldestDropped) {
    LeavePendingStep(Step("EURUSD", AlarmOrder::Buy, "pending"));
    FileHolder holder(OutboxPath(), true);
    ASSERT_TRUE(holder.Held());
    auto outbox = MakeOutbox();
    // Five more than the 1000 that may wait in memory. No channel is set in this test, so steps
    // can leave memory only by being dropped or by moving into the file.
    for (int i = 0; i < 1005; ++i) {
        outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "step " + std::to_string(i)),
                      {AlertChannel::Push});
    }
    // The step already in the file is not part of this count, because the file cannot be read
    // while it is held.
    ASSERT_TRUE(WaitUntil([&] { return outbox->Pending() == 1000; }));
    holder.Release();
    // Into the file once it is free (the pending step still first), the oldest five gone.
    ASSERT_TRUE(WaitUntil([&] { return outbox->Pending() == 1001; }));
    const std::vector<std::string> kept = FileHolder::Lines(OutboxPath());
    ASSERT_EQ(kept.size(), 1001u);
    EXPECT_EQ(kept[0], "pending");
    // Steps 0 to 4 were dropped, so 5 follows the pending one and 1004 is the last: 1 + 1000 rows
    // in all.
    EXPECT_EQ(kept[1], "step 5");
    EXPECT_EQ(kept.back(), "step 1004");
    int dropLines = 0;
    for (const std::string& line : LogLines()) {
        dropLines += line.find("the oldest are dropped") != std::string::npos ? 1 : 0;
    }
    // Five steps were dropped one after the other, but the log says so only once. A long hold must
    // not fill the log.
    EXPECT_EQ(dropLines, 1);
}

TEST_F(PushTest, ADeliveredStepIsNotSentAgainWhenItsRemovalFails) {
    // The foldMs is short, so a step still in the file would go out again at once.
    DeliveryTiming timing = Fast();
    timing.foldMs = 100;
    auto outbox = MakeOutbox(timing);
    QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
    outbox->SetPush(Config(PushFormat::Ntfy));
    // With the answer held back, the test can lock the file while the message is on its way, after
    // the receiver has it and before the outbox learns that it was taken.
    receiver_.HoldAnswers(true);
    outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "first"), {AlertChannel::Push});
    ASSERT_TRUE(WaitUntil([&] { return receiver_.Count() == 1; }));
    // Another process holds the file while the server accepts: the removal fails.
    FileHolder holder(OutboxPath(), false);
    ASSERT_TRUE(holder.Held());
    // The lock is in place by now, so the 200 reaches an outbox that cannot delete the row.
    // Letting the answer go any earlier would allow the removal to succeed.
    receiver_.HoldAnswers(false);
    // Reads the log afresh at each call, so it can serve as a condition to wait for as well as a
    // final count.
    const auto removalLines = [&] {
        int n = 0;
        for (const std::string& line : LogLines()) {
            n += line.find("could not be removed") != std::string::npos ? 1 : 0;
        }
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return removalLines() == 1 && delivered.size() == 1; }));
    // Delivered, so no longer waiting, though the file still has it.
    EXPECT_TRUE(WaitUntil([&] { return outbox->Pending() == 0; }));
    // A step of the same symbol while the file is still held: it waits in memory.
    outbox->Queue(Step("EURUSD", AlarmOrder::Sell, "second"), {AlertChannel::Push});
    ASSERT_TRUE(WaitUntil([&] { return outbox->Pending() == 1; }));
    holder.Release();
    ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 2 && outbox->Pending() == 0; }));
    // The first step is there once only: the outbox remembers that it was delivered, even though
    // its row was still in the file when that was read again.
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"first", "second"}));
    // The row whose removal failed is gone too, so a later start would not send it either.
    EXPECT_TRUE(FileHolder::Lines(OutboxPath()).empty());
    EXPECT_EQ(removalLines(), 1);
}

// Sets the proxy variables libcurl follows for the life of the object.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const std::string& proxy) {
        // The value found is noted before it is replaced, so the destructor can put it back. The
        // variables belong to the whole process, and a leftover would send later tests through a
        // listener that is gone.
        for (const char* name : kSet) {
            Keep(name);
            ::setenv(name, proxy.c_str(), 1);
        }
        // These list the hosts to be reached directly. If the machine had loopback in them, the
        // test would pass without the client doing anything about proxies itself.
        for (const char* name : {"no_proxy", "NO_PROXY"}) {
            Keep(name);
            ::unsetenv(name);
        }
    }
    ~ProxyEnvironment() {
        for (const auto& [name, value] : kept_) {
            // An unset variable is kept apart from an empty one, since programs may treat the two
            // differently: the first is removed again, the second set back to empty.
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    // The upper-case HTTP_PROXY is left out because libcurl does not read it; for plain http it
    // follows only the lower-case name.
    static constexpr const char* kSet[] = {"http_proxy", "HTTPS_PROXY", "https_proxy", "all_proxy",
                                           "ALL_PROXY"};
    void Keep(const char* name) {
        const char* value = std::getenv(name);
        kept_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

TEST_F(PushTest, ALoopbackReceiverIsNeverReachedThroughAProxy) {
    // Another loopback address than the receiver's, so the two cannot be confused. The listener
    // closes whatever connects, so a message sent through it would fail and be counted as well.
    RawListener proxy("127.0.0.2", RawListener::Mode::Close);
    ASSERT_TRUE(proxy.Ok());
    ProxyEnvironment env("http://127.0.0.2:" + std::to_string(proxy.Port()));
    auto outbox = MakeOutbox();
    QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
    outbox->SetPush(Config(PushFormat::Text, "/hook/secret"));
    outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "buy"), {AlertChannel::Push});
    ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 1; }));
    EXPECT_EQ(receiver_.Requests().at(0).path, "/hook/secret");
    // A delivery alone would not prove the point, since an attempt through the proxy could fail
    // first and a later one go direct. No connection at all does.
    EXPECT_EQ(proxy.Connections(), 0);
}

// ---- Mail: a real SMTP server (aiosmtpd) ----

class SmtpTest : public ::testing::Test {
protected:
    // Finds Python and aiosmtpd, starts the server script in the given mode and waits until it is
    // ready. A failed check or a skip returns from this function only, so each test must look at
    // started_ before it goes on.
    void Start(const char* mode) {
        // Only /usr/bin is searched, so a python3 found earlier in PATH, such as one in a virtual
        // environment, is not used.
        const QString python =
            QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
        REQUIRE_TOOL(python, "python3");
        QProcess check;
        check.start(python, {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")});
        const bool found = check.waitForFinished(kWaitMs) && check.exitCode() == 0;
        // The macro tests for an empty path, so a failed import is passed on as one. The skip
        // message then names the package and not Python itself.
        REQUIRE_TOOL(found ? python : QString(), "python3-aiosmtpd");
        ASSERT_TRUE(QDir().mkpath(MailDir()));
        port_ = FreePort();
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start(python, {QStringLiteral(SMTP_SERVER_SCRIPT), QString::number(port_),
                               MailDir(), QString::fromLatin1(mode)});
        ASSERT_TRUE(server_.waitForStarted(kWaitMs));
        ASSERT_TRUE(
            WaitUntil([&] { return server_.canReadLine() || server_.waitForReadyRead(50); }));
        // The script says "ready" on its output, and sending starts only after that. A first
        // attempt against a port nobody listens on would add a failure to the log that the tests
        // do not expect.
        ASSERT_EQ(server_.readLine().trimmed(), QByteArray("ready"));
        // Reached only when every check above passed.
        started_ = true;
    }
    void TearDown() override { Stop(); }
    // Stops the server and forgets what it received, so the test can start another.
    void Stop() {
        if (server_.state() != QProcess::NotRunning) {
            // Closing its input is the request to end. The script gets five seconds for that
            // before it is killed.
            server_.closeWriteChannel();
            if (!server_.waitForFinished(5000)) {
                server_.kill();
                server_.waitForFinished(5000);
            }
        }
        // The mails, the log and the outbox go together. If one stayed, the next server in the
        // same test would be judged by old mails, log lines or steps.
        QDir(MailDir()).removeRecursively();
        QFile::remove(QString::fromStdString(LogPath()));
        QFile::remove(dir_.filePath(QStringLiteral("outbox.db")));
        started_ = false;
    }
    QString MailDir() const { return dir_.filePath(QStringLiteral("mail")); }
    std::vector<std::string> Logins() const {
        // Empty until the script has written its file, so a test can poll the number of lines.
        return Lines(ReadAll(MailDir() + QStringLiteral("/logins")));
    }
    MailConfig Config() const {
        // Two recipients in different domains, and no login: tests that need one fill in the user
        // and the password on their copy.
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
        // Sorted by name, so an index into the list means the same mail each time.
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
    // The first empty line separates the headers from the body. Without one the whole text is read
    // as headers and the body comes back empty.
    const auto end = mail.find("\r\n\r\n");
    std::istringstream in(mail.substr(0, end));
    for (std::string line; std::getline(in, line);) {
        // Lines end in CRLF in a mail, and getline removes only the LF. The CR would otherwise
        // become part of each value and spoil the comparisons.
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
    // Start() may have skipped or failed, and that does not end this function. Going on would send
    // to a server that does not run.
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
    // This text is replaced while the order stays Buy, so the subject expected below shows that it
    // is built from the wording and not from the order itself.
    step.orderText = "\xe4\xb9\xb0\xe5\x85\xa5";  // a non-ASCII order type
    outbox->Queue(step, {AlertChannel::Mail});
    ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 1; }));
    ASSERT_EQ(Mails().size(), 1);
    std::string body;
    const std::string raw = ReadAll(MailDir() + u'/' + Mails().at(0));
    const auto headers = Headers(raw, body);
    EXPECT_EQ(headers.at("From"), "orvanel@example.com");
    EXPECT_EQ(headers.at("To"), "trader@example.com, desk@example.org");
    // A header may hold only ASCII, so the whole subject is expected as one encoded word: its
    // UTF-8 bytes in Base64, between the marks that name the character set and the encoding.
    EXPECT_EQ(headers.at("Subject"),
              "=?UTF-8?B?" +
                  QByteArray("Orvanel: \xe4\xb9\xb0\xe5\x85\xa5 EURUSD").toBase64().toStdString() +
                  "?=");
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(headers.at("Date")), Qt::RFC2822Date)
                    .isValid())
        << headers.at("Date");
    // The 36 characters are the length of a UUID with its dashes. The domain is the sender's, not
    // that of either recipient's list entry taken at random: the second one is in example.org.
    EXPECT_TRUE(
        QString::fromStdString(headers.at("Message-ID"))
            .contains(QRegularExpression(QStringLiteral("^<[0-9a-f-]{36}@example\\.com>$"))))
        << headers.at("Message-ID");
    EXPECT_EQ(headers.at("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(headers.at("Content-Transfer-Encoding"), "base64");
    // Decoded, the body is the step's line followed by its details, with CRLF line ends throughout
    // although the step itself uses a bare LF.
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(body)).toStdString(),
              line + "\r\nSignal: 0.53125\r\nPrice: 1.0842\r\nMarket time: 2024.05.10 14:02\r\n");
    const std::vector<std::string> envelope =
        Lines(ReadAll(MailDir() + QStringLiteral("/mail-0.env")));
    // The envelope is what the server was told in the dialogue, apart from the headers: the sender
    // first, and then each recipient on a line of its own.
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
    // Two deferred attempts and the accepted one, with a single mail as the result.
    EXPECT_EQ(Attempts(), 3);
    const std::vector<std::string> log = Lines(ReadAll(QString::fromStdString(LogPath())));
    // The second deferral adds no line, as with push: the log has the first failure and the
    // recovery.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("mail: The mail server deferred the alert (451)"), std::string::npos)
        << log[0];
    EXPECT_EQ(log[1].rfind("mail: Delivered again", 0), 0u);
}

TEST_F(SmtpTest, ARefusedMessageIsReportedOnce) {
    struct Case {
        const char* mode;
        const char* logged;
    };
    for (const Case c : {Case{"refuse", "mail: The mail server refused the alert (550)"},
                         Case{"refusedata", "mail: The mail server refused the alert (554)"}}) {
        SCOPED_TRACE(c.mode);
        // Clears away the server and files of the round before. In the first round there is
        // nothing to stop.
        Stop();
        Start(c.mode);
        if (!started_) {
            return;
        }
        auto outbox = MakeOutbox();
        QSignalSpy refused(outbox.get(), &AlertOutbox::messageRefused);
        outbox->SetMail(Config());
        outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "buy"), {AlertChannel::Mail});
        // Both refusals concern the message, one given for a recipient and one after the data. The
        // step is dropped either way and not tried again.
        ASSERT_TRUE(WaitUntil([&] { return refused.size() == 1 && outbox->Pending() == 0; }));
        EXPECT_TRUE(Mails().isEmpty());
        const std::vector<std::string> log = Lines(ReadAll(QString::fromStdString(LogPath())));
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].rfind(c.logged, 0), 0u) << log[0];
    }
}

TEST_F(SmtpTest, ARefusedLoginKeepsTheStepsUntilTheServerTakesIt) {
    // An expired app password: refused twice (535), then the server takes it again.
    Start("badlogin2");
    if (!started_) {
        return;
    }
    auto outbox = MakeOutbox();
    QSignalSpy refused(outbox.get(), &AlertOutbox::messageRefused);
    QSignalSpy changed(outbox.get(), &AlertOutbox::channelChanged);
    QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
    // The login is part of the configuration from the start here, so the refusal is the server's
    // doing and no settings change is needed for the recovery.
    MailConfig config = Config();
    config.user = "orvanel";
    config.password = "app-password";
    outbox->SetMail(config);
    outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "buy"), {AlertChannel::Mail});
    ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 1 && outbox->Pending() == 0; }));
    EXPECT_EQ(Mails().size(), 1);
    // Two refused logins and the accepted one. Had the outbox given up after a refusal, there
    // would be fewer and no mail.
    EXPECT_EQ(Logins().size(), 3u);
    EXPECT_EQ(refused.size(), 0);
    ASSERT_EQ(changed.size(), 2);
    const std::string shown = changed.at(0).at(2).toString().toStdString();
    EXPECT_EQ(
        shown.rfind("E-mail alerts need attention: The mail server refused the login (535)", 0), 0u)
        << shown;
    EXPECT_EQ(shown.find("cannot be reached"), std::string::npos) << shown;
    // The server's answer may be shown to the user, the password may not.
    EXPECT_EQ(shown.find("app-password"), std::string::npos) << shown;
    const std::vector<std::string> log = Lines(ReadAll(QString::fromStdString(LogPath())));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].rfind("mail: Delivered again", 0), 0u) << log[1];
}

TEST_F(SmtpTest, AServerThatWantsALoginFirstKeepsTheStepsForTheUser) {
    Start("loginfirst");
    if (!started_) {
        return;
    }
    auto outbox = MakeOutbox();
    QSignalSpy changed(outbox.get(), &AlertOutbox::channelChanged);
    QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
    outbox->SetMail(Config());
    outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "buy"), {AlertChannel::Mail});
    // Refused (530) and retried: the step stays for the user to add the login.
    ASSERT_TRUE(WaitUntil([&] { return Logins().size() >= 3; }));
    EXPECT_EQ(outbox->Pending(), 1);
    // At least one, because only the first change matters here and the count depends on how far
    // the retries have come.
    ASSERT_GE(changed.size(), 1);
    EXPECT_TRUE(changed.at(0).at(2).toString().startsWith(
        QStringLiteral("E-mail alerts need attention: The mail server refused the login (530)")))
        << changed.at(0).at(2).toString().toStdString();
    MailConfig config = Config();
    config.user = "orvanel";
    config.password = "app-password";
    // The running outbox gets the login, as when the user corrects the settings. The step that was
    // refused before goes out with it, without being queued again.
    outbox->SetMail(config);
    ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 1 && outbox->Pending() == 0; }));
    EXPECT_EQ(Mails().size(), 1);
}

TEST_F(SmtpTest, ALoopbackServerIsNeverReachedThroughAProxy) {
    Start("accept");
    if (!started_) {
        return;
    }
    // Set up after Start(), so the server process has not inherited the proxy variables; only this
    // process uses them.
    RawListener proxy("127.0.0.2", RawListener::Mode::Close);
    ASSERT_TRUE(proxy.Ok());
    ProxyEnvironment env("http://127.0.0.2:" + std::to_string(proxy.Port()));
    auto outbox = MakeOutbox();
    QSignalSpy delivered(outbox.get(), &AlertOutbox::messageDelivered);
    MailConfig config = Config();
    config.user = "orvanel";
    config.password = "app-password";
    outbox->SetMail(config);
    outbox->Queue(Step("EURUSD", AlarmOrder::Buy, "buy"), {AlertChannel::Mail});
    ASSERT_TRUE(WaitUntil([&] { return delivered.size() == 1; }));
    EXPECT_EQ(Mails().size(), 1);
    EXPECT_EQ(proxy.Connections(), 0);
}

// ---- Secrets: gnome-keyring-daemon on a private session bus, or the file without one ----

class KeyringTest : public ::testing::Test {
protected:
    // The probe's environment: only the given session bus, no display to autolaunch one from.
    QProcessEnvironment ProbeEnvironment(const QString& busAddress) const {
        // Starts from the real environment, so that programs and libraries are still found, and
        // then redirects everything that could lead to the user's own session.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                                 "KDE_FULL_SESSION", "DESKTOP_SESSION"}) {
            env.remove(QString::fromLatin1(name));
        }
        // The runtime, data and home folders all lie in the temporary one. The keyring made for
        // the test is therefore stored there and vanishes with it, and the user's own is not
        // touched.
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("HOME"), dir_.path());
        return env;
    }
    // Runs the client program once to its end and returns its trimmed output. Error output is
    // passed through to the test's own, so the result can be compared as a whole.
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
        // The keyring daemon is pointed at this folder as its runtime directory, which has to
        // belong to the user alone, hence the mode set below.
        QDir().mkpath(dir_.filePath(QStringLiteral("run")));
        QDir().mkpath(dir_.filePath(QStringLiteral("data/keyrings")));
        ::chmod(dir_.filePath(QStringLiteral("run")).toLocal8Bit().constData(), 0700);
        bus_.setProgram(dbus);
        // Without forking, the daemon stays the process that bus_ controls, so TearDown() can end
        // it. Its address is printed because it is chosen at start, and everything after depends
        // on it.
        bus_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
        bus_.start();
        if (!bus_.waitForStarted(kWaitMs) ||
            !WaitUntil([&] { return bus_.canReadLine() || bus_.waitForReadyRead(50); })) {
            return false;
        }
        address_ = QString::fromUtf8(bus_.readLine().trimmed());
        // Must follow the reading of the address: the keyring registers itself on the bus named in
        // its environment.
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
        // A started process does not yet offer the service. Waiting until its name is registered
        // on the bus keeps the first probe from finding no keyring and turning to the fallback
        // file.
        const bool up = WaitUntil([&] {
            return watcher.interface()
                ->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))
                .value();
        });
        QDBusConnection::disconnectFromBus(QStringLiteral("keyring-watch"));
        return up;
    }
    void TearDown() override {
        // The keyring goes first, while the bus it is connected to is still there. Both are asked
        // to end and killed only if they take longer than five seconds.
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
    // The settings file's name with ".secrets" added. The probe's start command and AlertCenter
    // are given only the settings path or the folder, and are expected to use this same name.
    QString Fallback() const { return dir_.filePath(QStringLiteral("orvanel.INI.secrets")); }
    QString NoBus() const {
        // An address of the right form with no socket behind it, so connecting fails and there is
        // no keyring to be found.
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
    // The macro wants a path, so any text that is not empty stands for "nothing missing". A
    // missing program skips the test, while programs that are there but do not come up fail it in
    // the next line.
    REQUIRE_TOOL(missing_.empty() ? QStringLiteral("x") : QString(), missing_);
    ASSERT_TRUE(up) << "the private keyring did not come up";
    // fallback=0 in the output says that the keyring took the secret and the file was not used.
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
    // mail=1 is expected although the mail channel is off in this file, so a secret is moved
    // whether or not its channel is in use.
    EXPECT_EQ(Probe(address_, {QStringLiteral("start"), settings, dir_.path() + u'/'}),
              "ready fallback=0 push=1 mail=1");
    const std::string text = ReadAll(settings);
    EXPECT_EQ(text.find("provisioned-topic"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    // Only the secrets leave the file; other keys of the same section stay.
    EXPECT_NE(text.find("format=ntfy"), std::string::npos) << text;
    EXPECT_EQ(
        Probe(address_, {QStringLiteral("secret-read"), Fallback(), QStringLiteral("push-url")}),
        "ok fallback=0 value=https://ntfy.sh/provisioned-topic error=");
    // Both secrets are read back by fresh processes, each under a name of its own, so neither has
    // overwritten the other.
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
    // The mask drops the bits for the type of file and leaves the permissions: read and write for
    // the owner, nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(Probe(NoBus(),
                    {QStringLiteral("secret-read"), Fallback(), QStringLiteral("mail-password")}),
              "ok fallback=1 value=s3cret error=");
}

// Without a keyring the secrets would go to the fallback file; when that cannot be written either
// (a folder stands at its name), they are nowhere else, so the settings file keeps them.
TEST_F(KeyringTest, SecretsThatCannotBeMovedStayInTheSettingsFile) {
    // A folder at this name makes every attempt to write the file fail, and does so for any user,
    // unlike a permission bit that root may ignore.
    ASSERT_TRUE(QDir().mkpath(Fallback()));
    const QString settings = dir_.filePath(QStringLiteral("orvanel.INI"));
    std::ofstream(settings.toStdString())
        << "[Mail]\r\nenabled=0\r\npassword=hunter2\r\n"
           "[Push]\r\nenabled=1\r\nurl=https://ntfy.sh/provisioned-topic\r\nformat=ntfy\r\n";
    // Both secrets are still in use after this start, even though they could not be moved.
    EXPECT_EQ(Probe(NoBus(), {QStringLiteral("start"), settings, dir_.path() + u'/'}),
              "ready fallback=1 push=1 mail=1");
    const std::string text = ReadAll(settings);
    // Removing a secret has to depend on its having been stored elsewhere. Otherwise this start
    // would lose the only copy.
    EXPECT_NE(text.find("password=hunter2"), std::string::npos) << text;
    EXPECT_NE(text.find("url=https://ntfy.sh/provisioned-topic"), std::string::npos) << text;
}

// A fallback file others can read (an older client's, a copy) is made the user's alone at start,
// and the user is told once: the next start finds nothing to say.
TEST_F(KeyringTest, AFallbackFileOthersCanReadIsMadePrivateAtStart) {
    std::ofstream(Fallback().toStdString()) << "{\"mail-password\": \"s3cret\"}";
    // Set explicitly, because the mode a new file gets depends on the umask of whoever runs the
    // test.
    ASSERT_EQ(::chmod(Fallback().toLocal8Bit().constData(), 0644), 0);
    const QString settings = dir_.filePath(QStringLiteral("orvanel.INI"));
    std::ofstream(settings.toStdString()) << "[Form]\r\nsound=1\r\n";
    // The second round starts on the files the first one left, so the mode is already right and
    // there is nothing to report.
    for (const int start : {1, 2}) {
        SCOPED_TRACE(start);
        AlertCenterEnvironment env;
        env.settingsPath = settings.toStdString();
        env.dataDir = dir_.path().toStdString() + '/';
        // This center runs in the test process and not in the probe, so it gets a service name of
        // its own to keep it apart from the entries of a real installation.
        env.keyringService = QStringLiteral("orvanel-test");
        AlertCenter center(env);
        QSignalSpy notices(&center, &AlertCenter::notice);
        center.Start();
        struct stat info {};
        ASSERT_EQ(::stat(Fallback().toLocal8Bit().constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // Checked right after Start() without processing events: the mode must be mended and the
        // notice given before Start() returns.
        ASSERT_EQ(notices.size(), start == 1 ? 1 : 0);
        if (start == 1) {
            const QString notice = notices.front().front().toString();
            EXPECT_TRUE(notice.contains(Fallback())) << notice.toStdString();
            // The notice names the file so that the user can find it, but must not repeat what is
            // in it.
            EXPECT_FALSE(notice.contains(QStringLiteral("s3cret"))) << notice.toStdString();
        }
    }
    // Only the permissions change. The content stays byte for byte the same through both starts.
    EXPECT_EQ(ReadAll(Fallback()), "{\"mail-password\": \"s3cret\"}");
}

}  // namespace
}  // namespace orvanel
