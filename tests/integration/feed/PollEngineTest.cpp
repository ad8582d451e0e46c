/*
 * Checks a poll from start to hand-over. PollEngine takes the current line of a MirrorList, calls
 * that mirror's SOAP service, gives the result to the caller's callback and then emits
 * pollFinished. The Poll fixture runs this against a local MirrorServer that answers with the
 * fixture's payload, and counts the signals. Two table tests at the end need no network: they
 * cover reading an integer field and deciding whether a symbol list has changed.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <mutex>
#include <thread>

#include "TestServers.h"
#include "base/Error.h"
#include "base/LocaleConvert.h"
#include "feed/MirrorList.h"
#include "feed/PollEngine.h"
#include "signal/SymbolList.h"

namespace orvanel {
namespace {

// Builds one record per symbol, each closed by a bracket. EURUSD with time t gives
// Symbol=EURUSD,Signal=0.5,Price=1.2345,Time=t,Volume=1) and the next record follows directly.
std::string Payload(const std::string& time,
                    const std::vector<std::string>& symbols = {"EURUSD", "GBPUSD"}) {
    std::string payload;
    for (const auto& symbol : symbols) {
        payload += "Symbol=" + symbol + ",Signal=0.5,Price=1.2345,Time=" + time + ",Volume=1)";
    }
    return payload;
}

// The transport half of the poll: one call at a time on the current mirror. What a reply means
// is the session's (tests/integration/session).
class Poll : public ::testing::Test {
protected:
    void SetUp() override {
        mirrors.SetLines({mirror.Base()});
        engine = std::make_unique<PollEngine>(mirrors);
        QObject::connect(engine.get(), &PollEngine::pollFinished, [this]() { ++finished; });
        mirror.SetSoapHandler([this](const std::string&) {
            // The server may run this handler while the test thread is busy elsewhere, so payload
            // is read under the lock.
            std::lock_guard lock(mutex);
            return test::MirrorReply{200, test::SoapReply(payload)};
        });
    }

    // Starts a poll and waits for it; the result the engine handed over.
    SoapResult RunPoll(int format = 2) {
        SoapResult got;
        bool done = false;
        // A count taken beforehand, not a flag, so that a second RunPoll in the same test waits
        // for its own signal.
        const int before = finished;
        EXPECT_TRUE(engine->Start(format, [&](SoapResult result) {
            // The poll is still in flight while its owner handles the reply.
            EXPECT_TRUE(engine->PollInFlight());
            // The callback comes before pollFinished, so the count must not have moved yet.
            EXPECT_EQ(finished, before);
            got = std::move(result);
            done = true;
        }));
        EXPECT_TRUE(test::WaitUntil([&]() { return finished > before; }));
        EXPECT_TRUE(done);
        EXPECT_FALSE(engine->PollInFlight());
        return got;
    }

    test::MirrorServer mirror;
    MirrorList mirrors;
    // Declared after mirrors, which it keeps using, so it is destroyed first. It is a pointer so
    // that a test can end it in the middle of a poll.
    std::unique_ptr<PollEngine> engine;
    std::mutex mutex;
    std::string payload;
    int finished = 0;
};

TEST_F(Poll, HandsOverThePayloadOfTheCurrentMirror) {
    payload = Payload("2024.01.02 10:00:00");
    const SoapResult result = RunPoll();
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value, payload);
    EXPECT_EQ(mirror.SoapCalls(), 1);
}

TEST_F(Poll, FormatFollowsTheLanguage) {
    for (const auto& [format, text] : {std::pair{1, "1"}, std::pair{2, "2"}}) {
        RunPoll(format);
        EXPECT_NE(mirror.LastSoapBody().find(std::string("<format xsi:type=\"xsd:int\">") + text +
                                             "</format>"),
                  std::string::npos)
            << format;
    }
}

TEST_F(Poll, MirrorLineThatIsNotAWebAddressFails) {
    // The engine already exists at this point, so the test also relies on Start reading the list
    // anew. The bad line is reported through the callback like other failures, and the mirror is
    // never called.
    mirrors.SetLines({"file:///etc"});
    const SoapResult result = RunPoll();
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(mirror.SoapCalls(), 0);
}

TEST_F(Poll, TickWhileInFlightIsSkipped) {
    {
        std::lock_guard lock(mutex);
        payload = Payload("2024.01.02 10:00:00");
    }
    int replies = 0;
    ASSERT_TRUE(engine->Start(2, [&](SoapResult) { ++replies; }));
    EXPECT_TRUE(engine->PollInFlight());
    // A refused Start returns false and drops its callback, which is why replies ends at 1 and not
    // 2.
    EXPECT_FALSE(engine->Start(2, [&](SoapResult) { ++replies; }));
    ASSERT_TRUE(test::WaitUntil([&]() { return finished == 1; }));
    // The skipped tick started nothing that could still answer.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(mirror.SoapCalls(), 1);
}

TEST_F(Poll, DestroyedMidPollStaysQuiet) {
    mirror.SetSoapHandler([](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return test::MirrorReply{200, test::SoapReply("x)")};
    });
    int replies = 0;
    ASSERT_TRUE(engine->Start(2, [&](SoapResult) { ++replies; }));
    // The handler sleeps for 300 ms, so the engine is destroyed while its reply is still
    // outstanding.
    engine.reset();
    // The engine's client joined its worker on the way out: anything it posted is queued now.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(replies, 0);
}

// Leading blanks and a single sign are accepted; trailing blanks, fractions, hex and values
// outside int throw. The smallest int is written as -2147483647 - 1 because 2147483648 does not
// fit an int even before the minus applies.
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
    // EURUSDm must count as EURUSD, or the first case would report a change.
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
        // The new items are filled in only on a change; otherwise they are empty, so a caller must
        // look at changed before using them.
        EXPECT_EQ(update.items, c.changed ? current : std::vector<std::string>{}) << c.name;
    }
    EXPECT_FALSE(UpdateSymbolList({}, {}).changed);
}

}  // namespace
}  // namespace orvanel
