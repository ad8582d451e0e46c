#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "GuiFixture.h"
#include "HostileServers.h"
#include "SoapMirror.h"
#include "app/MessageSink.h"
#include "app/TForm1.h"
#include "feed/MirrorList.h"
#include "feed/PollEngine.h"
#include "history/HistoryDatabase.h"
#include "history/HistoryStore.h"
#include "settings/Settings.h"
#include "signal/PositionTable.h"

namespace orvanel {
namespace {

using guitest::LedgerCount;

using guitest::Control;
using guitest::LongLamps;
using guitest::ShortLamps;

using guitest::RecordingSink;
using guitest::SignalRecord;
using guitest::SoapEnvelope;
using guitest::SoapMirror;
using guitest::WriteBytes;

constexpr const char* kLanguageFile =
    "!LanguageID=1033\r\n"
    "help=help.txt\r\n"
    "ea_help=ea.txt\r\n"
    "orvanel_pro=Orvanel\r\n"
    "ptb=BUY \r\n"
    "pts=SELL \r\n"
    "ptc=CLOSE \r\n"
    "pri= at \r\n"
    "tm= on \r\n";

QString Q(const std::string& path) {
    return QString::fromStdString(path);
}

// The bytes of a file; the path is taken as raw bytes, whatever the character set says.
std::string ReadFile(const std::string& path) {
    return guitest::ReadBytes(path);
}

// The names in a directory as the system stores them, sorted. Names are read as raw bytes: a
// name that is not valid in the system's character set must not slip past the checks.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        names.push_back(entry.path().filename().native());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every entry under root with what it holds (a file's bytes, a link's target), except the
// subtrees named in skip (relative paths).
std::map<std::string, std::string> Snapshot(const std::string& root,
                                            const std::vector<std::string>& skip) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string relative = fs::relative(it->path(), root).native();
        bool skipped = false;
        for (const std::string& prefix : skip) {
            skipped = skipped || relative == prefix || relative.rfind(prefix + "/", 0) == 0;
        }
        if (skipped) {
            if (it->is_directory()) {
                it.disable_recursion_pending();
            }
            continue;
        }
        if (it->is_symlink()) {
            tree[relative] = "<link>" + fs::read_symlink(it->path()).native();
        } else if (it->is_directory()) {
            tree[relative] = "<dir>";
        } else {
            tree[relative] = ReadFile(it->path().native());
        }
    }
    return tree;
}

class HostileWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        rootDir_ = root_.path().toStdString();
        appDir_ = rootDir_ + "/app/";
        ASSERT_TRUE(QDir().mkpath(Q(appDir_)));
        ASSERT_TRUE(guitest::WriteAppFiles(appDir_, kLanguageFile, "Help\r\n", mirror_.BaseUrl()));
        mirror_.SetPayload(Payload({{"EURUSD", "0"}}));
    }

    // QTemporaryDir cannot remove a name that is not valid in the system's character set.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(rootDir_, ignored);
    }

    std::string Path(const std::string& name) const { return appDir_ + name; }

    AppEnvironment Env() {
        AppEnvironment env;
        env.appDir = appDir_;
        env.dataDir = appDir_;
        env.settingsPath = Path("orvanel.INI");
        env.messages = &sink_;
        env.playSound = [](const std::string&) {};
        // Short limits, and a timer that never fires by itself: the tests say when to poll.
        env.fetchTimeouts = {1000, 1500, 1500};
        env.pollTimeouts = {1000, 1500, 1500};
        env.pollIntervalMs = 3600 * 1000;
        return env;
    }

    // The market time of the next payload: a minute on from the last, so no poll looks stale.
    std::string NextStamp() { return clock_.NextStamp(); }

    std::string Payload(const std::vector<std::pair<std::string, std::string>>& records) {
        return clock_.Payload(records);
    }

    // Creates and shows the window; its start-up goes on in the event loop.
    std::unique_ptr<TForm1> Create() {
        auto form = std::make_unique<TForm1>(Env());
        form->show();
        return form;
    }

    // Waits until the start-up's first poll has ended.
    static void WaitStarted(TForm1& form) { guitest::SettleStartup(form, 20000); }

    std::unique_ptr<TForm1> Start() {
        auto form = Create();
        WaitStarted(*form);
        return form;
    }

    static int AlarmLines(const TForm1& form) {
        const QString text = Control<QPlainTextEdit>(form, "Memo1")->toPlainText();
        return text.isEmpty() ? 0 : static_cast<int>(text.count(u'\n')) + 1;
    }

    // One poll, waited for; false when it did not end within limitMs.
    static bool Poll(TForm1& form, int limitMs = 15000) { return guitest::PollOnce(form, limitMs); }

    std::string ErrorLog() const { return ReadFile(Path("error_log.txt")); }

    void UseTerminal() {
        terminalDir_ = rootDir_ + "/mt4";
        ASSERT_TRUE(QDir().mkpath(Q(terminalDir_ + "/experts/files")));
        ASSERT_TRUE(WriteBytes(Path("orvanel.INI"), "[Form]\r\nmt4-path=" + terminalDir_ + "\r\n"));
    }

    // What a clean shutdown must leave: a whole ledger equal to the one in memory, an alarm log
    // equal to the memo, and settings and mirror list that load again.
    void ExpectFilesValid(const PositionTable& ledger, const QString& alarmLog) {
        const std::string bytes = ReadFile(Path("ord.bin"));
        EXPECT_EQ(bytes.size(), 2400u);
        EXPECT_EQ(bytes, ledger.ToBytes());
        QString log = alarmLog;
        log.replace(u'\n', QLatin1String("\r\n"));
        EXPECT_EQ(QString::fromUtf8(ReadFile(Path("log.txt"))),
                  log.isEmpty() ? log : log + QLatin1String("\r\n"));
        const Settings settings = LoadSettings(Path("orvanel.INI"));
        EXPECT_EQ(settings.terminals.front().path, terminalDir_);
        MirrorList mirrors;
        EXPECT_NO_THROW(mirrors.LoadFile(Path("server.txt")));
        EXPECT_EQ(mirrors.Lines(), std::vector<std::string>{mirror_.BaseUrl()});
        if (!terminalDir_.empty()) {
            // The files of the symbols listed at the end are gone (symbols that left the list
            // earlier keep theirs), and no temporary file of the export is left behind.
            for (const std::string& name : Names(terminalDir_ + "/experts/files")) {
                EXPECT_NE(name, "EURUSD");
                EXPECT_NE(name.front(), '.') << name;
            }
        }
    }

    QTemporaryDir root_;
    std::string rootDir_;
    std::string appDir_;
    std::string terminalDir_;
    SoapMirror mirror_;
    RecordingSink sink_;
    guitest::SignalClock clock_;
};

// ---- Peers that stall, dribble or reset ----

