#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <mutex>

#include "TestServers.h"
#include "feed/MirrorList.h"
#include "feed/PollEngine.h"
#include "signal/Error.h"
#include "signal/SignalConvert.h"

namespace orvanel {
namespace {

std::string Payload(const std::string& time,
                    const std::vector<std::string>& symbols = {"EURUSD", "GBPUSD"}) {
    std::string payload;
    for (const auto& symbol : symbols) {
        payload += "Symbol=" + symbol + ",Signal=0.5,Price=1.2345,Time=" + time + ",Volume=1)";
    }
    return payload;
}

class Poll : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(directory.isValid());
        // Three lines on one server: which line is in use shows in ServerIndex only.
        mirrors.SetLines({mirror.Base(), mirror.Base() + "/webservice/server.php", mirror.Base()});
        engine = std::make_unique<PollEngine>(mirrors, directory.path().toStdString() + "/");
        PollHooks hooks;
        hooks.setStatus = [this](const std::string& text) { statuses.push_back(text); };
        hooks.showServerIndex = [this](int index) { shownIndexes.push_back(index); };
        hooks.terminalDirectory = [this]() { return terminalDirectory; };
        hooks.exportSignalFiles = [this](const std::string& dir, const SignalList& records) {
            if (exportError) {
                throw Error("Cannot create file " + dir + "/EURUSD");
            }
            exports.push_back({dir, records.size()});
        };
        hooks.applySymbolList = [this](const SymbolListUpdate& update) {
            updates.push_back(update);
        };
        hooks.refreshDisplay = [this]() { ++displays; };
        hooks.languageIndex = [this]() { return languageIndex; };
        hooks.now = []() { return kNow; };
        engine->SetHooks(std::move(hooks));
        QObject::connect(engine.get(), &PollEngine::pollFinished, [this]() { ++finished; });
        mirror.SetSoapHandler([this](const std::string&) {
            std::lock_guard lock(mutex);
            return test::MirrorReply{200, test::SoapReply(payload)};
        });
    }

    void RunPoll(const std::string& next) {
        {
            std::lock_guard lock(mutex);
            payload = next;
        }
        statuses.clear();
        const int before = finished;
        ASSERT_TRUE(engine->Timer1Timer());
        ASSERT_TRUE(test::WaitUntil([&]() { return finished > before; }));
        EXPECT_FALSE(engine->PollInFlight());
    }

