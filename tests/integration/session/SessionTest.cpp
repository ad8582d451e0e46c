/*
 * Runs whole sessions against test mirrors inside the process and a temporary directory, then
 * compares what the user would see with what reached the disk. A fixture holds the mirror, two
 * fixed clocks and counters fed by the session's signals; a test sets the mirror's reply, polls,
 * waits for the finished count to rise and then reads status, ledger, logs and terminal files. A
 * table covers the ways a single poll can end, and the tests after it cover runs of polls,
 * start-up, saving, shutdown, several terminals, malformed replies and the history. The reply is
 * shared with the mirror's thread and changes under a mutex. Log parsing relies on the session's
 * clock standing still, because an entry is recognised by the time at its end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "TestServers.h"
#include "base/Error.h"
#include "base/LocaleConvert.h"
#include "feed/ErrorLogLine.h"
#include "feed/PollEngine.h"
#include "history/HistoryDatabase.h"
#include "session/Session.h"
#include "settings/Settings.h"
#include "settings/TerminalSettings.h"

namespace orvanel {
namespace {

// The session's own clock stands here, so the time in error-log entries, alarm steps and history
// samples is known in advance. Market times in the payloads are checked against a different clock,
// which is why this date may lie years before theirs.
const QDateTime kNow{QDate(2024, 3, 4), QTime(5, 6, 7)};

// Builds one record of the mirror's text format. Nothing is escaped or checked, so a test can pass
// a symbol, signal or time that the session must refuse. Price is fixed at 1.2345, the figure the
// history test expects back.
std::string Record(const std::string& symbol, const std::string& signal, const std::string& time) {
    return "(Symbol=" + symbol + ",Signal=" + signal + ",Price=1.2345,Time=" + time + ",Digits=5)";
}

// Two records with one time. The signal goes to EURUSD alone and GBPUSD stays at 0, so a payload
// with signal 0.2 can move ledger entry 0 and no other, which is the entry the tests read.
std::string Payload(const std::string& time, const std::string& signal = "0") {
    return Record("EURUSD", signal, time) + Record("GBPUSD", "0", time);
}

// A mirror list as the user types it into its memo, each line ended.
QString MirrorLines(const std::vector<std::string>& lines) {
    // An empty list gives empty text; otherwise the last line ends with a line feed too, so
    // parsing has to cope with the break after the final address.
    QString text;
    for (const std::string& line : lines) {
        text += QString::fromStdString(line) + u'\n';
    }
    return text;
}

// A file that is missing, unreadable or empty gives the same empty string, so a test that must
// tell these apart checks existence or size separately. Taking element 0 of the result is still
// defined for an empty string: it reads as the zero character.
std::string ReadFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Replaces the whole content and reports success only when every byte was accepted, so a fixture
// file cut short stops the test at its ASSERT instead of causing an odd failure later.
bool WriteFile(const std::string& path, const std::string& content) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content.data(), static_cast<qint64>(content.size())) ==
               static_cast<qint64>(content.size());
}

// Sent with status 500, this makes a poll fail with a message known in advance, "Client unknown",
// which the error log must then start with.
const std::string kFault =
    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body><SOAP-ENV:Fault>"
    "<faultstring>Client unknown</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>"
    "</SOAP-ENV:Envelope>";

// Common ground of the tests: one mirror, one temporary application directory with a terminal
// below it, and recorders for the session's signals. Sessions are created inside the test body, so
// they are destroyed before the members their signal handlers write to.
class SessionTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(directory.isValid());
        // The trailing slash matters: Path() and the session's file names are formed by plain
        // concatenation, so without it "log.txt" would land beside the directory instead of in it.
        appDir = directory.path().toStdString() + "/";
        terminalDir = appDir + "mt4";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(terminalDir + "/experts/files")));
        // The mirror answers while the test's thread is blocked, so this handler runs on another
        // thread. It copies the current reply under the mutex, which lets SetReply change the
        // answer between polls without a request seeing half of it.
        mirror.SetSoapHandler([this](const std::string&) {
            std::lock_guard lock(mutex);
            return reply;
        });
        // The mirror list served at start-up names this same mirror, so a session that downloads
        // it goes on polling a server the test controls.
        mirror.SetGet("/webservice/server.txt", {200, MirrorText(), "text/plain"});
        clock = std::make_shared<FixedClock>(kNow);
    }

    // The same address three times: moving to the next index is visible in the index, while the
    // next poll still gets an answer. Lines end in CR LF, the form in which a saved server.txt is
    // later compared with this text.
    std::string MirrorText() const {
        return mirror.Base() + "\r\n" + mirror.Base() + "\r\n" + mirror.Base() + "\r\n";
    }

    // A session over the temporary directory; its signals are recorded.
    std::unique_ptr<Session> Make(bool waitForFirstPaint = false) {
        // Everything that would tie a run to the machine is replaced here: the directory, the
        // settings path and both clocks. Several sessions made in one test share the directory,
        // which is how restarts are simulated.
        SessionEnvironment env;
        env.waitForFirstPaint = waitForFirstPaint;
        env.appDir = appDir;
        env.settingsPath = appDir + "orvanel.INI";
        env.clock = clock;
        env.marketClock = marketClock;
        env.fetchTimeouts = {2000, 2000, 2000};
        env.pollTimeouts = {2000, 2000, 2000};
        auto session = std::make_unique<Session>(env);
        Session* s = session.get();
        // The status text is read at the moment of the signal, so passing states are kept as well.
        // A poll whose reply arrives but cannot be used leaves two entries, "Connected!" and then
        // "Disconnect!", where the final text alone would show one.
        QObject::connect(s, &Session::statusChanged,
                         [this, s] { statuses.push_back(s->StatusText()); });
        QObject::connect(s, &Session::errorsOccurred,
                         [this](const QStringList& messages) { errors << messages; });
        QObject::connect(s, &Session::restoreRequested, [this] { ++restores; });
        QObject::connect(s, &Session::soundRequested,
                         [this](const std::string& path) { sounds.push_back(path); });
        QObject::connect(s, &Session::pollFinished, [this] { ++finished; });
        return session;
    }

    // Takes effect from the next request the mirror handles. A request already being answered
    // keeps the copy it took under the lock.
    void SetReply(int status, std::string body) {
        std::lock_guard lock(mutex);
        reply = test::MirrorReply{status, std::move(body)};
    }

    // Wraps the payload in a SOAP envelope with status 200 and runs one poll to its end. Whether
    // the session accepted it is left for the caller to check, since a refused payload finishes a
    // poll too.
    void PollWith(Session& session, const std::string& payload) {
        SetReply(200, test::SoapReply(payload));
        Poll(session);
    }

    void Poll(Session& session) {
        // Clearing here means the recorded statuses belong to this one poll. The other recorders
        // keep growing over the whole test, so their counts are totals.
        statuses.clear();
        const int before = finished;
        // A refused poll, for example after shutdown, returns false and stops here at once instead
        // of waiting for a finish that never comes. A fatal assertion leaves only this helper, not
        // the calling test.
        ASSERT_TRUE(session.Poll());
        ASSERT_TRUE(test::WaitUntil([&] { return finished > before; }));
    }

    // Waits for both conditions because either alone can hold too early: no poll is in flight
    // before the first one is taken up, and polling can have started while its first reply is
    // still out.
    void StartAndSettle(Session& session) {
        session.Start();
        ASSERT_TRUE(
            test::WaitUntil([&] { return session.PollingStarted() && !session.PollInFlight(); }));
    }

    std::string Path(const std::string& name) const { return appDir + name; }
    // The error log's entries; a message may hold line breaks of its own, so an entry ends with
    // the time and its LF.
    std::vector<std::string> LogLines() const {
        // The end mark is the formatted fixed time plus LF. This works only while the session's
        // clock stands at kNow; the test that moves the clock does not read the log through this
        // function.
        const std::string end = FormatLogDateTime(kNow, QLocale::system(), true) + "\n";
        const std::string text = ReadFile(Path("error_log.txt"));
        std::vector<std::string> entries;
        size_t start = 0;
        // Splits at each end mark rather than at line feeds. For "a\r\nb, , T\n" with T as the
        // time, the search finds "T\n" and yields the one entry "a\r\nb, , T", where splitting at
        // LF would give two.
        for (size_t at; (at = text.find(end, start)) != std::string::npos;
             start = at + end.size()) {
            entries.push_back(text.substr(start, at + end.size() - 1 - start));
        }
        // Text left after the last end mark would be an entry cut short or stamped with another
        // time. It is reported here, because otherwise it would silently be missing from the
        // count. An empty log passes with 0 equal to 0.
        EXPECT_EQ(start, text.size());
        return entries;
    }
    // The tail of an entry is the quoted payload and the time, each after a comma and a blank.
    // With nothing quoted it becomes ", , " and the time, so the empty field stays visible.
    std::string Suffix(const std::string& payload) const {
        return ", " + payload + ", " + FormatLogDateTime(kNow, QLocale::system(), true);
    }

    // Declared before the other members, so it is destroyed after them by the language's reverse
    // order. The handler it holds refers to the mutex and reply of this object.
    test::MirrorServer mirror;
    QTemporaryDir directory;
    std::string appDir;
    std::string terminalDir;
    std::shared_ptr<FixedClock> clock;
    // The computer's clock the market time is checked against: the day of the test payloads.
    std::shared_ptr<FixedClock> marketClock =
        std::make_shared<FixedClock>(QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC));
    // Guards reply and nothing else; the recorders below it are not covered.
    std::mutex mutex;
    test::MirrorReply reply;
    std::vector<std::string> statuses;
    QStringList errors;
    int restores = 0;
    std::vector<std::string> sounds;
    // Counts finished polls. Waiting code compares it with an earlier value or an expected total,
    // and a cancelled poll is not expected to raise it.
    int finished = 0;
};

// ---- One poll, every way it can end ----

struct PollCase {
    // Also becomes part of the generated test name, so it has to consist of letters and digits and
    // be unique in the table. Two cases are told apart by it when the expected payload quote is
    // worked out.
    const char* name;
    // Polls accepted before the one under test.
    std::vector<std::string> before;
    // Runs after the earlier polls and just before the one under test, so it can spoil something
    // that those polls needed intact. It may be null.
    std::function<void(SessionTest&, Session&)> arrange;
    // Decides how the payload is sent: with 200 it is wrapped in a SOAP reply, with another status
    // it is the raw response body.
    int httpStatus;
    std::string payload;
    std::vector<std::string> statuses;
    // The index the next poll will use, and below it the index the user is shown. They can differ:
    // after an empty reply the session has moved on to 1 while the display still says 0.
    int serverIndex;
    int shownIndex;
    // Failures in a row after the poll. An unusable but not failing reply, such as an empty or
    // repeated one, leaves it at 0 although the mirror is changed.
    int failureStreak;
    // The start of the error-log line the poll adds; nullptr when it adds none.
    const char* logStart;
    // Whether the payload under test reached the terminal files, and the display.
    bool exported;
    // Separate from the export because files are written first: a signal that does not convert
    // leaves new files in the terminal but the old display.
    bool shown;
    // Entry 0 of the ledger afterwards, in memory and in ord.bin (-1: no ord.bin).
    int ledger;
    // Separate from the memory value because a failed write keeps the step in memory: that case
    // expects 1 above and -1 here.
    int ledgerOnDisk;
};

// The time of the records held before the poll under test, and the newer time that marks the reply
// under test. Finding kNext in a file or in the view therefore proves that the new reply got
// there.
const std::string kHeld = "2026.12.15 10:00:00";
const std::string kNext = "2026.12.15 10:01:00";

// Built at the first call and kept for the life of the program, so the returned reference stays
// valid. The strings it uses are defined above in this same file and are therefore initialised
// before it is needed.
const std::vector<PollCase>& PollCases() {
    static const std::vector<PollCase> cases = {
        {"TransportFailure",
         {},
         [](SessionTest& t, Session& s) {
             // Index 0 becomes a port on which nobody listens, so the connection fails before any
             // reply. One failure does not change the mirror: the index stays 0 and the streak
             // becomes 1.
             s.SetMirrorLines(MirrorLines({"http://127.0.0.1:" + std::to_string(test::ClosedPort()),
                                           t.mirror.Base(), t.mirror.Base()}));
         },
         200,
         Payload(kNext, "0.2"),
         {"Disconnect!"},
         0,
         0,
         1,
         "",
         false,
         false,
         0,
         -1},
        {"Fault",
         {},
         nullptr,
         500,
         kFault,
         {"Disconnect!"},
         0,
         0,
         1,
         "Client unknown",
         false,
         false,
         0,
         -1},
        {"Empty",
         {},
         nullptr,
         200,
         "",
         {"Connected!", "Data Error!"},
         1,
         0,
         0,
         nullptr,
         false,
         false,
         0,
         -1},
        {"EmptyWithRecords",
         {Payload(kHeld)},
         nullptr,
         200,
         "",
         {"Connected!", "Data Error!"},
         1,
         0,
         0,
         nullptr,
         false,
         false,
         0,
         -1},
        // The first poll and fourteen repeats are shown; the fifteenth repeat leaves the mirror.
        {"Stale",
         std::vector<std::string>(15, Payload(kHeld)),
         nullptr,
         200,
         Payload(kHeld, "0.2"),
         {"Connected!"},
         1,
         1,
         0,
         nullptr,
         false,
         false,
         0,
         -1},
        {"OlderTime",
         {Payload(kHeld)},
         nullptr,
         200,
         Payload("2026.12.15 09:58:00", "0.2"),
         {"Connected!"},
         1,
         1,
         0,
         nullptr,
         false,
         false,
         0,
         -1},
        {"BadTime",
         {Payload(kHeld)},
         nullptr,
         200,
         Payload("garbage", "0.2"),
         {"Connected!", "Disconnect!"},
         0,
         0,
         1,
         "'garbage' is not a valid date and time",
         false,
         false,
         0,
         -1},
        {"Accepted",
         {Payload(kHeld)},
         nullptr,
         200,
         Payload(kNext, "0.2"),
         {"Connected!"},
         0,
         0,
         0,
         nullptr,
         true,
         true,
         1,
         1},
        {"AcceptedWithoutTerminal",
         {},
         [](SessionTest&, Session& s) { s.SetTerminalDirectory(""); },
         200,
         Payload(kNext, "0.2"),
         {"Connected!"},
         0,
         0,
         0,
         nullptr,
         false,
         true,
         1,
         1},
        {"ExportFailure",
         {},
         [](SessionTest& t, Session&) {
             // With the folder gone no signal file can be created. The expected ledger of 0,
             // although signal 0.2 would open a step, shows that the export comes before the
             // ledger and ends the pass when it fails.
             QDir(QString::fromStdString(t.terminalDir + "/experts/files")).removeRecursively();
         },
         200,
         Payload(kNext, "0.2"),
         {"Connected!", "Disconnect!"},
         0,
         0,
         1,
         "Cannot create file ",
         false,
         false,
         0,
         -1},
        // The ledger stays in memory and the display goes on; the write failure is logged.
        {"LedgerWriteFailure",
         {},
         [](SessionTest& t, Session&) { QDir().mkpath(QString::fromStdString(t.Path("ord.bin"))); },
         200,
         Payload(kNext, "0.2"),
         {"Connected!"},
         0,
         0,
         0,
         "",
         true,
         true,
         1,
         -1},
        // Nothing of a reply beyond the record limit is taken.
        {"TooManyRecords",
         {Payload(kHeld)},
         nullptr,
         200,
         Payload(kNext, "0.2") +
             [] {
                 // Adds 999 records to the two of Payload, which makes 1,001, the smallest count
                 // over the limit. The first two are good on their own, so taking even a part of
                 // the reply would show in the files or the ledger.
                 std::string more;
                 for (int i = 0; i < 999; ++i) {
                     more += Record("S" + std::to_string(10000 + i), "0", kNext);
                 }
                 return more;
             }(),
         {"Connected!", "Disconnect!"},
         0,
         0,
         1,
         "Reply holds more than 1,000 records",
         false,
         false,
         0,
         -1},
        // More than a day ahead of the computer's clock: refused, held or not.
        {"FutureFirstTime",
         {},
         nullptr,
         200,
         Payload("2099.01.01 00:00:00", "0.2"),
         {"Connected!", "Disconnect!"},
         0,
         0,
         1,
         "Market time is in the future",
         false,
         false,
         0,
         -1},
        {"FutureTime",
         {Payload(kHeld)},
         nullptr,
         200,
         Payload("2026.12.16 12:01:00", "0.2"),
         {"Connected!", "Disconnect!"},
         0,
         0,
         1,
         "Market time is in the future",
         false,
         false,
         0,
         -1},
        {"UnreadableFirstTime",
         {},
         nullptr,
         200,
         Payload("garbage", "0.2"),
         {"Connected!", "Disconnect!"},
         0,
         0,
         1,
         "'garbage' is not a valid date and time",
         false,
         false,
         0,
         -1},
        {"BadSignal",
         {Payload(kHeld)},
         nullptr,
         200,
         Payload(kNext, "abc"),
         {"Connected!", "Disconnect!"},
         0,
         0,
         1,
         "'abc' is not a valid floating point value",
         true,
         false,
         0,
         -1},
    };
    return cases;
}

// Takes the fixture from one base and the table row from the other, so each row runs as its own
// test with a fresh directory and mirror.
class PollOutcome : public SessionTest, public ::testing::WithParamInterface<PollCase> {};

// Brings a session to the state the row asks for, sends one poll and compares all its effects.
// Each effect is checked on success and on failure alike, so a poll that does too much is caught
// as well as one that does too little.
TEST_P(PollOutcome, StatusIndexStreakFilesAndLedger) {
    const PollCase& c = GetParam();
    auto session = Make();
    session->SetMirrorLines(MirrorLines({mirror.Base(), mirror.Base(), mirror.Base()}));
    session->SetTerminalDirectory(terminalDir);
    // Each of these must be accepted, otherwise the row would test another starting state. For the
    // repeated-time row there are fifteen: the first and fourteen repeats, which still leave the
    // index at 0, so the next repeat is the fifteenth.
    for (const std::string& payload : c.before) {
        PollWith(*session, payload);
        ASSERT_EQ(session->StatusText(), "Connected!");
    }
    ASSERT_EQ(session->Mirrors().ServerIndex(), 0);
    // Remembered because a poll that is not shown must leave the view as it was, whether that is
    // an earlier time or the view of a session with no records yet.
    const std::string viewTime = session->View().time;
    if (c.arrange) {
        c.arrange(*this, *session);
    }
    SetReply(c.httpStatus, c.httpStatus == 200 ? test::SoapReply(c.payload) : c.payload);
    Poll(*session);

    EXPECT_EQ(statuses, c.statuses);
    // Compares the state left behind with the last recorded signal, so a status changed without a
    // signal would be noticed.
    EXPECT_EQ(session->StatusText(), c.statuses.back());
    EXPECT_EQ(session->Mirrors().ServerIndex(), c.serverIndex);
    EXPECT_EQ(session->ShownServerIndex(), c.shownIndex);
    EXPECT_EQ(session->FailureStreak(), c.failureStreak);

    const std::vector<std::string> log = LogLines();
    if (c.logStart == nullptr) {
        EXPECT_TRUE(log.empty()) << log.front();
    } else {
        ASSERT_EQ(log.size(), 1u);
        // The expected text has to stand at the very start of the entry. An empty start matches
        // any entry; rows use it where the message comes from the system and is not fixed.
        EXPECT_EQ(log[0].rfind(c.logStart, 0), 0u) << log[0];
        // Only a reply that arrived and failed in processing is quoted. A transport failure has no
        // reply, a fault reports its own text, and a failed ledger write has nothing to do with
        // the payload, so these expect the empty field.
        const std::string payload = c.httpStatus == 200 &&
                                            c.name != std::string("TransportFailure") &&
                                            c.name != std::string("LedgerWriteFailure")
                                        ? c.payload
                                        : "";
        // A payload is logged escaped and cut to its first 4 KiB.
        EXPECT_TRUE(log[0].ends_with(Suffix(CapLogPart(payload)))) << log[0];
    }

    // A missing file reads as empty and so counts as not exported, which also covers the rows
    // without a terminal or without its folder.
    const std::string file = ReadFile(terminalDir + "/experts/files/EURUSD");
    EXPECT_EQ(file.find(kNext) != std::string::npos, c.exported) << file;
    EXPECT_EQ(session->View().time, c.shown ? kNext : viewTime);
    if (c.shown) {
        EXPECT_EQ(session->Symbols(), (std::vector<std::string>{"EURUSD", "GBPUSD"}));
        EXPECT_EQ(session->View().trayHint, std::optional<std::string>("Orvanel--EURUSD"));
    }

    EXPECT_EQ(session->Positions().Count(0), c.ledger);
    const std::string ledger = ReadFile(Path("ord.bin"));
    if (c.ledgerOnDisk < 0) {
        EXPECT_TRUE(ledger.empty());
    } else {
        // The file has its full length even when one entry is used. The first byte is the low byte
        // of entry 0, enough to compare the small positive counts in this table.
        ASSERT_EQ(ledger.size(), 2400u);
        EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(ledger[0])), c.ledgerOnDisk);
    }
}

INSTANTIATE_TEST_SUITE_P(Session, PollOutcome, ::testing::ValuesIn(PollCases()),
                         [](const ::testing::TestParamInfo<PollCase>& info) {
                             // Supplies the row's name in place of a running number, so a failure
                             // or a test filter refers to the case itself.
                             return std::string(info.param.name);
                         });

// ---- The poll over several runs ----

TEST_F(SessionTest, SelectionResetsOnlyWhenTheSymbolsChange) {
    // Sends four replies with rising times and counts the change signals. A new selection must
    // survive a reply with the same symbols, and fall back to 0 when the list differs, even if its
    // length is the same.
    auto session = Make();
    session->SetMirrorLines(MirrorLines({mirror.Base()}));
    int changes = 0;
    QObject::connect(session.get(), &Session::symbolsChanged, [&] { ++changes; });
    PollWith(*session, Payload("2024.01.02 10:00:00"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(session->SelectedIndex(), 0);
    // Moves off the default first, since a selection of 0 could not show whether the next poll
    // kept it or reset it.
    session->SelectSymbol(1);
    PollWith(*session, Payload("2024.01.02 10:00:15"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(session->SelectedIndex(), 1);
    EXPECT_EQ(session->View().symbol, "GBPUSD");
    // Still two records, but the second is now USDJPY. Comparing counts instead of names would
    // miss this change and leave the selection on a different symbol.
    PollWith(*session, Record("EURUSD", "0", "2024.01.02 10:00:30") +
                           Record("USDJPY", "0", "2024.01.02 10:00:30"));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(session->SelectedIndex(), 0);
    PollWith(*session, Record("EURUSD", "0", "2024.01.02 10:00:45"));
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(session->Symbols(), std::vector<std::string>{"EURUSD"});
}

TEST_F(SessionTest, UnreachableMirrorIsLeftAfterFourFailuresAndAnAcceptResetsTheCount) {
    auto session = Make();
    // The address uses a port without a listener, so these polls fail quickly and count as
    // failures to reach the mirror.
    const std::string bad = "http://127.0.0.1:" + std::to_string(test::ClosedPort());
    session->SetMirrorLines(MirrorLines({bad}));
    for (int i = 0; i < 3; ++i) {
        Poll(*session);
    }
    // One short of the four that make the session leave a mirror. The accepted poll that follows
    // has to bring this back to 0.
    EXPECT_EQ(session->FailureStreak(), 3);
    session->SetMirrorLines(MirrorLines({mirror.Base()}));
    PollWith(*session, Payload(kHeld));
    EXPECT_EQ(session->FailureStreak(), 0);

    session->SetMirrorLines(MirrorLines({bad, mirror.Base()}));
    // Three more failures must stay at index 0. Had the earlier three still counted, the first of
    // these would be the fourth and would already move the index.
    for (int poll = 1; poll <= 3; ++poll) {
        Poll(*session);
        EXPECT_EQ(session->Mirrors().ServerIndex(), 0);
        EXPECT_EQ(session->ShownServerIndex(), 0);
    }
    Poll(*session);
    EXPECT_EQ(session->Mirrors().ServerIndex(), 1);
    EXPECT_EQ(session->ShownServerIndex(), 1);
    // Three failures before the accepted poll and four after it, one entry each; the accepted poll
    // adds none.
    EXPECT_EQ(LogLines().size(), 7u);
}

TEST_F(SessionTest, OverrideSetsTheIndexAndPolls) {
    auto session = Make();
    session->SetMirrorLines(MirrorLines({mirror.Base(), mirror.Base(), mirror.Base()}));
    PollWith(*session, Payload(kHeld));
    // Text that is no number throws before anything changes, so the index is still 0 and no poll
    // has gone out. The total of two calls at the end confirms this.
    EXPECT_THROW(session->OverrideServerIndex("abc"), Error);
    EXPECT_EQ(session->Mirrors().ServerIndex(), 0);

    // Taken before the override because that call starts the poll itself; the wait needs the count
    // from before it.
    const int before = finished;
    session->OverrideServerIndex("2");
    EXPECT_EQ(session->Mirrors().ServerIndex(), 2);
    EXPECT_EQ(session->ShownServerIndex(), 2);
    ASSERT_TRUE(test::WaitUntil([&] { return finished > before; }));
    // One call from the ordinary poll and one from the override.
    EXPECT_EQ(mirror.SoapCalls(), 2);
}

// ---- Alarms ----

TEST_F(SessionTest, ABadSignalLaterInAPassKeepsItsStepsAndStillRestoresTheWindow) {
    // The first record opens a step and the second has a signal that cannot be converted. The poll
    // as a whole fails, yet the step, its sound, the alarm line and the ledger on disk must
    // remain.
    auto session = Make();
    session->SetMirrorLines(MirrorLines({mirror.Base()}));
    session->SetSound(true);
    std::vector<std::pair<int, QDateTime>> steps;
    QObject::connect(session.get(), &Session::alarmStep,
                     [&](const AlarmStep& step, const QDateTime& when) {
                         steps.emplace_back(step.recordIndex, when);
                     });
    PollWith(*session, Record("EURUSD", "0.2", kHeld) + Record("GBPUSD", "abc", kHeld));

    EXPECT_EQ(session->StatusText(), "Disconnect!");
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(session->Positions().Count(0), 1);
    // One step for record 0, stamped with the session's clock and not with the market time from
    // the record.
    EXPECT_EQ(steps, (std::vector<std::pair<int, QDateTime>>{{0, kNow}}));
    EXPECT_EQ(sounds, std::vector<std::string>{Path("open.wav")});
    // No line break means a single alarm line, since lines in this text are separated and not
    // ended by LF.
    EXPECT_EQ(session->AlarmLog().count(u'\n'), 0);
    EXPECT_TRUE(session->AlarmLog().contains(QStringLiteral("EURUSD")));
    EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(ReadFile(Path("ord.bin"))[0])), 1);
    ASSERT_EQ(LogLines().size(), 1u);
    EXPECT_EQ(LogLines()[0].rfind("'abc' is not a valid floating point value", 0), 0u);
}

TEST_F(SessionTest, AFailingLedgerWriteIsShownOnceUntilAWriteSucceeds) {
    auto session = Make();
    session->SetMirrorLines(MirrorLines({mirror.Base()}));
    const QString ledger = QString::fromStdString(Path("ord.bin"));
    // A folder with the ledger's name makes writing that file fail without depending on
    // permissions, so it also works for root.
    ASSERT_TRUE(QDir().mkpath(ledger));
    int minute = 0;
    const auto step = [&](const char* signal) {
        // The minute goes up with each call, giving 10:00, 10:01 and so on. With an unchanged time
        // the reply would count as a repeat and its signal would never reach the ledger. One digit
        // is enough for the four calls.
        PollWith(*session, Payload("2026.12.15 10:0" + std::to_string(minute++) + ":00", signal));
        EXPECT_EQ(session->StatusText(), "Connected!");
    };
    step("0.2");
    step("0.4");
    // Both steps count although neither could be stored: the ledger in memory runs ahead of the
    // disk.
    EXPECT_EQ(session->Positions().Count(0), 2);
    // The error is shown once the pass that raised it has returned.
    EXPECT_TRUE(test::WaitUntil([&] { return !errors.isEmpty(); }));
    // Two failures give two log entries but one message to the user. The later expectations show
    // that a successful write arms the message again.
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(LogLines().size(), 2u);

    ASSERT_TRUE(QDir(ledger).removeRecursively());
    step("0.6");
    // The first write that succeeds stores 3, so it carries the whole ledger, including the two
    // steps whose writes failed.
    EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(ReadFile(Path("ord.bin"))[0])), 3);
    EXPECT_EQ(errors.size(), 1);

    // The ledger is an ordinary file by now and has to go before a folder can take its name. The
    // next failure is then the first after a success and is shown as the second message.
    ASSERT_TRUE(QFile::remove(ledger));
    ASSERT_TRUE(QDir().mkpath(ledger));
    step("0.8");
    EXPECT_TRUE(test::WaitUntil([&] { return errors.size() == 2; }));
}

// ---- Start-up, saving and shutdown ----

// Root reads a file whatever its mode, so a test about unreadable files runs itself again as an
// ordinary user (nobody) when it finds itself root; true when it did (the caller returns).
bool RerunAsOrdinaryUser() {
    // The child started below is no longer root, so it returns false here and runs the real test
    // body. This is also what stops the test from starting itself without end.
    if (::geteuid() != 0) {
        return false;
    }
    // Known only while a test is running, so this function has to be called from a test body. It
    // supplies the names for the filter that limits the child to the same test.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=%1.%2")
                     .arg(QString::fromLatin1(test->test_suite_name()),
                          QString::fromLatin1(test->name()))});
    EXPECT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The exit code is not enough: a filter that matches nothing also ends with 0. The summary
    // line proves that exactly one test ran and passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    // True even when the child failed. The expectations above have already marked this test as
    // failed, and running the body as root would prove nothing.
    return true;
}

// The one file in the test directory whose name starts with prefix; empty when there is not
// exactly one.
std::string OnlyFileStartingWith(const std::string& dir, const std::string& prefix) {
    // The rest of the name after the prefix is not fixed, hence the wildcard. Hidden and system
    // files are included so that a second copy could not escape the count.
    const QStringList names = QDir(QString::fromStdString(dir))
                                  .entryList({QString::fromStdString(prefix) + u'*'},
                                             QDir::Files | QDir::Hidden | QDir::System);
    return names.size() == 1 ? dir + names.front().toStdString() : std::string();
}

TEST_F(SessionTest, ALedgerAndAnAlarmLogThatCannotBeReadAreNeverWrittenOver) {
    // Permission bits do not stop root, so as root the files below would be read normally and
    // nothing of this behaviour would be tested.
    if (RerunAsOrdinaryUser()) {
        return;
    }
    ::umask(022);
    // +3 for the first symbol and -2 for the second.
    std::string ledger(2400, '\0');
    // Entries are 24 bytes apart and begin with a little-endian count. Bytes 24 to 27 hold FE FF
    // FF FF, which is 0xFFFFFFFE or -2 as a signed number, so a negative count has to survive as
    // well.
    ledger[0] = 3;
    ledger[24] = static_cast<char>(0xFE);
    ledger[25] = ledger[26] = ledger[27] = static_cast<char>(0xFF);
    const std::string log = "BUY EURUSD at 1.1 on 2026.12.14 09:00\r\n";
    ASSERT_TRUE(WriteFile(Path("ord.bin"), ledger));
    ASSERT_TRUE(WriteFile(Path("log.txt"), log));
    for (const char* name : {"ord.bin", "log.txt"}) {
        // Mode 0 refuses reading to the owner too, while the directory stays writable. The files
        // can therefore be renamed but not loaded.
        ASSERT_EQ(::chmod(Path(name).c_str(), 0), 0);
    }
    ASSERT_TRUE(WriteFile(Path("server.txt"), mirror.Base() + "\r\n"));
    SetReply(200, test::SoapReply(Payload(kHeld, "0.2")));
    auto session = Make();
    StartAndSettle(*session);

    // Problems found while loading are collected for the caller to fetch here instead of being
    // sent as a signal, which is why the recorded errors are still expected to be empty after the
    // shutdown.
    const QStringList startup = session->TakeStartupErrors();
    for (const char* name : {"ord.bin", "log.txt"}) {
        EXPECT_TRUE(startup.filter(QString::fromStdString(Path(name))).size() == 1 &&
                    startup.filter(QStringLiteral("is kept")).size() == 2)
            << startup.join(u'|').toStdString();
    }
    // The start-up poll stepped the ledger, which was written at once, beside the kept file.
    EXPECT_EQ(session->Positions().Count(0), 1);
    session->ShutDown();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();

    const std::string keptLedger = OnlyFileStartingWith(appDir, "ord.bin.unreadable-");
    const std::string keptLog = OnlyFileStartingWith(appDir, "log.txt.unreadable-");
    ASSERT_FALSE(keptLedger.empty());
    ASSERT_FALSE(keptLog.empty());
    for (const std::string& kept : {keptLedger, keptLog}) {
        // The kept copies still have mode 0, so they must be opened up before their bytes can be
        // compared.
        ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
    }
    EXPECT_EQ(ReadFile(keptLedger), ledger);
    EXPECT_EQ(ReadFile(keptLog), log);
    // The new files are the user's ordinary ones, readable at the next start.
    for (const char* name : {"ord.bin", "log.txt"}) {
        struct stat info {};
        ASSERT_EQ(::stat(Path(name).c_str(), &info), 0);
        // With a umask of 022 an ordinary new file, 0666 less 022, has mode 0644. Anything
        // narrower would mean that the mode of the file set aside or of a private temporary file
        // was carried over.
        EXPECT_EQ(info.st_mode & 0777, 0644u) << name;
    }
    EXPECT_EQ(static_cast<int>(ReadFile(Path("ord.bin"))[0]), 1);
    EXPECT_NE(ReadFile(Path("log.txt")).find("EURUSD"), std::string::npos);
}

TEST_F(SessionTest, AStoredLampIndexOutsideItsListReadsAsTheDefaultAndIsSavedSo) {
    // Each row gives the stored text and what both the running settings and the saved file must
    // then hold.
    struct Case {
        const char* stored;
        int open;
        int close;
    };
    // The rows sit on the edges: 8 is the last index for opening and 9 the last for closing, so 9
    // and 10 fall back to 4 and 1. In the last row only the first value is out of range, and the
    // second keeps its 3.
    const Case cases[] = {
        {"OpenS=9\r\nCloseS=10\r\n", 4, 1},     {"OpenS=-1\r\nCloseS=-1\r\n", 4, 1},
        {"OpenS=0\r\nCloseS=0\r\n", 0, 0},      {"OpenS=8\r\nCloseS=9\r\n", 8, 9},
        {"OpenS=100000\r\nCloseS=3\r\n", 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(WriteFile(Path("orvanel.INI"), std::string("[Form]\r\n") + c.stored));
        auto session = Make();
        session->Start();
        EXPECT_EQ(session->Settings().openLamps, c.open);
        EXPECT_EQ(session->Settings().closeLamps, c.close);
        session->ShutDown();
        // Read from disk again after the shutdown, to show that the corrected value was stored and
        // the bad one is not met at the next start.
        const orvanel::Settings saved = LoadSettings(Path("orvanel.INI"));
        EXPECT_EQ(saved.openLamps, c.open);
        EXPECT_EQ(saved.closeLamps, c.close);
    }
}

TEST_F(SessionTest, StopRequestFailuresGoToTheErrorLogNotTheUser) {
    auto session = Make();
    // This signal carries the failures when nobody is there to answer a message. The fixture
    // records the ordinary error signal separately, so the test can tell which way a failure went.
    QStringList unattended;
    QObject::connect(session.get(), &Session::unattendedErrors,
                     [&](const QStringList& messages) { unattended << messages; });
    session->SetMirrorLines(MirrorLines({mirror.Base()}));
    PollWith(*session, Payload(kHeld));
    // Each of the four files has a folder in its place, which no rename replaces.
    for (const char* name : {"ord.bin", "log.txt", "server.txt", "orvanel.INI"}) {
        // The folder is given a child on purpose: an empty directory can be replaced in some
        // cases, one with content cannot. This makes the failure certain for all four files.
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Path(name) + "/in-the-way")));
    }
    session->SaveFiles(StopCause::Request);
    session->ShutDown(StopCause::Request);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
    // Four files fail in the save and the same four again in the shutdown, which gives 8 messages
    // and as many log entries. A failed save therefore does not keep the shutdown from trying
    // again.
    EXPECT_EQ(unattended.size(), 8) << unattended.join(u'|').toStdString();
    EXPECT_EQ(LogLines().size(), 8u);
}

TEST_F(SessionTest, AFullErrorLogThatCannotBeRotatedKeepsEveryLineAndSaysSoOnce) {
    auto session = Make();
    QStringList notices;
    QObject::connect(session.get(), &Session::noticeOccurred,
                     [&](const QString& text) { notices << text; });
    session->SetMirrorLines(MirrorLines({mirror.Base()}));
    // The log already holds as many bytes as its limit allows, so the next entry is the one that
    // calls for a rotation.
    const std::string full(kErrorLogLimit, 'x');
    ASSERT_TRUE(WriteFile(Path("error_log.txt"), full));
    // Stands where the old log would be moved, and being a folder with content it cannot be
    // replaced. The session then has to choose between losing entries and exceeding the limit.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Path("error_log.1.txt") + "/in-the-way")));
    SetReply(500, kFault);
    Poll(*session);
    Poll(*session);
    // Told after the poll, never inside it.
    ASSERT_TRUE(test::WaitUntil([&] { return !notices.isEmpty(); }));
    // Delivers whatever is still queued, so that a second notice from the second poll would be
    // counted below instead of arriving too late.
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.size(), 1) << notices.join(u'|').toStdString();
    EXPECT_TRUE(notices.value(0).contains(QString::fromStdString(Path("error_log.1.txt"))));
    const std::string log = ReadFile(Path("error_log.txt"));
    ASSERT_GT(log.size(), full.size());
    // The old content must still be there byte for byte, followed by the two new entries; neither
    // truncation nor a fresh file would pass.
    EXPECT_EQ(log.substr(0, full.size()), full);
    const std::string tail = log.substr(full.size());
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 2) << tail;
    EXPECT_NE(tail.find("Client unknown"), std::string::npos) << tail;
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(SessionTest, TheOverrideCancelsASlowPollAndReachesTheTypedMirrorAtOnce) {
    // The first mirror holds its answer until the test lets it go.
    test::MirrorServer slow;
    std::mutex gate;
    std::condition_variable released;
    bool open = false;
    std::atomic<int> slowCalls{0};
    // Blocks the slow mirror's answer until open is set. The waiting condition is tested under the
    // lock, so a release that comes first is not lost and the handler returns at once.
    slow.SetSoapHandler([&](const std::string&) {
        ++slowCalls;
        std::unique_lock lock(gate);
        released.wait(lock, [&] { return open; });
        return test::MirrorReply{500, kFault};
    });
    const auto release = [&] {
        {
            // The flag changes under the same lock the handler waits with. Otherwise the change
            // could fall between its test and its wait, and the handler would sleep through the
            // notification.
            std::lock_guard lock(gate);
            open = true;
        }
        released.notify_all();
    };
    SetReply(200, test::SoapReply(Payload(kHeld, "0.2")));
    auto session = Make();
    session->SetMirrorLines(MirrorLines({slow.Base(), mirror.Base()}));
    ASSERT_TRUE(session->Poll());
    // The request must have reached the slow mirror before the override, otherwise the test would
    // cancel a poll that had not yet gone out.
    ASSERT_TRUE(test::WaitUntil([&] { return slowCalls.load() == 1; }));

    session->OverrideServerIndex("1");
    const bool reached = test::WaitUntil([&] { return finished == 1; });
    // Released before the assertion, because a failed assertion leaves the test at once and the
    // handler would then wait for a flag nobody sets any more.
    release();
    ASSERT_TRUE(reached);
    // Reached while the first mirror was still holding its answer. The finished count of 1 also
    // shows that the cancelled poll did not report an end of its own.
    EXPECT_EQ(mirror.SoapCalls(), 1);
    EXPECT_EQ(session->StatusText(), "Connected!");
    EXPECT_EQ(session->Symbols(), (std::vector<std::string>{"EURUSD", "GBPUSD"}));
    EXPECT_EQ(session->Mirrors().ServerIndex(), 1);
}

// Waits without letting this thread's event loop run, as a start-up that is still building its
// window does.
bool WaitWithoutEvents(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(SessionTest, TheFirstPollGoesOutAsTheMirrorListArrivesAndItsReplyIsTakenOnce) {
    // server.txt names this mirror; its list names another, where the first poll must go.
    test::MirrorServer listed;
    listed.SetSoapHandler([](const std::string&) {
        return test::MirrorReply{200, test::SoapReply(Payload(kHeld))};
    });
    mirror.SetGet("/webservice/server.txt", {200, listed.Base() + "\r\n", "text/plain"});
    ASSERT_TRUE(WriteFile(Path("server.txt"), mirror.Base() + "\r\n"));
    auto session = Make();
    session->Start();
    // Nothing has run on this thread since: the list is not taken yet, the poll is out already.
    ASSERT_TRUE(WaitWithoutEvents([&] { return listed.SoapCalls() == 1; }));
    EXPECT_FALSE(session->PollingStarted());
    EXPECT_EQ(session->Mirrors().CurrentLine(), mirror.Base());

    ASSERT_TRUE(test::WaitUntil([&] { return finished == 1; }));
    EXPECT_EQ(session->StatusText(), "Connected!");
    EXPECT_EQ(session->Symbols(), (std::vector<std::string>{"EURUSD", "GBPUSD"}));
    EXPECT_EQ(session->Mirrors().CurrentLine(), listed.Base());
    // Still one call after the poll has finished: its result came from the early request and was
    // not asked for again. The stored mirror supplied the list but received no poll.
    EXPECT_EQ(listed.SoapCalls(), 1);
    EXPECT_EQ(mirror.SoapCalls(), 0);
    // The next poll calls again.
    Poll(*session);
    EXPECT_EQ(listed.SoapCalls(), 2);
}

TEST_F(SessionTest, AnswersAlreadyInAreTakenBeforeTheEventLoopRuns) {
    SetReply(200, test::SoapReply(Payload(kHeld, "0.2")));
    ASSERT_TRUE(WriteFile(Path("server.txt"), mirror.Base() + "\r\n"));
    auto session = Make();
    session->Start();
    // The comma operator calls the taking function on each try and then tests the count. Since no
    // events run here, that call is what makes the finished count rise.
    ASSERT_TRUE(WaitWithoutEvents([&] { return session->TakeArrivedAnswers(), finished == 1; }));
    EXPECT_EQ(session->StatusText(), "Connected!");
    EXPECT_EQ(session->Symbols(), (std::vector<std::string>{"EURUSD", "GBPUSD"}));
    EXPECT_EQ(mirror.SoapCalls(), 1);
}

TEST_F(SessionTest, AnEarlyReplyIsTakenOnlyByThePollThatWouldHaveAskedForIt) {
    // The list puts at index 0 a mirror that answers with another symbol; before the window
    // takes the list, the user sends a poll to index 0 of the list as it still stands.
    test::MirrorServer listed;
    listed.SetSoapHandler([](const std::string&) {
        return test::MirrorReply{200, test::SoapReply(Record("USDJPY", "0", kHeld))};
    });
    mirror.SetGet("/webservice/server.txt", {200, listed.Base() + "\r\n", "text/plain"});
    SetReply(200, test::SoapReply(Payload(kHeld)));
    ASSERT_TRUE(WriteFile(Path("server.txt"), mirror.Base() + "\r\n"));
    auto session = Make();
    session->Start();
    ASSERT_TRUE(WaitWithoutEvents([&] { return listed.SoapCalls() == 1; }));
    // Index 0 means the stored mirror now and the listed one a moment later. An early reply
    // matched by index alone would be taken for this poll and show USDJPY; it has to be matched by
    // where it was sent.
    session->OverrideServerIndex("0");

    ASSERT_TRUE(test::WaitUntil([&] { return finished == 1 && session->PollingStarted(); }));
    // The user's poll asked the stored mirror itself, and its symbols are the ones shown.
    EXPECT_EQ(mirror.SoapCalls(), 1);
    EXPECT_EQ(session->Symbols(), (std::vector<std::string>{"EURUSD", "GBPUSD"}));
    // The next poll goes where the early one went, and calls again rather than taking a reply
    // that waited through the user's poll.
    Poll(*session);
    // One early call and one made by this poll, so the waiting early reply was thrown away and not
    // used late.
    EXPECT_EQ(listed.SoapCalls(), 2);
    EXPECT_EQ(session->Symbols(), (std::vector<std::string>{"USDJPY"}));
    EXPECT_EQ(finished, 2);
}

TEST_F(SessionTest, StartUpLoadsTheStateAndShutdownWritesItBack) {
    // The language file names the two help files and the word that begins a buy line in the alarm
    // log. Its effects are checked below through the help texts and the "BUY EURUSD" line.
    ASSERT_TRUE(WriteFile(Path("ENU.txt"), "help=help.txt\r\nea_help=ea.txt\r\nptb=BUY \r\n"));
    ASSERT_TRUE(WriteFile(Path("help.txt"), "Help 1\r\nHelp 2\r\n"));
    ASSERT_TRUE(WriteFile(Path("ea.txt"), "Expert\r\n"));
    ASSERT_TRUE(WriteFile(Path("log.txt"), "old line\r\n"));
    ASSERT_TRUE(WriteFile(Path("server.txt"), mirror.Base() + "\r\n"));
    ASSERT_TRUE(
        WriteFile(Path("orvanel.INI"),
                  "[Form]\r\nsound=1\r\nOpenS=3\r\nMaxS=40\r\nmt4-path=" + terminalDir + "\r\n"));
    SetReply(200, test::SoapReply(Payload(kHeld, "0.2")));
    auto session = Make();
    StartAndSettle(*session);

    EXPECT_TRUE(session->TakeStartupErrors().isEmpty());
    EXPECT_EQ(session->Language().CurrentLanguageIndex(), 1);
    // Files with CR LF come in with plain LF and without the final break; saving turns this round
    // again.
    EXPECT_EQ(session->HelpText(), QStringLiteral("Help 1\nHelp 2"));
    EXPECT_EQ(session->ExpertHelpText(), QStringLiteral("Expert"));
    EXPECT_EQ(session->Settings().openLamps, 3);
    // MaxS=40 gives 0.05 for one lamp, and OpenS=3 makes the opening threshold 3 times that, 0.15.
    // The start-up signal of 0.2 lies above it.
    EXPECT_EQ(session->PerLamp().text, "0.05");
    // The stored server.txt has a single line, so a count of 3 shows that the downloaded list has
    // replaced it.
    EXPECT_EQ(session->Mirrors().Count(), 3);
    EXPECT_TRUE(session->PollTimer()->isActive());
    // x = 0.15: 0.2 opens one long step.
    EXPECT_EQ(session->Positions().Count(0), 1);
    EXPECT_TRUE(session->AlarmLog().startsWith(QStringLiteral("old line\nBUY EURUSD")));
    EXPECT_EQ(sounds.size(), 1u);
    const std::string files = terminalDir + "/experts/files/";
    EXPECT_FALSE(ReadFile(files + "EURUSD").empty());

    // A save request writes the four files and leaves everything running.
    session->SetAlarmLog(QStringLiteral("first\nsecond"));
    session->SaveFiles();
    EXPECT_EQ(ReadFile(Path("log.txt")), "first\r\nsecond\r\n");
    // The downloaded list is what gets saved, so the next start knows all its mirrors before it
    // has fetched anything.
    EXPECT_EQ(ReadFile(Path("server.txt")), MirrorText());
    EXPECT_EQ(ReadFile(Path("ord.bin")).size(), 2400u);
    EXPECT_EQ(LoadSettings(Path("orvanel.INI")).openLamps, 3);
    EXPECT_TRUE(session->PollTimer()->isActive());
    EXPECT_FALSE(ReadFile(files + "EURUSD").empty());
    PollWith(*session, Payload(kNext, "0.2"));
    EXPECT_EQ(session->StatusText(), "Connected!");
    // The start-up poll and the one just made; saving did not cause a request.
    EXPECT_EQ(mirror.SoapCalls(), 2);

    session->SetAlarmLog(QStringLiteral("last"));
    session->ShutDown();
    EXPECT_FALSE(session->PollTimer()->isActive());
    // After the shutdown a poll is refused outright and no request goes out.
    EXPECT_FALSE(session->Poll());
    EXPECT_EQ(ReadFile(Path("log.txt")), "last\r\n");
    // Files the session wrote are removed at the end, so the terminal does not go on reading
    // signals that are no longer updated.
    EXPECT_TRUE(QDir(QString::fromStdString(files)).isEmpty());
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
    // Once only.
    session->SetAlarmLog(QStringLiteral("changed"));
    // Neither call may write again: the log still holds "last" although the text in memory has
    // changed since.
    session->ShutDown();
    session->SaveFiles();
    EXPECT_EQ(ReadFile(Path("log.txt")), "last\r\n");
}

TEST_F(SessionTest, ATerminalPathWithALineBreakCostsOnlyItsOwnKey) {
    ASSERT_TRUE(WriteFile(Path("orvanel.INI"), "[Form]\r\nmt4-path=/opt/mt4\r\n"));
    auto session = Make();
    session->SetSound(true);
    session->SetOpenLamps(6);
    // Written as it is, this value would end its line and open a second [Form] section in the
    // settings file, and the settings after it could be read wrongly at the next start.
    session->SetTerminalDirectory("/opt/mt4\n[Form]");
    session->ShutDown();

    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("terminal directory")))
        << errors[0].toStdString();
    const Settings saved = LoadSettings(Path("orvanel.INI"));
    // The refused path leaves the stored one in place, while the other settings and the remaining
    // files of the same shutdown are saved normally.
    EXPECT_EQ(saved.terminals.front().path, "/opt/mt4");
    EXPECT_TRUE(saved.sound);
    EXPECT_EQ(saved.openLamps, 6);
    EXPECT_EQ(ReadFile(Path("ord.bin")).size(), 2400u);
}

// ---- Several terminals ----

// A legacy terminal directory below the test's directory; without its files folder nothing can be
// written into it.
std::string LegacyTerminal(const std::string& dir, bool writable) {
    QDir().mkpath(QString::fromStdString(dir + (writable ? "/experts/files" : "/experts")));
    return dir;
}

TEST_F(SessionTest, AFailingTerminalCostsOneLogLineAndNeverHoldsBackTheOthers) {
    struct Case {
        const char* name;
        bool firstWritable;
        bool secondWritable;
    };
    for (const Case& c : {Case{"first fails", false, true}, Case{"both fail", false, false},
                          Case{"both written", true, true}}) {
        SCOPED_TRACE(c.name);
        // The rounds share one application directory, so the log is removed to let each round
        // count its own entries.
        QFile::remove(QString::fromStdString(Path("error_log.txt")));
        const std::string first = LegacyTerminal(Path(c.name) + "/first", true);
        const std::string second = LegacyTerminal(Path(c.name) + "/second", true);
        auto session = Make();
        session->SetMirrorLines(MirrorLines({mirror.Base()}));
        session->SetTerminalDirectory(first);
        ASSERT_NE(session->AddTerminal(second).outcome, InstallOutcome::NotMt4Dir);
        // The second terminal gets the suffix m. Its file is EURUSDm where the first has EURUSD,
        // so a log line or file with the wrong rules can be recognised.
        ASSERT_EQ(session->SetTerminalRules(1, {"", "m", ""}), "");
        PollWith(*session, Payload(kHeld));
        ASSERT_EQ(session->StatusText(), "Connected!");
        for (const auto& [dir, writable] :
             {std::pair{first, c.firstWritable}, std::pair{second, c.secondWritable}}) {
            if (!writable) {
                // Done after a good poll, so the session has already written to both terminals and
                // now finds one or both folders gone.
                QDir(QString::fromStdString(dir + "/experts/files")).removeRecursively();
            }
        }

        PollWith(*session, Payload(kNext, "0.2"));

        const bool failed = !c.firstWritable || !c.secondWritable;
        const std::vector<std::string> endings =
            failed ? std::vector<std::string>{"Connected!", "Disconnect!"}
                   : std::vector<std::string>{"Connected!"};
        EXPECT_EQ(statuses, endings);
        // One poll counts as one failure even when both terminals fail; two would bring a change
        // of mirror nearer although the mirror did nothing wrong.
        EXPECT_EQ(session->FailureStreak(), failed ? 1 : 0);
        // The export comes before the display, which keeps the last good poll.
        EXPECT_EQ(session->View().time, failed ? kHeld : kNext);
        // The log order follows the terminal list. With both failing, two entries are expected,
        // each naming its terminal and the first file that could not be created, not one entry per
        // symbol.
        std::vector<std::string> expected;
        if (!c.firstWritable) {
            expected.push_back("Terminal " + first + ": Cannot create file " + first +
                               "/experts/files/EURUSD");
        }
        if (!c.secondWritable) {
            expected.push_back("Terminal " + second + ": Cannot create file " + second +
                               "/experts/files/EURUSDm");
        }
        const std::vector<std::string> log = LogLines();
        ASSERT_EQ(log.size(), expected.size());
        for (size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(log[i].rfind(expected[i], 0), 0u) << log[i];
        }
        // Broker names go to the file name only; the content is the record as received.
        EXPECT_EQ(ReadFile(second + "/experts/files/EURUSDm").find(kNext) != std::string::npos,
                  c.secondWritable);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(second + "/experts/files/EURUSD")));
        EXPECT_EQ(ReadFile(first + "/experts/files/EURUSD").find(kNext) != std::string::npos,
                  c.firstWritable);
    }
}

TEST_F(SessionTest, TheTerminalListRoundTripsThroughTheSettingsFile) {
    const std::string a = LegacyTerminal(Path("a"), true);
    const std::string b = LegacyTerminal(Path("b"), true);
    const std::string c = LegacyTerminal(Path("c"), true);
    ASSERT_TRUE(WriteFile(Path("server.txt"), mirror.Base() + "\r\n"));
    // A gap in the numbers, a section without a path and one of another program.
    ASSERT_TRUE(WriteFile(Path("orvanel.INI"), "[Form]\r\nsound=1\r\nmt4-path=" + a +
                                                   "\r\n[Terminal0]\r\nsuffix=m\r\n"
                                                   "[Terminal2]\r\npath=" +
                                                   b +
                                                   "\r\nmap=EURUSD=EURUSD.pro\r\n"
                                                   "[Terminal5]\r\nprefix=x\r\n"
                                                   "[Other]\r\nkey=kept\r\n"));
    SetReply(200, test::SoapReply(Payload(kHeld)));
    auto session = Make();
    StartAndSettle(*session);

    // Section 0 adds its suffix to the terminal given by mt4-path, section 2 becomes the second
    // row despite the gap, and section 5 is dropped because it has no path.
    EXPECT_EQ(session->Terminals(),
              (std::vector<TerminalEntry>{{a, "", "m", ""}, {b, "", "", "EURUSD=EURUSD.pro"}}));
    EXPECT_EQ(session->TerminalDirectory(), a);
    EXPECT_FALSE(ReadFile(a + "/experts/files/EURUSDm").empty());
    EXPECT_FALSE(ReadFile(b + "/experts/files/EURUSD.pro").empty());
    // The map has an entry for EURUSD alone; a symbol without one keeps its own name.
    EXPECT_FALSE(ReadFile(b + "/experts/files/GBPUSD").empty());

    // Wrong rules are refused with the reason and change nothing.
    for (const SymbolNameRules& wrong :
         {SymbolNameRules{".x", "", ""}, SymbolNameRules{"", "a/b", ""},
          SymbolNameRules{"", "", "EURUSD"}, SymbolNameRules{"", "", "EURUSD=../x"}}) {
        EXPECT_NE(session->SetTerminalRules(1, wrong), "")
            << wrong.prefix << wrong.suffix << wrong.map;
    }
    EXPECT_EQ(session->Terminals()[1].map, "EURUSD=EURUSD.pro");
    // New names take the files under the old ones away; the next poll writes the new ones.
    EXPECT_EQ(session->SetTerminalRules(0, {}), "");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(a + "/experts/files/EURUSDm")));
    // A removed terminal keeps no files an expert advisor could still trade on.
    EXPECT_EQ(session->AddTerminal(c).outcome, InstallOutcome::AcceptedWithoutExpert);
    // Adding selects the new row, which is index 2. Removing row 1 moves it up, so the selection
    // has to become 1 to stay on the same terminal.
    EXPECT_EQ(session->SelectedTerminal(), 2);
    session->RemoveTerminal(1);
    EXPECT_TRUE(QDir(QString::fromStdString(b + "/experts/files")).isEmpty());
    EXPECT_EQ(session->SelectedTerminal(), 1);
    // A directory nothing of a terminal is in is refused and leaves the list as it was.
    EXPECT_EQ(session->AddTerminal(Path("nothing")).outcome, InstallOutcome::NotMt4Dir);
    // A path that could not be read back costs only its own row.
    const std::string broken = LegacyTerminal(Path("new\nline"), true);
    EXPECT_EQ(session->AddTerminal(broken).outcome, InstallOutcome::AcceptedWithoutExpert);
    PollWith(*session, Payload(kNext));
    EXPECT_FALSE(ReadFile(c + "/experts/files/EURUSD").empty());
    session->ShutDown();

    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("line break"))) << errors[0].toStdString();
    for (const std::string& dir : {a, c, broken}) {
        EXPECT_TRUE(QDir(QString::fromStdString(dir + "/experts/files")).isEmpty()) << dir;
    }
    // The row whose path holds a line break is left out, and the other two are stored without a
    // gap. It worked during the run all the same: its files were cleaned up like those of the
    // others.
    EXPECT_EQ(LoadSettings(Path("orvanel.INI")).terminals,
              (std::vector<TerminalEntry>{{a, "", "", ""}, {c, "", "", ""}}));
    const std::string ini = ReadFile(Path("orvanel.INI"));
    EXPECT_NE(ini.find("[Other]\r\nkey=kept"), std::string::npos) << ini;
    // With its rules cleared the first terminal needs no section of its own; mt4-path says all
    // there is. A section left behind would bring the suffix m back at the next start.
    EXPECT_EQ(ini.find("Terminal0"), std::string::npos) << ini;
    EXPECT_TRUE(LoadSettings(Path("orvanel.INI")).sound);
}

// ---- A broken or hostile mirror ----

// A SOAP reply whose result is given as XML text (character references and all).
std::string RawSoapReply(const std::string& resultXml) {
    return "<?xml version=\"1.0\"?>\r\n<SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
           "<ns1:SignalResponse xmlns:ns1=\"urn:HelloWorld\"><return>" +
           resultXml + "</return></ns1:SignalResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// One record for each symbol, in the given order, all with signal 0 and the same time, so the
// records step no ledger and the files are the only effect.
std::string Records(const std::vector<std::string>& symbols, const std::string& time) {
    std::string payload;
    for (const std::string& symbol : symbols) {
        payload += Record(symbol, "0", time);
    }
    return payload;
}

// Names come back sorted by name, the default of QDir, so the comparisons list them alphabetically
// and not in the order of the reply. Hidden files are not included.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const QString& name : QDir(QString::fromStdString(dir)).entryList(QDir::Files)) {
        names.push_back(name.toStdString());
    }
    return names;
}

TEST_F(SessionTest, AFutureOrUnreadableFirstTimeIsNeverHeldAndGoodRepliesFollow) {
    for (const std::string bad : {"2099.01.01 00:00:00", "garbage"}) {
        SCOPED_TRACE(bad);
        QFile::remove(QString::fromStdString(Path("error_log.txt")));
        auto session = Make();
        session->SetMirrorLines(MirrorLines({mirror.Base()}));
        session->SetTerminalDirectory(terminalDir);
        PollWith(*session, Payload(bad));
        EXPECT_EQ(session->StatusText(), "Disconnect!");
        // Nothing may be held from the refused reply. If the year 2099 were held as the last time,
        // every good reply after it would look older and be turned away.
        EXPECT_TRUE(session->Records().empty());
        EXPECT_EQ(LogLines().size(), 1u);
        // Each good reply after it is taken, however many polls follow.
        for (const std::string& time : {kHeld, kNext, std::string("2026.12.15 10:02:00")}) {
            PollWith(*session, Payload(time));
            EXPECT_EQ(session->StatusText(), "Connected!") << time;
            EXPECT_EQ(session->View().time, time);
            EXPECT_NE(ReadFile(terminalDir + "/experts/files/EURUSD").find(time),
                      std::string::npos);
        }
        // Neither the refusal nor the three good polls moved the mirror index, and the log still
        // has the single entry of the refusal.
        EXPECT_EQ(session->Mirrors().ServerIndex(), 0);
        EXPECT_EQ(LogLines().size(), 1u);
        // A future reply while good records are held is refused and leaves them held.
        PollWith(*session, Payload("2099.01.01 00:00:00"));
        EXPECT_EQ(session->StatusText(), "Disconnect!");
        PollWith(*session, Payload("2026.12.15 10:03:00"));
        EXPECT_EQ(session->StatusText(), "Connected!");
        EXPECT_EQ(session->View().time, "2026.12.15 10:03:00");
    }
}

TEST_F(SessionTest, AThousandRecordsAreTakenAndOneMoreIsRefusedWithNothingWritten) {
    auto session = Make();
    session->SetMirrorLines(MirrorLines({mirror.Base()}));
    session->SetTerminalDirectory(terminalDir);
    std::vector<std::string> symbols;
    for (int i = 0; i < 1000; ++i) {
        // Starting at 10000 keeps all names at the same length, so the 1,000 symbols and their
        // files are distinct and in order.
        symbols.push_back("S" + std::to_string(10000 + i));
    }
    PollWith(*session, Records(symbols, kHeld));
    EXPECT_EQ(session->StatusText(), "Connected!");
    EXPECT_EQ(session->Symbols().size(), 1000u);
    EXPECT_EQ(FilesIn(terminalDir + "/experts/files").size(), 1000u);

    std::vector<std::string> more;
    for (int i = 0; i < 1001; ++i) {
        // Another first letter, so that a single file written from the refused reply would be new
        // and could not hide among the files already there.
        more.push_back("T" + std::to_string(10000 + i));
    }
    PollWith(*session, Records(more, kNext));
    EXPECT_EQ(session->StatusText(), "Disconnect!");
    // The refused reply leaves the display and the files of the earlier one alone: none is added
    // and none removed as no longer listed.
    EXPECT_EQ(session->Symbols(), symbols);
    EXPECT_EQ(FilesIn(terminalDir + "/experts/files").size(), 1000u);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(terminalDir + "/experts/files/T10000")));
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("Reply holds more than 1,000 records, ", 0), 0u);
}

TEST_F(SessionTest, AWideXmlReplyIsReadWithoutATreeOfIt) {
    auto session = Make();
    session->SetMirrorLines(MirrorLines({mirror.Base()}));
    // About 8 MB of empty elements before the result, under the body limit.
    std::string wide;
    // Four bytes at a time up to 8,000,000 gives 2,000,000 elements. Building an object for each
    // would cost many times the size of the text; the result comes only after all of them.
    while (wide.size() < 8000000) {
        wide += "<a/>";
    }
    const std::string payload = Payload(kHeld);
    SetReply(200,
             "<?xml version=\"1.0\"?>\r\n<SOAP-ENV:Envelope "
             "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
             "<ns1:SignalResponse xmlns:ns1=\"urn:HelloWorld\">" +
                 wide + "<return>" + payload +
                 "</return></ns1:SignalResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>");
    Poll(*session);
    EXPECT_EQ(session->StatusText(), "Connected!");
    EXPECT_EQ(session->Records().size(), 2u);
    // Without a result among them it is one failed poll with a short quote in the log.
    SetReply(200,
             "<?xml version=\"1.0\"?>\r\n<SOAP-ENV:Envelope "
             "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
             "<R>" +
                 wide + "</R></SOAP-ENV:Body></SOAP-ENV:Envelope>");
    Poll(*session);
    EXPECT_EQ(session->StatusText(), "Disconnect!");
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 1u);
    // The failing body is about 8 MB, so an entry below 10,000 bytes shows that the quote was cut
    // before it was logged.
    EXPECT_LT(log[0].size(), 10000u);
}

TEST_F(SessionTest, AReplyWithADtdEndsThePollAndNothingOfItIsTaken) {
    auto session = Make();
    session->SetMirrorLines(MirrorLines({mirror.Base()}));
    PollWith(*session, Payload(kHeld));
    ASSERT_EQ(session->StatusText(), "Connected!");
    // 64 KiB whose entity, once expanded, would be 64 million characters of result.
    std::string uses;
    // 16,000 uses of three bytes are 48,000 bytes, and each stands for 4,000 characters: 16,000
    // times 4,000 is the 64 million mentioned above.
    for (int i = 0; i < 16000; ++i) {
        uses += "&e;";
    }
    // The @ marks the place inside the result where the entity uses are put once the envelope is
    // built. It does not occur elsewhere in the payload.
    std::string xml = test::SoapReply(Payload(kNext, "0.5") + "@");
    xml.replace(xml.find('@'), 1, uses);
    xml.insert(xml.find("\r\n") + 2,
               "<!DOCTYPE SOAP-ENV:Envelope [<!ENTITY e \"" + std::string(4000, 'x') + "\">]>");
    SetReply(200, xml);
    Poll(*session);
    // No "Connected!" comes first, unlike a reply with a bad time: the document is refused while
    // it is read, before any result exists.
    EXPECT_EQ(statuses, std::vector<std::string>{"Disconnect!"});
    ASSERT_EQ(session->Records().size(), 2u);
    EXPECT_EQ(ExtractField(session->Records().front(), "Time"), kHeld);
    EXPECT_EQ(ExtractField(session->Records().front(), "Signal"), "0");
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("a DTD is not allowed\r\nLine: 2\r\n", 0), 0u) << log[0];
}

TEST_F(SessionTest, ASymbolThatLeavesTheReplyLosesItsFileInEveryTerminalAtThatPoll) {
    const std::string first = LegacyTerminal(Path("first"), true);
    const std::string second = LegacyTerminal(Path("second"), true);
    auto session = Make();
    session->SetMirrorLines(MirrorLines({mirror.Base()}));
    session->SetTerminalDirectory(first);
    ASSERT_NE(session->AddTerminal(second).outcome, InstallOutcome::NotMt4Dir);
    ASSERT_EQ(session->SetTerminalRules(1, {"", "m", ""}), "");
    // A file of the same kind the client did not write.
    ASSERT_TRUE(WriteFile(first + "/experts/files/USDJPY", "(Symbol=USDJPY)"));

    PollWith(*session, Records({"EURUSD", "GBPUSD"}, kHeld));
    EXPECT_EQ(FilesIn(first + "/experts/files"),
              (std::vector<std::string>{"EURUSD", "GBPUSD", "USDJPY"}));
    EXPECT_EQ(FilesIn(second + "/experts/files"), (std::vector<std::string>{"EURUSDm", "GBPUSDm"}));

    // GBPUSD is gone and AUDUSD is new. The second terminal loses GBPUSDm, the name it was written
    // under, so the rules of that terminal count for deletion too.
    PollWith(*session, Records({"EURUSD", "AUDUSD"}, kNext));
    EXPECT_EQ(FilesIn(first + "/experts/files"),
              (std::vector<std::string>{"AUDUSD", "EURUSD", "USDJPY"}));
    EXPECT_EQ(FilesIn(second + "/experts/files"), (std::vector<std::string>{"AUDUSDm", "EURUSDm"}));

    session->ShutDown();
    EXPECT_EQ(FilesIn(first + "/experts/files"), (std::vector<std::string>{"USDJPY"}));
    EXPECT_TRUE(FilesIn(second + "/experts/files").empty());
    // Once all its files are deleted the list of written files goes as well, leaving nothing for
    // the next start to clean up.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Path(kWrittenSignalFilesName))));
}

TEST_F(SessionTest, FilesLeftByARunThatDidNotEndAreDeletedAtTheNextStart) {
    ASSERT_TRUE(WriteFile(Path("server.txt"), mirror.Base() + "\r\n"));
    ASSERT_TRUE(WriteFile(Path("orvanel.INI"), "[Form]\r\nmt4-path=" + terminalDir + "\r\n"));
    const std::string files = terminalDir + "/experts/files";
    ASSERT_TRUE(WriteFile(files + "/USDJPY", "not ours"));
    SetReply(200, test::SoapReply(Records({"EURUSD", "GBPUSD"}, kHeld)));
    {
        auto killed = Make();
        // The reply has been exported by the time this returns, so the files and the list that the
        // next session depends on exist before the first one goes away.
        StartAndSettle(*killed);
        ASSERT_EQ(FilesIn(files), (std::vector<std::string>{"EURUSD", "GBPUSD", "USDJPY"}));
        // Gone without its shutdown, as a killed process is: the files and their list stay.
    }
    ASSERT_EQ(FilesIn(files), (std::vector<std::string>{"EURUSD", "GBPUSD", "USDJPY"}));
    ASSERT_TRUE(QFile::exists(QString::fromStdString(Path(kWrittenSignalFilesName))));

    // The next start cleans up before its first poll, which writes only what it receives.
    SetReply(200, "");
    auto next = Make();
    next->Start();
    // Checked straight after the start without running the event loop, so the removal is the work
    // of the start itself and not of a later poll.
    EXPECT_EQ(FilesIn(files), (std::vector<std::string>{"USDJPY"}));
    EXPECT_EQ(ReadFile(files + "/USDJPY"), "not ours");
    ASSERT_TRUE(test::WaitUntil([&] { return next->PollingStarted() && !next->PollInFlight(); }));
}

// A list the client did not write (handed on with a portable folder, or older) deletes nothing it
// names; the start says so once in the error log.
TEST_F(SessionTest, AListNamingFilesElsewhereDeletesNothingAndSaysSoOnce) {
    ASSERT_TRUE(WriteFile(Path("server.txt"), mirror.Base() + "\r\n"));
    ASSERT_TRUE(WriteFile(Path("notes.txt"), "the user's notes"));
    // The entry points to the user's own notes in the application directory, which is no
    // terminal's signal folder. Following the list blindly would delete that file.
    ASSERT_TRUE(WriteFile(Path(kWrittenSignalFilesName), Path("notes.txt") + "\n"));
    SetReply(200, "");
    // The log is kept between the two starts. One matching entry after the second round therefore
    // means that the second start did not report the list again.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        auto session = Make();
        session->Start();
        ASSERT_TRUE(
            test::WaitUntil([&] { return session->PollingStarted() && !session->PollInFlight(); }));
        EXPECT_EQ(ReadFile(Path("notes.txt")), "the user's notes");
        std::vector<std::string> kept;
        for (const std::string& line : LogLines()) {
            // Other entries may stand in the log as well, so only those that mention the list are
            // counted.
            if (line.find(kWrittenSignalFilesName) != std::string::npos) {
                kept.push_back(line);
            }
        }
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_NE(kept[0].find(Path("notes.txt")), std::string::npos) << kept[0];
        session->ShutDown();
    }
}

TEST_F(SessionTest, SelectRemoveAndNewNamesCleanTheOldFolderOnly) {
    const std::string other = LegacyTerminal(Path("other"), true);
    const std::string third = LegacyTerminal(Path("third"), true);
    auto session = Make();
    session->SetMirrorLines(MirrorLines({mirror.Base()}));
    session->SetTerminalDirectory(terminalDir);
    ASSERT_TRUE(WriteFile(terminalDir + "/experts/files/USDJPY", "not ours"));
    PollWith(*session, Payload(kHeld));
    ASSERT_EQ(FilesIn(terminalDir + "/experts/files"),
              (std::vector<std::string>{"EURUSD", "GBPUSD", "USDJPY"}));

    // "Select" another folder: the old one keeps only what the client did not write.
    ASSERT_NE(session->ChooseTerminal(0, other).outcome, InstallOutcome::NotMt4Dir);
    EXPECT_EQ(FilesIn(terminalDir + "/experts/files"), (std::vector<std::string>{"USDJPY"}));
    PollWith(*session, Payload(kNext));
    EXPECT_EQ(FilesIn(other + "/experts/files"), (std::vector<std::string>{"EURUSD", "GBPUSD"}));

    // New broker names take the old names away at once.
    ASSERT_EQ(session->SetTerminalRules(0, {"", "m", ""}), "");
    // Both old names go although the symbols are unchanged, because the next poll writes under
    // names with the suffix and would never touch the old ones.
    EXPECT_TRUE(FilesIn(other + "/experts/files").empty());
    PollWith(*session, Payload("2026.12.15 10:02:00"));
    EXPECT_EQ(FilesIn(other + "/experts/files"), (std::vector<std::string>{"EURUSDm", "GBPUSDm"}));

    // A removed row takes its files with it; the row still fed keeps its own.
    ASSERT_NE(session->AddTerminal(third).outcome, InstallOutcome::NotMt4Dir);
    PollWith(*session, Payload("2026.12.15 10:03:00"));
    ASSERT_EQ(FilesIn(third + "/experts/files"), (std::vector<std::string>{"EURUSD", "GBPUSD"}));
    // Both remaining rows were fed the same symbols, so the test also shows that cleaning one
    // folder does not take the files of the other.
    session->RemoveTerminal(1);
    EXPECT_TRUE(FilesIn(third + "/experts/files").empty());
    EXPECT_EQ(FilesIn(other + "/experts/files"), (std::vector<std::string>{"EURUSDm", "GBPUSDm"}));
}

TEST_F(SessionTest, NetworkTextReachesTheLogsEscapedOneEntryEach) {
    auto session = Make();
    session->SetMirrorLines(MirrorLines({mirror.Base()}));
    // A fault string with line breaks, a body that is no XML with LF, CR and ESC early on, and
    // a payload with line breaks whose time does not convert.
    const struct {
        const char* name;
        int status;
        std::string body;
        // The text expected in the log: a control character appears as a backslash, x and two hex
        // digits, so LF becomes \x0A and ESC \x1B.
        std::string escaped;
    } cases[] = {
        {"fault", 500,
         "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
         "<SOAP-ENV:Fault><faultstring>bad&#10;01.01.2024 00:00:00, forged&#13;"
         "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>",
         "bad\\x0A01.01.2024 00:00:00, forged\\x0D, , "},
        {"body", 200, "<?xml version=\"1.0\"?>\n\x1b[31mred\r\x1b]0;title\x07</SOAP-ENV:Envelope>",
         "\\x0A\\x1B[31mred\\x0D\\x1B]0;title\\x07"},
        {"payload", 200, RawSoapReply("(Symbol=EURUSD,Signal=0,Time=x&#10;y&#13;z,A=1)"),
         "'x\\x0Ay\\x0Dz' is not a valid date and time, (Symbol=EURUSD,Signal=0,Time=x\\x0Ay"
         "\\x0Dz,A=1), "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(QString::fromStdString(Path("error_log.txt")));
        SetReply(c.status, c.body);
        Poll(*session);
        EXPECT_EQ(session->StatusText(), "Disconnect!");
        const std::string log = ReadFile(Path("error_log.txt"));
        // Raw ESC and BEL would let a mirror change colours or the window title when the log is
        // shown in a terminal.
        EXPECT_EQ(log.find('\x1b'), std::string::npos);
        EXPECT_EQ(log.find('\x07'), std::string::npos);
        EXPECT_NE(log.find(c.escaped), std::string::npos) << log;
        // The entry ends at its own LF; the only other breaks are the XML reader's "Line:" part.
        const std::vector<std::string> entries = LogLines();
        // The fault text imitates the end of one entry and the start of another. A single entry
        // here means that its line break did not get through.
        ASSERT_EQ(entries.size(), 1u) << log;
        std::string unbroken = entries[0];
        // Removes the two breaks around each "Line:" part of the reader's message: the one before
        // it, and after that erasure the next one found from the same position. A break that
        // remains came from the network.
        for (size_t at; (at = unbroken.find("\r\nLine: ")) != std::string::npos;) {
            unbroken.erase(at, 2);
            const size_t next = unbroken.find("\r\n", at);
            ASSERT_NE(next, std::string::npos);
            unbroken.erase(next, 2);
        }
        EXPECT_EQ(unbroken.find_first_of("\r\n"), std::string::npos) << entries[0];
    }
}

TEST_F(SessionTest, AlarmLinesKeepTheMirrorsLineBreaksOutOfTheAlarmLog) {
    ASSERT_TRUE(WriteFile(Path("server.txt"), mirror.Base() + "\r\n"));
    // The symbol holds an LF and the price a CR, and the signal of 0.9 is strong enough to raise
    // an alarm, so both reach an alarm line.
    SetReply(200, RawSoapReply("(Symbol=EU&#10;RUSD,Signal=0.9,Price=1&#13;2,Time=" + kHeld +
                               ",Digits=5)"));
    auto session = Make();
    StartAndSettle(*session);
    ASSERT_EQ(session->StatusText(), "Connected!");
    ASSERT_FALSE(session->AlarmLog().isEmpty());
    session->ShutDown();
    const std::string log = ReadFile(Path("log.txt"));
    EXPECT_NE(log.find("EU\\x0ARUSD"), std::string::npos) << log;
    EXPECT_NE(log.find("1\\x0D2"), std::string::npos) << log;
    // One alarm line, one CR LF.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(SessionTest, ASkippedSymbolIsReportedOncePerRun) {
    auto session = Make();
    session->SetMirrorLines(MirrorLines({mirror.Base()}));
    session->SetTerminalDirectory(terminalDir);
    QStringList shown;
    QObject::connect(session.get(), &Session::statusMessage,
                     [&shown](const QString& text) { shown << text; });
    // As a file name this would climb out of the terminal's folder. The rest of each reply is good
    // and must be taken as usual.
    const std::string bad = Record("../../etc", "0", kHeld);
    PollWith(*session, Payload(kHeld) + bad);
    PollWith(*session, Payload(kNext) + bad);
    EXPECT_EQ(session->StatusText(), "Connected!");
    std::vector<std::string> log = LogLines();
    // Two polls brought the same symbol and one entry was made. The message shows ../../, the
    // first six characters of the symbol.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(
        log[0].rfind("Symbol ../../ is not a safe file name; not written to the terminal, , ", 0),
        0u)
        << log[0];
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("../../"))) << shown[0].toStdString();
    EXPECT_EQ(FilesIn(terminalDir + "/experts/files"),
              (std::vector<std::string>{"EURUSD", "GBPUSD"}));
    // Another one is reported in its turn, escaped.
    SetReply(200, RawSoapReply(Payload("2026.12.15 10:02:00") +
                               Record("A&#10;B", "0", "2026.12.15 10:02:00")));
    Poll(*session);
    EXPECT_EQ(session->StatusText(), "Connected!");
    log = LogLines();
    // A different symbol is not covered by the first report. It gets its own entry and its own
    // status message, with the line break escaped.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].rfind("Symbol A\\x0AB is not a safe file name", 0), 0u) << log[1];
    EXPECT_EQ(shown.size(), 2);
}

// ---- Signal history and the notification switch ----

// The program opens its history and writes the start-up poll's ledger step after the start-up's
// first paint: neither file is touched while the window is built, and what the first poll stores
// meanwhile waits, in order, and is kept: after the paint, at the limit for a window never
// painted, and when the session ends before the event loop ever ran.
TEST_F(SessionTest, WhatWaitsForTheFirstPaintIsKept) {
    ASSERT_TRUE(WriteFile(Path("server.txt"), mirror.Base() + "\r\n"));
    SetReply(200, test::SoapReply(Payload(kHeld, "0.2")));
    // The three ways the waiting data can be released: by the paint, by a time limit, and by the
    // end of the session.
    enum class Then { Painted, NeverPainted, EndsBeforeTheLoop };
    for (const Then then : {Then::Painted, Then::NeverPainted, Then::EndsBeforeTheLoop}) {
        const bool endsBeforeTheLoop = then == Then::EndsBeforeTheLoop;
        SCOPED_TRACE(static_cast<int>(then));
        // Both files are removed so that each round starts without history and without a ledger; a
        // count of 1 left by the previous round would satisfy the checks at once.
        QFile::remove(QString::fromStdString(Path("history.db")));
        QFile::remove(QString::fromStdString(Path("ord.bin")));
        auto session = Make(true);
        session->Start();
        ASSERT_TRUE(
            WaitWithoutEvents([&] { return session->TakeArrivedAnswers(), finished == 1; }));
        EXPECT_EQ(session->StatusText(), "Connected!");
        EXPECT_EQ(session->Positions().Count(0), 1);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(Path("history.db"))));
        // Holds whether the ledger file is absent or full of zeros, since element 0 of an empty
        // string reads as zero. What matters is that the step already counted in memory is not on
        // disk yet.
        EXPECT_EQ(ReadFile(Path("ord.bin"))[0], 0);
        if (then == Then::Painted) {
            session->FirstPaintDone();
            // No wait here: the ledger is written inside the call that reports the paint.
            EXPECT_EQ(ReadFile(Path("ord.bin"))[0], 1);
        } else if (then == Then::NeverPainted) {
            EXPECT_TRUE(test::WaitUntil([&] { return ReadFile(Path("ord.bin"))[0] == 1; }));
        }
        if (!endsBeforeTheLoop) {
            HistorySpanData eurusd;
            // Filling a local variable by reference works because the call returns only after the
            // function has run.
            session->History()->RunAndWait([&](HistoryDatabase& db) {
                eurusd = db.Query({"EURUSD", 0, kNow.toMSecsSinceEpoch()});
            });
            ASSERT_EQ(eurusd.error, "");
            EXPECT_EQ(eurusd.samples.size(), 1u);
        }
        // Destroyed without a shutdown call. In the last round this is the first moment at which
        // the waiting step and samples can be stored.
        session.reset();
        // The next round waits for a finished count of exactly 1, so the total must start again
        // from 0.
        finished = 0;
        EXPECT_EQ(ReadFile(Path("ord.bin"))[0], 1);
        HistoryDatabase db(Path("history.db"), "after-" + std::to_string(static_cast<int>(then)));
        ASSERT_TRUE(db.Open());
        // One stored row for each of the two symbols in the reply, in all three rounds: nothing
        // was lost and nothing stored twice.
        EXPECT_EQ(db.StoredRows().first, 2);
    }
}

TEST_F(SessionTest, AcceptedPollsAndAlarmStepsGoToTheHistoryAndTheSwitchIsKept) {
    ASSERT_TRUE(WriteFile(Path("ENU.txt"), "help=help.txt\r\nea_help=ea.txt\r\nptb=BUY \r\n"));
    ASSERT_TRUE(WriteFile(Path("help.txt"), "Help\r\n"));
    ASSERT_TRUE(WriteFile(Path("ea.txt"), "Expert\r\n"));
    ASSERT_TRUE(WriteFile(Path("server.txt"), mirror.Base() + "\r\n"));
    ASSERT_TRUE(
        WriteFile(Path("orvanel.INI"), "[Form]\r\nOpenS=3\r\n[Notifications]\r\nenabled=0\r\n"));
    SetReply(200, test::SoapReply(Payload(kHeld, "0.2")));
    auto session = Make();
    StartAndSettle(*session);
    EXPECT_FALSE(session->Settings().notifications);
    ASSERT_NE(session->History(), nullptr);
    EXPECT_EQ(session->SelectedSymbolValue(), "EURUSD");
    const QDateTime later = kNow.addSecs(15);
    // Moves the session's clock by 15 seconds so that the two samples carry different poll times;
    // the market times come from the payloads and differ on their own.
    clock->Set(later);
    PollWith(*session, Payload(kNext, "-0.3"));

    HistorySpanData eurusd;
    session->History()->RunAndWait([&](HistoryDatabase& db) {
        eurusd = db.Query({"EURUSD", 0, later.toMSecsSinceEpoch()});
    });
    ASSERT_EQ(eurusd.error, "");
    ASSERT_EQ(eurusd.samples.size(), 2u);
    EXPECT_EQ(eurusd.samples[0].marketTime, kHeld);
    EXPECT_EQ(eurusd.samples[0].signal, 0.2);
    EXPECT_EQ(eurusd.samples[1].signal, -0.3);
    EXPECT_EQ(eurusd.samples[1].price, 1.2345);
    EXPECT_EQ(eurusd.samples[0].pollMs, kNow.toMSecsSinceEpoch());
    EXPECT_EQ(eurusd.samples[1].pollMs, later.toMSecsSinceEpoch());
    // x = 0.09375: 0.2 opened one long step; -0.3 then closed it (one step per pass).
    ASSERT_EQ(eurusd.alarms.size(), 2u);
    EXPECT_EQ(eurusd.alarms[0].type, HistoryOrderType::Buy);
    EXPECT_EQ(eurusd.alarms[0].count, 1);
    EXPECT_EQ(eurusd.alarms[1].type, HistoryOrderType::Close);
    EXPECT_EQ(eurusd.alarms[1].count, 0);

    session->SetNotifications(true);
    session->ShutDown();
    // The history is closed with the session, so the pointer must be fetched again for a new
    // session and not kept across a shutdown.
    EXPECT_EQ(session->History(), nullptr);
    EXPECT_TRUE(LoadSettings(Path("orvanel.INI")).notifications);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();

    // History survives the restart.
    auto again = Make();
    SetReply(200, test::SoapReply(Payload(kNext, "-0.3")));
    StartAndSettle(*again);
    HistorySpanData kept;
    again->History()->RunAndWait([&](HistoryDatabase& db) {
        kept = db.Query({"EURUSD", 0, later.toMSecsSinceEpoch()});
    });
    // The new start-up poll repeats the last payload while the clock still stands at the same
    // time, and no third sample comes of it.
    EXPECT_EQ(kept.samples.size(), 2u);
}

}  // namespace
}  // namespace orvanel