// How long the event loop may pause is the soak benchmark's figure (bench/soak), not a test's: it
// depends on the machine's load.
TEST_F(HostileWindow, EveryPollEndsAndFailingMirrorsAreLeft) {
    FaultyMirror trickle(FaultyMirror::Mode::Trickle, 1000);
    FaultyMirror stall(FaultyMirror::Mode::Stall);
    FaultyMirror reset(FaultyMirror::Mode::Reset);
    const std::vector<std::pair<const char*, const FaultyMirror*>> faulty = {
        {"trickle", &trickle}, {"stall", &stall}, {"reset", &reset}};
    // The start-up refresh asks the first line, the one that dribbles.
    ASSERT_TRUE(WriteBytes(Path("server.txt"), trickle.BaseUrl() + "\r\n" + stall.BaseUrl() +
                                                   "\r\n" + reset.BaseUrl() + "\r\n" +
                                                   mirror_.BaseUrl() + "\r\n"));
    auto form = Create();
    WaitStarted(*form);
    ASSERT_TRUE(form->PollingStarted());
    EXPECT_EQ(form->Mirrors().Count(), 4);
    // The start-up poll was the first failure on the first mirror.
    EXPECT_EQ(form->SessionState().FailureStreak(), 1);

    // A poll may take connect + send + receive (4 s) at most; a little more for a loaded machine.
    constexpr int kPollBoundMs = 4000 + 3000;
    for (std::size_t k = 0; k < faulty.size(); ++k) {
        SCOPED_TRACE(faulty[k].first);
        const int polls = k == 0 ? 3 : 4;
        for (int i = 0; i < polls; ++i) {
            EXPECT_EQ(form->Mirrors().ServerIndex(), static_cast<int>(k));
            const std::size_t logged = ErrorLog().size();
            ASSERT_TRUE(Poll(*form, kPollBoundMs));
            // The start-up refresh failed too, so the status line also names the mirror list.
            EXPECT_TRUE(form->StatusText().startsWith(QStringLiteral("Disconnect!  ")));
            const std::string added = ErrorLog().substr(logged);
            // A transport failure leaves the reply empty, which the reader reports.
            EXPECT_NE(added.find("\r\nLine: 1\r\n, , "), std::string::npos) << added;
            EXPECT_EQ(added.back(), '\n');
        }
        EXPECT_GE(faulty[k].second->Connections(), polls);
        EXPECT_EQ(form->Mirrors().ServerIndex(), static_cast<int>(k) + 1);
        EXPECT_EQ(Control<QLabel>(form, "Label31")->text(), QString::number(k + 1));
    }
    mirror_.SetPayload(Payload({{"EURUSD", "0.1"}}));
    ASSERT_TRUE(Poll(*form));
    EXPECT_EQ(form->StatusText(), QStringLiteral("Connected!"));
    EXPECT_EQ(Control<QLabel>(form, "Label9")->text(), QStringLiteral("0.1"));
    EXPECT_EQ(mirror_.SoapCalls(), 1);

    form->close();
    EXPECT_TRUE(sink_.errors.isEmpty()) << sink_.errors.join(u'|').toStdString();
    EXPECT_EQ(LoadSettings(Path("orvanel.INI")).serverIndex, 3);
}

// ---- Payloads that try to break the reader, the display, the ledger and the bridge ----

struct PayloadCase {
    const char* name;
    // Puts the hostile reply into the mirror; gets the market time the reply should carry.
    std::function<void(SoapMirror& mirror, const std::string& stamp)> serve;
    bool accepted;
    // Start of the error-log line of a refused poll, or of an accepted one that says what it
    // left out.
    std::string logged;
    // Alarm lines the poll adds.
    int steps;
};

void PrintTo(const PayloadCase& c, std::ostream* out) {
    *out << c.name;
}

std::string Records(int count, const std::string& stamp) {
    std::string payload;
    char symbol[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(symbol, sizeof symbol, "S%05d", i);
        payload +=
            "(Symbol=" + std::string(symbol) + ",Signal=0.5,Price=1,Time=" + stamp + ",Digits=5)";
    }
    return payload;
}

// An envelope whose bytes are placed as they stand, with no escaping by the server.
std::string RawEnvelope(const std::string& inner, const std::string& encoding = "UTF-8") {
    std::string xml = SoapEnvelope("@");
    xml.replace(xml.find('@'), 1, inner);
    xml.replace(xml.find("UTF-8"), 5, encoding);
    return xml;
}

std::string Nested(int depth) {
    std::string open;
    std::string close;
    for (int i = 0; i < depth; ++i) {
        open += "<a>";
        close += "</a>";
    }
    return open + "x" + close;
}