    std::string LogText() const {
        QFile file(QString::fromStdString(engine->ErrorLogPath()));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    static int CountOf(const std::string& text, const std::string& part) {
        int count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }

    std::vector<std::string> LogLines() const {
        const std::string text = LogText();
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        EXPECT_EQ(start, text.size()) << "every line ends with LF";
        return lines;
    }

    std::string LogSuffix() const { return ", " + FormatLogDateTime(kNow); }

    static inline const QDateTime kNow{QDate(2024, 3, 4), QTime(5, 6, 7)};

    test::MirrorServer mirror;
    QTemporaryDir directory;
    MirrorList mirrors;
    std::unique_ptr<PollEngine> engine;
    std::mutex mutex;
    std::string payload;
    std::vector<std::string> statuses;
    std::vector<int> shownIndexes;
    std::string terminalDirectory;
    bool exportError = false;
    std::vector<std::pair<std::string, size_t>> exports;
    std::vector<SymbolListUpdate> updates;
    int displays = 0;
    int languageIndex = 1;
    int finished = 0;
};

TEST_F(Poll, FirstPollAcceptsAnyPayloadInOrder) {
    terminalDirectory = "/mt4";

    RunPoll(Payload("2024.01.02 10:00:00"));

    EXPECT_EQ(statuses, std::vector<std::string>{"Connected!"});
    EXPECT_EQ(engine->Signals().size(), 2u);
    EXPECT_EQ(exports, (std::vector<std::pair<std::string, size_t>>{{"/mt4", 2}}));
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_TRUE(updates[0].changed);
    EXPECT_EQ(updates[0].items, (std::vector<std::string>{"EURUSD", "GBPUSD"}));
    EXPECT_EQ(displays, 1);
    EXPECT_EQ(mirrors.ServerIndex(), 0);
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(Poll, SelectionResetsOnlyWhenTheSymbolsChange) {
    RunPoll(Payload("2024.01.02 10:00:00"));
    RunPoll(Payload("2024.01.02 10:00:15"));
    RunPoll(Payload("2024.01.02 10:00:30", {"EURUSD", "USDJPY"}));
    RunPoll(Payload("2024.01.02 10:00:45", {"EURUSD"}));
    ASSERT_EQ(updates.size(), 4u);
    EXPECT_EQ((std::vector<bool>{updates[0].changed, updates[1].changed, updates[2].changed,
                                 updates[3].changed}),
              (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(updates[3].items, std::vector<std::string>{"EURUSD"});
}

TEST_F(Poll, NoExportWithoutTerminalDirectory) {
    RunPoll(Payload("2024.01.02 10:00:00"));
    EXPECT_TRUE(exports.empty());
    EXPECT_EQ(displays, 1);
}

TEST_F(Poll, FormatFollowsTheLanguage) {
    for (const auto& [language, format] : {std::pair{0, "1"}, std::pair{1, "2"}}) {
        languageIndex = language;
        RunPoll(Payload("2024.01.02 10:00:00"));
        EXPECT_NE(mirror.LastSoapBody().find(std::string("<format xsi:type=\"xsd:int\">") + format +
                                             "</format>"),
                  std::string::npos)
            << language;
    }
}

TEST_F(Poll, FifteenUnchangedTimesAdvanceOnceEvenWithChangesBetween) {
    RunPoll(Payload("2024.01.02 10:00:00"));
    // Seven repeats, a fresh time, then repeats of that: the count is never reset.
    for (int i = 0; i < 7; ++i) {
        RunPoll(Payload("2024.01.02 10:00:00"));
    }
    RunPoll(Payload("2024.01.02 10:01:00"));
    for (int i = 0; i < 7; ++i) {
        RunPoll(Payload("2024.01.02 10:01:00"));
        EXPECT_EQ(mirrors.ServerIndex(), 0);
    }
    EXPECT_EQ(engine->StaleTickCount(), 14);
    const int displaysBefore = displays;
    const size_t updatesBefore = updates.size();

    RunPoll(Payload("2024.01.02 10:01:00", {"USDJPY"}));

    EXPECT_EQ(mirrors.ServerIndex(), 1);
    EXPECT_EQ(shownIndexes.back(), 1);
    EXPECT_EQ(statuses, std::vector<std::string>{"Connected!"});
    EXPECT_EQ(displays, displaysBefore);
    EXPECT_EQ(updates.size(), updatesBefore);
    EXPECT_EQ(engine->Signals().size(), 2u);
    EXPECT_EQ(engine->StaleTickCount(), 0);
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(Poll, TimeGoingBackAWholeMinuteAdvances) {
    const struct {
        const char* next;
        bool advances;
    } cases[] = {
        {"2024.01.02 09:58:00", true},
        {"2024.01.02 09:59:01", false},  // 59 s back: not a whole minute
        {"2024.01.02 09:59:30", false},
        {"2024.01.02 10:05:00", false},
        {"2024.01.01 10:00:00", true},
    };
    for (const auto& c : cases) {
        engine->SetSignals(SplitRecords(Payload("2024.01.02 10:00:00")));
        mirrors.SetServerIndex(0);
        const int displaysBefore = displays;

        RunPoll(Payload(c.next));

        EXPECT_EQ(mirrors.ServerIndex(), c.advances ? 1 : 0) << c.next;
        EXPECT_EQ(displays, displaysBefore + (c.advances ? 0 : 1)) << c.next;
        EXPECT_EQ(statuses, std::vector<std::string>{"Connected!"}) << c.next;
        EXPECT_EQ(ExtractField(engine->Signals().front(), "Time"),
                  c.advances ? "2024.01.02 10:00:00" : c.next);
    }
}

TEST_F(Poll, EmptyPayloadIsADataErrorWithOrWithoutRecords) {
    for (const bool held : {false, true}) {
        if (held) {
            engine->SetSignals(SplitRecords(Payload("2024.01.02 10:00:00")));
        }
        const int index = mirrors.ServerIndex();
        shownIndexes.clear();

        RunPoll("");

        EXPECT_EQ(statuses, (std::vector<std::string>{"Connected!", "Data Error!"})) << held;
        EXPECT_EQ(mirrors.ServerIndex(), index + 1) << held;
        EXPECT_TRUE(shownIndexes.empty()) << "the index label is left as it was";
        EXPECT_EQ(engine->Signals().size(), held ? 2u : 0u);
    }
    EXPECT_EQ(displays, 0);
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(Poll, UnreachableMirrorIsLeftAfterFourFailures) {
    mirrors.SetLines({"http://127.0.0.1:" + std::to_string(test::ClosedPort()), mirror.Base()});
    // The parser's message for the empty body (it holds CR LF pairs), an empty payload, the time.
    const std::string entry = "\r\nLine: 1\r\n, " + LogSuffix() + "\n";
    for (int poll = 1; poll <= 3; ++poll) {
        RunPoll("");
        EXPECT_EQ(statuses, std::vector<std::string>{"Disconnect!"});
        EXPECT_EQ(shownIndexes.back(), 0);
        EXPECT_EQ(mirrors.ServerIndex(), 0);
        EXPECT_EQ(CountOf(LogText(), entry), poll);
    }
    RunPoll("");
    EXPECT_EQ(mirrors.ServerIndex(), 1);
    EXPECT_EQ(shownIndexes.back(), 1);
    EXPECT_EQ(CountOf(LogText(), entry), 4);
}

TEST_F(Poll, AcceptedPollResetsTheFailureCount) {
    const int closed = test::ClosedPort();
    const std::string good = mirror.Base();
    const std::string bad = "http://127.0.0.1:" + std::to_string(closed);
    mirrors.SetLines({bad});
    for (int i = 0; i < 3; ++i) {
        RunPoll("");
    }
    EXPECT_EQ(engine->FailureStreak(), 3);
    mirrors.SetLines({good});
    RunPoll(Payload("2024.01.02 10:00:00"));
    EXPECT_EQ(engine->FailureStreak(), 0);
    mirrors.SetLines({bad, good});
    for (int i = 0; i < 3; ++i) {
        RunPoll("");
    }
    EXPECT_EQ(mirrors.ServerIndex(), 0);
}

TEST_F(Poll, ErrorsLogMessagePayloadAndTime) {
    engine->SetSignals(SplitRecords(Payload("2024.01.02 10:00:00")));
    RunPoll(Payload("garbage"));
    EXPECT_EQ(statuses, (std::vector<std::string>{"Connected!", "Disconnect!"}));

    terminalDirectory = "/mt4";
    exportError = true;
    RunPoll(Payload("2024.01.02 10:00:30"));
    EXPECT_EQ(statuses, (std::vector<std::string>{"Connected!", "Disconnect!"}));
    EXPECT_EQ(displays, 0);

    mirror.SetSoapHandler([](const std::string&) {
        return test::MirrorReply{500,
                                 "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
                                 "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                 "<SOAP-ENV:Body><SOAP-ENV:Fault><faultstring>Client "
                                 "unknown</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>"
                                 "</SOAP-ENV:Envelope>"};
    });
    RunPoll("");

    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{
                  "'garbage' is not a valid date and time, " + Payload("garbage") + LogSuffix(),
                  "Cannot create file /mt4/EURUSD, " + Payload("2024.01.02 10:00:30") + LogSuffix(),
                  "Client unknown, " + LogSuffix()}));
    EXPECT_EQ(mirrors.ServerIndex(), 0);
}

TEST_F(Poll, MirrorLineThatIsNotAWebAddressFails) {
    mirrors.SetLines({"file:///etc"});
    RunPoll("");
    EXPECT_EQ(statuses, std::vector<std::string>{"Disconnect!"});
    EXPECT_EQ(mirror.SoapCalls(), 0);
    ASSERT_EQ(LogLines().size(), 1u);
}

TEST_F(Poll, TickWhileInFlightIsSkipped) {
    {
        std::lock_guard lock(mutex);
        payload = Payload("2024.01.02 10:00:00");
    }
    ASSERT_TRUE(engine->Timer1Timer());
    EXPECT_TRUE(engine->PollInFlight());
    EXPECT_FALSE(engine->Timer1Timer());
    ASSERT_TRUE(test::WaitUntil([&]() { return finished == 1; }));
    test::WaitUntil([]() { return false; }, 100);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(mirror.SoapCalls(), 1);
}

TEST_F(Poll, DestroyedMidPollStaysQuiet) {
    mirror.SetSoapHandler([](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return test::MirrorReply{200, test::SoapReply("x)")};
    });
    ASSERT_TRUE(engine->Timer1Timer());
    engine.reset();
    test::WaitUntil([]() { return false; }, 400);
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(statuses.empty());
}

TEST_F(Poll, OverrideSetsTheIndexAndPolls) {
    RunPoll(Payload("2024.01.02 10:00:00"));
    EXPECT_THROW(
        {
            try {
                engine->OverrideServerIndex("abc");
            } catch (const Error& error) {
                EXPECT_STREQ(error.what(), "'abc' is not a valid integer value");
                throw;
            }
        },
        Error);
    EXPECT_EQ(mirrors.ServerIndex(), 0);

    const int before = finished;
    engine->OverrideServerIndex("2");
    EXPECT_EQ(mirrors.ServerIndex(), 2);
    EXPECT_EQ(shownIndexes.back(), 2);
    ASSERT_TRUE(test::WaitUntil([&]() { return finished > before; }));
    EXPECT_EQ(mirror.SoapCalls(), 2);
}

TEST(IntegerText, ReadsWhatTheFieldMayHold) {
    const struct {
        const char* text;
        std::optional<int> value;
    } cases[] = {
        {"12", 12},         {"-3", -3},
        {"+4", 4},          {"  5", 5},
        {"5 ", {}},         {"", {}},
        {"1.5", {}},        {"0x10", {}},
        {"+-1", {}},        {"2147483647", 2147483647},
        {"2147483648", {}}, {"-2147483648", -2147483647 - 1},
    };
    for (const auto& c : cases) {
        if (c.value) {
            EXPECT_EQ(ParseIntegerText(c.text), *c.value) << c.text;
        } else {
            EXPECT_THROW(ParseIntegerText(c.text), Error) << c.text;
        }
    }
}

TEST(SymbolList, ChangesOnlyWhenCountOrSymbolsDiffer) {
    const SignalList records = SplitRecords(Payload("t", {"EURUSDm", "GBPUSD"}));
    const std::vector<std::string> current = {"EURUSD", "GBPUSD"};
    const struct {
        const char* name;
        std::vector<std::string> items;
        bool changed;
    } cases[] = {
        {"same (short symbols)", current, false},
        {"one differs", {"EURUSD", "USDJPY"}, true},
        {"fewer items", {"EURUSD"}, true},
        {"more items", {"EURUSD", "GBPUSD", "USDJPY"}, true},
        {"empty list", {}, true},
    };
    for (const auto& c : cases) {
        const SymbolListUpdate update = UpdateSymbolList(c.items, records);
        EXPECT_EQ(update.changed, c.changed) << c.name;
        EXPECT_EQ(update.items, current) << c.name;
    }
    EXPECT_FALSE(UpdateSymbolList({}, {}).changed);
}

TEST(ErrorLog, AppendsLinesAndCreatesTheFile) {
    QTemporaryDir directory;
    const std::string path = directory.path().toStdString() + "/error_log.txt";
    AppendErrorLog(path, "first, , 4.3.2024");
    AppendErrorLog(path, "second");
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), "first, , 4.3.2024\nsecond\n");

    EXPECT_THROW(AppendErrorLog(directory.path().toStdString() + "/missing/error_log.txt", "x"),
                 Error);
}

}  // namespace
}  // namespace orvanel