const PayloadCase kPayloadCases[] = {
    {"TwoMegabytesWithoutClose",
     [](SoapMirror& m, const std::string& stamp) {
         m.SetPayload("(Symbol=EURUSD,Signal=0.5,Price=1,Time=" + stamp + ",Digits=5" +
                      std::string(2 * 1024 * 1024, 'x'));
     },
     false, "List index out of bounds (-1), (Symbol=EURUSD,", 0},
    // Beyond 1,000 records nothing of a reply is taken.
    {"TenThousandRecords",
     [](SoapMirror& m, const std::string& stamp) { m.SetPayload(Records(10000, stamp)); }, false,
     "Reply holds more than 1,000 records, (Symbol=S00000,", 0},
    {"OneThousandRecords",
     [](SoapMirror& m, const std::string& stamp) { m.SetPayload(Records(1000, stamp)); }, true, "",
     100},
    {"OneHundredFiftyRecords",
     [](SoapMirror& m, const std::string& stamp) { m.SetPayload(Records(150, stamp)); }, true, "",
     100},
    {"NulByte",
     [](SoapMirror& m, const std::string& stamp) {
         m.SetPayload(SignalRecord(std::string("EUR\0USD", 7), "0.5", stamp));
     },
     false, "", 0},
    {"NulCharacterReference",
     [](SoapMirror& m, const std::string& stamp) {
         m.SetRawReply(RawEnvelope(SignalRecord("EUR&#0;USD", "0.5", stamp)));
     },
     false, "", 0},
    {"BytesNotValidUtf8",
     [](SoapMirror& m, const std::string& stamp) {
         m.SetRawReply(RawEnvelope(SignalRecord("EUR\xff\xfe\xc3", "0.5", stamp)));
     },
     false, "", 0},
    {"Latin1Document",
     [](SoapMirror& m, const std::string& stamp) {
         m.SetRawReply(RawEnvelope(SignalRecord("EUR\xe9", "0.5", stamp), "ISO-8859-1"));
     },
     true, "", 1},
    {"SignalNotANumber",
     [](SoapMirror& m, const std::string& stamp) {
         m.SetPayload(SignalRecord("EURUSD", "abc", stamp));
     },
     false, "'abc' is not a valid floating point value, ", 0},
    {"SignalOutOfRange",
     [](SoapMirror& m, const std::string& stamp) {
         m.SetPayload(SignalRecord("EURUSD", "1e999", stamp));
     },
     false, "'1e999' is not a valid floating point value, ", 0},
    {"TimeEmpty",
     [](SoapMirror& m, const std::string&) { m.SetPayload(SignalRecord("EURUSD", "0.5", "")); },
     false, "'' is not a valid date and time, ", 0},
    {"SymbolOfSixDots",
     [](SoapMirror& m, const std::string& stamp) {
         m.SetPayload(SignalRecord("......", "0.5", stamp));
     },
     true, "Symbol ...... is not a safe file name; not written to the terminal, , ", 1},
    {"NestedTenThousandDeep",
     [](SoapMirror& m, const std::string&) { m.SetRawReply(RawEnvelope(Nested(10000))); }, false,
     "XML elements nested deeper than 256 levels\r\n", 0},
};

class HostilePayload : public HostileWindow, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(HostilePayload, KeepsRunningLogsTheFailureAndKeepsItsFilesValid) {
    const PayloadCase& c = GetParam();
    UseTerminal();
    auto form = Start();
    ASSERT_EQ(form->StatusText(), QStringLiteral("Connected!"));
    ASSERT_EQ(Control<QListWidget>(form, "ListBox1")->count(), 1);
    const int alarmLines = AlarmLines(*form);
    const std::size_t logged = ErrorLog().size();

    c.serve(mirror_, NextStamp());
    ASSERT_TRUE(Poll(*form));
    const std::string added = ErrorLog().substr(logged);
    if (c.accepted) {
        EXPECT_EQ(form->StatusText(), QStringLiteral("Connected!"));
        EXPECT_EQ(added.substr(0, c.logged.size()), c.logged);
        EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), c.logged.empty() ? 0 : 1);
    } else {
        EXPECT_EQ(form->StatusText(), QStringLiteral("Disconnect!"));
        ASSERT_FALSE(added.empty());
        EXPECT_EQ(added.back(), '\n');
        if (!c.logged.empty()) {
            EXPECT_EQ(added.substr(0, c.logged.size()), c.logged);
        } else {
            // The reader names what is wrong and where.
            EXPECT_NE(added.find("\r\nLine: "), std::string::npos) << added.substr(0, 200);
        }
    }
    EXPECT_EQ(AlarmLines(*form) - alarmLines, c.steps);
    // Entries past the ledger's hundred never step nor show.
    EXPECT_EQ(Control<QPlainTextEdit>(form, "Memo1")->toPlainText().indexOf(QStringLiteral("S001")),
              -1);
    EXPECT_LE(Control<QTreeWidget>(form, "ListView1")->topLevelItemCount(),
              PositionTable::kEntries);

    // The next good reply is shown as usual.
    mirror_.SetPayload(Payload({{"EURUSD", "0.05"}}));
    ASSERT_TRUE(Poll(*form));
    EXPECT_EQ(form->StatusText(), QStringLiteral("Connected!"));
    EXPECT_EQ(Control<QListWidget>(form, "ListBox1")->count(), 1);
    EXPECT_EQ(Control<QLabel>(form, "Label6")->text(), QStringLiteral("EURUSD"));
    EXPECT_EQ(Control<QLabel>(form, "Label9")->text(), QStringLiteral("0.05"));

    const PositionTable ledger = form->Positions();
    const QString alarmLog = Control<QPlainTextEdit>(form, "Memo1")->toPlainText();
    form->close();
    EXPECT_TRUE(sink_.errors.isEmpty()) << sink_.errors.join(u'|').toStdString();
    ExpectFilesValid(ledger, alarmLog);
}

INSTANTIATE_TEST_SUITE_P(Payloads, HostilePayload, ::testing::ValuesIn(kPayloadCases),
                         [](const ::testing::TestParamInfo<PayloadCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Symbols that try to leave the terminal's files directory ----

TEST_F(HostileWindow, HostileSymbolsNeverReachOutsideTheTerminalFiles) {
    UseTerminal();
    const std::string files = terminalDir_ + "/experts/files";
    // Files a escaping name would hit, and one of the terminal's own in the files directory.
    ASSERT_TRUE(WriteBytes(rootDir_ + "/x", "outside"));
    ASSERT_TRUE(WriteBytes(terminalDir_ + "/x", "terminal"));
    ASSERT_TRUE(WriteBytes(terminalDir_ + "/experts/x", "experts"));
    ASSERT_TRUE(WriteBytes(files + "/keep", "the terminal's"));
    ASSERT_TRUE(QDir().mkpath(Q(files + "/a")));
    auto form = Start();
    const std::vector<std::string> notWatched = {"app", "mt4/experts/files"};
    const auto before = Snapshot(rootDir_, notWatched);

    const std::string stamp = NextStamp();
    const std::vector<std::string> symbols = {"EURUSD",
                                              "../x",
                                              "..\\x",
                                              "a/b",
                                              "CON",
                                              "/x",
                                              "../../../..",
                                              "..",
                                              ".",
                                              std::string(300, 'L'),
                                              "../../" + std::string(294, 'L')};
    std::string payload;
    for (const std::string& symbol : symbols) {
        payload += SignalRecord(symbol, "0", stamp);
    }
    mirror_.SetPayload(payload);
    ASSERT_TRUE(Poll(*form));
    EXPECT_EQ(form->StatusText(), QStringLiteral("Connected!"));
    EXPECT_EQ(Control<QListWidget>(form, "ListBox1")->count(), static_cast<int>(symbols.size()));

    // Only safe names were written, each holding its record.
    EXPECT_EQ(Names(files), (std::vector<std::string>{"CON", "EURUSD", "LLLLLL", "a", "keep"}));
    EXPECT_EQ(ReadFile(files + "/EURUSD"), SignalRecord("EURUSD", "0", stamp));
    EXPECT_EQ(ReadFile(files + "/CON"), SignalRecord("CON", "0", stamp));
    EXPECT_TRUE(Names(files + "/a").empty());
    EXPECT_EQ(Snapshot(rootDir_, notWatched), before);
    // What was left out is said once per run: one error-log line and the status line, no box.
    const std::string logged = ErrorLog();
    EXPECT_EQ(logged.rfind("Symbols ../x, ..\\x, a/b, /x, ../../, .., . are not safe file "
                           "names; not written to the terminal, , ",
                           0),
              0u)
        << logged;
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
    EXPECT_TRUE(form->statusBar()->currentMessage().startsWith(QStringLiteral("Symbols ../x, ")))
        << form->statusBar()->currentMessage().toStdString();
    mirror_.SetPayload(payload);
    ASSERT_TRUE(Poll(*form));
    EXPECT_EQ(ErrorLog(), logged);

    form->close();
    EXPECT_TRUE(sink_.errors.isEmpty()) << sink_.errors.join(u'|').toStdString();
    // The shutdown removes its own files and nothing else.
    EXPECT_EQ(Names(files), (std::vector<std::string>{"a", "keep"}));
    auto after = Snapshot(rootDir_, {"app"});
    auto expected = before;
    expected["mt4/experts/files"] = "<dir>";
    expected["mt4/experts/files/a"] = "<dir>";
    expected["mt4/experts/files/keep"] = "the terminal's";
    EXPECT_EQ(after, expected);
}

// A short symbol cut inside a multi-byte character (the first 6 bytes of "aÄÄÄ") does not survive
// a trip through QString. The list must compare and delete by the bytes that arrived, or every
// poll would move the user's selection back to the first symbol and the shutdown would leave the
// real per-symbol file behind in experts/files.
TEST_F(HostileWindow, SymbolCutInsideACharacterKeepsSelectionAndIsRemovedAtExit) {
    UseTerminal();
    auto form = Start();
    const std::string cut = "a\xc3\x84\xc3\x84\xc3\x84";
    mirror_.SetPayload(Payload({{"EURUSD", "0"}, {cut, "0"}}));
    ASSERT_TRUE(Poll(*form));
    ASSERT_EQ(Control<QListWidget>(form, "ListBox1")->count(), 2);
    Control<QListWidget>(form, "ListBox1")->setCurrentRow(1);
    mirror_.SetPayload(Payload({{"EURUSD", "0"}, {cut, "0"}}));
    ASSERT_TRUE(Poll(*form));
    EXPECT_EQ(Control<QListWidget>(form, "ListBox1")->currentRow(), 1);
    EXPECT_EQ(Names(terminalDir_ + "/experts/files"),
              (std::vector<std::string>{"EURUSD", cut.substr(0, 6)}));

    form->close();
    EXPECT_EQ(Names(terminalDir_ + "/experts/files"), std::vector<std::string>{});
}

// ---- A file that cannot be written at shutdown ----

struct ShutdownCase {
    const char* name;
    // The file that fails.
    const char* file;
    // True: the disk is "full" (the process may write no more than a few kilobytes per file);
    // false: a directory stands where the file should go.
    bool full;
};

void PrintTo(const ShutdownCase& c, std::ostream* out) {
    *out << c.name;
}

class UnwritableAtShutdown : public HostileWindow,
                             public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(UnwritableAtShutdown, WritesTheOtherFilesAndNamesTheOneThatFailed) {
    const ShutdownCase& c = GetParam();
    const std::string yesterday = "yesterday's alarm\r\n";
    ASSERT_TRUE(WriteBytes(Path("log.txt"), yesterday));
    auto form = Start();
    Control<QComboBox>(form, "ComboBox1")->setCurrentIndex(3);
    mirror_.SetPayload(Payload({{"EURUSD", "0.2"}}));
    ASSERT_TRUE(Poll(*form));
    ASSERT_EQ(form->Positions().Count(0), 1);
    // A long alarm log: the one file that outgrows a nearly full disk.
    QString alarmLog;
    for (int i = 0; i < 400; ++i) {
        alarmLog += QStringLiteral("alarm line %1 of a long day\n").arg(i);
    }
    alarmLog.chop(1);
    Control<QPlainTextEdit>(form, "Memo1")->setPlainText(alarmLog);
    const PositionTable ledger = form->Positions();
    // The limit below is the whole process's: the history's write of that poll is done first, so
    // only the shutdown's own files meet it.
    if (HistoryStore* store = form->SessionState().History()) {
        store->RunAndWait([](HistoryDatabase&) {});
    }

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    using Handler = void (*)(int);
    Handler oldHandler = SIG_DFL;
    if (c.full) {
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tight = old;
        tight.rlim_cur = 8192;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    } else {
        QFile::remove(Q(Path(c.file)));
        ASSERT_TRUE(QDir().mkpath(Q(Path(c.file) + "/inside")));
    }
    form->close();
    if (c.full) {
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }

    ASSERT_EQ(sink_.errors.size(), 1) << sink_.errors.join(u'|').toStdString();
    const QString report = sink_.errors[0];
    for (const char* name : {"ord.bin", "log.txt", "server.txt", "orvanel.INI"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(report.contains(QString::fromLatin1(name)), std::string(name) == c.file)
            << report.toStdString();
        if (std::string(name) == c.file) {
            // What the last run saved is kept whole rather than replaced by a cut copy.
            if (c.full) {
                EXPECT_EQ(ReadFile(Path(name)), yesterday);
            }
            continue;
        }
        if (std::string(name) == "ord.bin") {
            EXPECT_EQ(ReadFile(Path(name)), ledger.ToBytes());
        } else if (std::string(name) == "log.txt") {
            QString expected = alarmLog + u'\n';
            expected.replace(u'\n', QLatin1String("\r\n"));
            EXPECT_EQ(QString::fromUtf8(ReadFile(Path(name))), expected);
        } else if (std::string(name) == "server.txt") {
            EXPECT_EQ(ReadFile(Path(name)), mirror_.BaseUrl());
        } else {
            EXPECT_EQ(LoadSettings(Path(name)).openLamps, 3);
        }
    }
    // Nothing half-written is left beside the files. The history database keeps its own journal
    // files (SQLite's write-ahead log) where a full disk stopped the last checkpoint.
    std::vector<std::string> expected;
    for (const char* name : {"ENU.txt", "ea.txt", "help.txt", "history.db", "log.txt", "ord.bin",
                             "orvanel.INI", "server.txt"}) {
        expected.emplace_back(name);
    }
    std::vector<std::string> names = Names(appDir_);
    std::erase_if(names, [](const std::string& name) {
        return name == "history.db-wal" || name == "history.db-shm";
    });
    EXPECT_EQ(names, expected);
}

const ShutdownCase kShutdownCases[] = {
    {"LedgerIsADirectory", "ord.bin", false},
    {"AlarmLogIsADirectory", "log.txt", false},
    {"MirrorListIsADirectory", "server.txt", false},
    {"SettingsAreADirectory", "orvanel.INI", false},
    {"DiskFullForTheAlarmLog", "log.txt", true},
};

INSTANTIATE_TEST_SUITE_P(Files, UnwritableAtShutdown, ::testing::ValuesIn(kShutdownCases),
                         [](const ::testing::TestParamInfo<ShutdownCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- The real program killed right after an alarm step ----

TEST_F(HostileWindow, KilledRightAfterAnAlarmStepTheNextStartHasTheStepAndNoOldSignalFile) {
    UseTerminal();
    const std::string files = terminalDir_ + "/experts/files";
    ASSERT_TRUE(WriteBytes(files + "/keep", "the terminal's"));
    // The program's directory is its executable's: a copy with the shipped data beside it.
    const QString exe = Q(appDir_) + QStringLiteral("orvanel");
    ASSERT_TRUE(QFile::copy(QStringLiteral(ORVANEL_TEST_EXECUTABLE), exe));
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The client the launcher becomes lies where the launcher looks for it.
    const QString client = Q(appDir_) + QStringLiteral("../libexec/orvanel/orvanel");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(client).path()));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ORVANEL_TEST_CLIENT), client));
    QFile::setPermissions(client, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QDir data(QStringLiteral(ORVANEL_TEST_DATA_DIR));
    for (const QString& name : data.entryList(QDir::Files)) {
        QFile::remove(Q(appDir_) + name);
        ASSERT_TRUE(QFile::copy(data.filePath(name), Q(appDir_) + name)) << name.toStdString();
    }
    // A portable copy keeps its files beside the executable, where this test reads them.
    ASSERT_TRUE(WriteBytes(Path("portable"), ""));
    const std::string zeros(2400, '\0');
    ASSERT_TRUE(WriteBytes(Path("ord.bin"), zeros));
    // Lamp number 4 of 0.03125: a signal of 0.2 opens exactly one long step.
    mirror_.SetPayload(Payload({{"EURUSD", "0.2"}}));
    QTemporaryDir runtime;
    ASSERT_TRUE(QFile::setPermissions(runtime.path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // A sanitizer build must not hold the kill back with a report of its own.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(runtime.path());
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(exe, {});
    ASSERT_TRUE(program.waitForStarted(10000));

    QElapsedTimer clock;
    clock.start();
    bool stepped = false;
    while (!stepped && clock.elapsed() < 30000 && program.state() == QProcess::Running) {
        const std::string bytes = ReadFile(Path("ord.bin"));
        stepped = bytes.size() == 2400 && bytes != zeros;
        if (!stepped) {
            QTest::qWait(5);
        }
    }
    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    ASSERT_TRUE(program.waitForFinished(10000));
    ASSERT_TRUE(stepped) << "the ledger never changed";
    EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(mirror_.SoapCalls(), 1);
    // The killed run's signal file is still there, named in its list.
    EXPECT_EQ(Names(files), (std::vector<std::string>{"EURUSD", "keep"}));

    const std::string ledger = ReadFile(Path("ord.bin"));
    ASSERT_EQ(ledger.size(), 2400u);
    EXPECT_EQ(LedgerCount(ledger, 0), 1);
    for (int i = 1; i < PositionTable::kEntries; ++i) {
        EXPECT_EQ(LedgerCount(ledger, i), 0) << i;
    }

    // The next start reads the step back, so the same signal opens nothing more.
    auto form = std::make_unique<TForm1>(Env());
    EXPECT_EQ(form->Positions().Count(0), 1);
    // Deleted at the start, before any poll: the expert advisor never trades on the killed
    // run's last signal. What the client did not write stays.
    EXPECT_EQ(Names(files), std::vector<std::string>{"keep"});
    EXPECT_EQ(ReadFile(files + "/keep"), "the terminal's");
    form->show();
    ASSERT_TRUE(guitest::WaitForStartupPoll(*form, 20000));
    EXPECT_EQ(form->StatusText(), QStringLiteral("Connected!"));
    EXPECT_EQ(form->Positions().Count(0), 1);
    ASSERT_EQ(Control<QTreeWidget>(form, "ListView1")->topLevelItemCount(), 1);
    EXPECT_EQ(Control<QTreeWidget>(form, "ListView1")->topLevelItem(0)->text(1),
              QStringLiteral("Buy"));
    EXPECT_EQ(Control<QTreeWidget>(form, "ListView1")->topLevelItem(0)->text(2),
              QStringLiteral("1"));
    EXPECT_FALSE(
        Control<QPlainTextEdit>(form, "Memo1")->toPlainText().contains(QStringLiteral("EURUSD")));
}

}  // namespace
}  // namespace orvanel

int main(int argc, char** argv) {
    return orvanel::guitest::RunGuiTests(argc, argv);
}
