/*
 * Tests a misbehaving mirror server from its parts up to real traffic. The first three tests check
 * the seeded schedule of reply kinds, the random-walk market and the expected ledger on their own,
 * without a server. The fixture then starts a mirror and sends it real client requests, pumping
 * the Qt event loop until each callback has filled its result. Because a seed fixes the schedule,
 * the main test draws the same sequence beside the mirror and knows which outcome to demand for
 * each request. This holds only while every mirror request matches exactly one draw.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <memory>
#include <optional>

#include "ExpectedLedger.h"
#include "MisbehavingMirror.h"
#include "SoakMarket.h"
#include "SoakSchedule.h"
#include "Version.h"
#include "feed/HttpClient.h"
#include "feed/SoapClient.h"
#include "signal/SignalRecord.h"

namespace orvanel::soak {
namespace {

TEST(SoakSchedule, IsSeededMostlyGoodAndHoldsEveryFault) {
    const std::vector<ReplyKind> schedule = MakeSchedule(7, 10000);
    EXPECT_EQ(schedule, MakeSchedule(7, 10000));
    EXPECT_NE(schedule, MakeSchedule(8, 10000));
    // The mirror test compares stale and older replies with the last good one, so a schedule has
    // to open with a good reply.
    EXPECT_EQ(schedule.front(), ReplyKind::Good);
    // A stream drawn one by one is the same schedule.
    SoakSchedule stream(7);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(stream.Next(), schedule[static_cast<std::size_t>(i)]) << i;
    }
    const std::vector<int> counts = CountKinds(schedule, 10000);
    // Good replies take about 70 percent and the ten other kinds 3 percent each: 7000 + 10 * 300 =
    // 10000. The margins are a little over four standard deviations wide, about 46 for the good
    // count and 17 for the others.
    EXPECT_NEAR(counts[0], 7000, 200);
    for (int kind = 1; kind < kReplyKinds; ++kind) {
        EXPECT_NEAR(counts[static_cast<std::size_t>(kind)], 300, 70)
            << KindName(static_cast<ReplyKind>(kind));
    }
}

TEST(SoakMarket, WalksWithinTheStepAndAdvancesAMinute) {
    SoakMarket market(3, 8, 0.09);
    // The walk is expected to start near zero, so the first reply is also held to one step.
    std::vector<double> previous(8, 0.0);
    std::string previousTime;
    for (int reply = 0; reply < 2000; ++reply) {
        const std::string payload = market.Next();
        const SignalList records = SplitRecords(payload);
        ASSERT_EQ(records.size(), 8u);
        const std::string time = ExtractField(payload, "Time");
        EXPECT_EQ(time, SoakMarket::TimeText(reply));
        // Comparing times as text works because the fields have fixed width and run from year to
        // second; the empty start value sorts before them all.
        EXPECT_GT(time, previousTime);
        previousTime = time;
        for (std::size_t s = 0; s < records.size(); ++s) {
            const double signal = std::stod(ExtractField(records[s], "Signal"));
            EXPECT_LE(std::abs(signal - previous[s]), 0.09 + 1e-12) << reply;
            EXPECT_LE(std::abs(signal), 1.0);
            previous[s] = signal;
        }
    }
    // Older: five minutes back, every signal across zero.
    const std::string older = market.Older();
    // The last of the 2000 replies was minute 1999, so five minutes back is 1994.
    EXPECT_EQ(ExtractField(older, "Time"), SoakMarket::TimeText(1994));
    EXPECT_EQ(SplitRecords(older).size(), 8u);
    EXPECT_EQ(SoakMarket::TimeText(0), "2026.01.05 00:00:00");
    EXPECT_EQ(SoakMarket::TimeText(-5), "2026.01.04 23:55:00");
    // 27 days after 5 January is 1 February, and the remaining 61 minutes give 01:01.
    EXPECT_EQ(SoakMarket::TimeText(27 * 24 * 60 + 61), "2026.02.01 01:01:00");
}

TEST(ExpectedLedger, FollowsTheAlarmPassAndSettlesWhenTheStepFitsTheThreshold) {
    // Hand-checked: x = 0.09375; 0.1 steps once (d = 0.1), 0.0 steps back (d = -0.09375 is not
    // beyond x, so it stays), -0.2 closes and opens short.
    ExpectedLedger ledger(0.09375);
    // The signal is passed as text so that the ledger reads exactly the digits written here.
    const auto payload = [](const char* signal, int minute) {
        return "(Symbol=EURUSD,Signal=" + std::string(signal) +
               ",Price=1.1,Time=" + SoakMarket::TimeText(minute) + ",Digits=5)";
    };
    ledger.Accept(payload("0.1", 0));
    EXPECT_EQ(DescribeLedger(ledger.Table()), "0:1");
    ledger.Accept(payload("0.0", 1));
    EXPECT_EQ(DescribeLedger(ledger.Table()), "0:1");
    ledger.Accept(payload("-0.2", 2));
    EXPECT_EQ(DescribeLedger(ledger.Table()), "");
    // Not caught up: a second pass would open short.
    EXPECT_TRUE(ledger.LastPassLeftSteps());

    // A largest step of 0.09 stays below both thresholds, so one pass per reply keeps up. With 0.2
    // against 0.03125 a single move can span several thresholds, and some pass must leave steps
    // behind.
    const struct {
        double maxStep;
        std::optional<double> x;
        bool settles;
    } cases[] = {{0.09, 0.09375, true},
                 {0.09, 0.28125, true},
                 {0.09, std::nullopt, true},
                 {0.2, 0.03125, false}};
    for (const auto& c : cases) {
        SoakMarket market(5, 8, c.maxStep);
        ExpectedLedger walk(c.x);
        bool settles = true;
        for (int reply = 0; reply < 3000; ++reply) {
            walk.Accept(market.Next());
            // Once false this stays false, so a single pass with steps left decides the case.
            settles = settles && !walk.LastPassLeftSteps();
        }
        EXPECT_EQ(settles, c.settles) << c.maxStep;
        EXPECT_EQ(walk.Accepted(), 3000);
        if (!c.x) {
            // Without a threshold the ledger must not open anything, however far the market walks.
            EXPECT_EQ(DescribeLedger(walk.Table()), "");
        }
    }
}

class SoakMirrorReplies : public ::testing::Test {
protected:
    // Sends one request and waits up to 20 seconds for its callback; an empty optional means that
    // none came. The result is shared with the callback, so one that arrives after the wait has
    // ended still writes to live memory.
    std::optional<SoapResult> Call() {
        auto proxy = BindSignalService(http, false, mirror.Base() + "/webservice/server.php");
        // The client's floor: a stall costs one second of silence.
        proxy->SetTimeouts(SoapTimeouts{1000, 1000, 1000});
        auto result = std::make_shared<std::optional<SoapResult>>();
        proxy->Signal(2, "soak", [result](SoapResult r) { *result = std::move(r); });
        // The proxy is dropped while the call is still pending, so the reply has to arrive without
        // it.
        proxy.reset();
        QElapsedTimer timer;
        timer.start();
        while (!result->has_value() && timer.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // processEvents returns at once when nothing is pending; the short sleep keeps the
            // loop from spinning.
            QThread::msleep(1);
        }
        return *result;
    }

    // Declaration order matters: http takes the address of context, so context comes first, and
    // the mirror, declared before both, is destroyed last. The seed 11 must match the schedule
    // drawn in the test below.
    MisbehavingMirror mirror{MirrorOptions{11, 4, 0.09, 0.09375}};
    QObject context;
    HttpClient http{&context};
};

TEST_F(SoakMirrorReplies, EachKindReachesTheClientAsDesigned) {
    // The replies follow the mirror's own schedule; requests go on until every kind has come.
    SoakSchedule schedule(11);
    std::vector<int> seen(kReplyKinds, 0);
    std::string lastGood;
    int kindsSeen = 0;
    // At 3 percent each, a rare kind is expected about 12 times in 400 requests, so the limit is
    // reached only if something is wrong.
    for (int request = 0; request < 400 && kindsSeen < kReplyKinds; ++request) {
        const ReplyKind kind = schedule.Next();
        const std::optional<SoapResult> result = Call();
        ASSERT_TRUE(result.has_value()) << request;
        const std::string name(KindName(kind));
        // The count is compared before it is raised, so a kind adds to kindsSeen only the first
        // time.
        if (seen[static_cast<std::size_t>(kind)]++ == 0) {
            ++kindsSeen;
        }
        switch (kind) {
            case ReplyKind::Good:
                ASSERT_TRUE(result->ok) << result->error;
                EXPECT_GT(ExtractField(result->value, "Time"), ExtractField(lastGood, "Time"));
                // Only good replies move this mark; stale and older ones are measured against it
                // and leave it alone.
                lastGood = result->value;
                break;
            case ReplyKind::StaleTime:
                ASSERT_TRUE(result->ok) << result->error;
                EXPECT_EQ(result->value, lastGood);
                break;
            case ReplyKind::OlderTime:
                ASSERT_TRUE(result->ok) << result->error;
                EXPECT_LT(ExtractField(result->value, "Time"), ExtractField(lastGood, "Time"));
                break;
            case ReplyKind::EmptyPayload:
                ASSERT_TRUE(result->ok) << result->error;
                EXPECT_EQ(result->value, "");
                break;
            case ReplyKind::Unterminated:
                // The reply itself is fine; the poll fails when it reads the time.
                ASSERT_TRUE(result->ok) << result->error.substr(0, 200);
                EXPECT_EQ(result->value.find(')'), std::string::npos);
                EXPECT_EQ(ExtractFieldView(result->value, "Time").size(), 2000000u);
                break;
            case ReplyKind::SoapFault:
                EXPECT_FALSE(result->ok);
                EXPECT_EQ(result->error, "Server busy, try again");
                break;
            case ReplyKind::Oversized:
                EXPECT_FALSE(result->ok);
                EXPECT_EQ(result->error, "Reply larger than 8 MiB");
                break;
            case ReplyKind::Stall:
            case ReplyKind::Drop:
            case ReplyKind::Reset:
                // A transfer that brought no reply reads as an empty body, which does not parse.
                EXPECT_FALSE(result->ok) << name;
                // Searching backwards from position 0 can match only at the start, which makes
                // this a prefix test.
                EXPECT_EQ(result->error.rfind("Premature end of document.\r\nLine: 1", 0), 0u)
                    << name << ": " << result->error;
                break;
            case ReplyKind::Junk:
                // An XML parse error of the text that is left after the clean-up.
                EXPECT_FALSE(result->ok);
                // The message and position depend on the junk sent, so only the part common to
                // parse errors is checked.
                EXPECT_NE(result->error.find("\r\nLine: "), std::string::npos) << result->error;
                break;
        }
    }
    EXPECT_EQ(kindsSeen, kReplyKinds);

    // The mirror's own tally agrees, and a stalled connection is released once the client left.
    const int requests = [&] {
        int total = 0;
        for (int count : seen) {
            total += count;
        }
        return total;
    }();
    QElapsedTimer timer;
    timer.start();
    MirrorTally tally = mirror.Tally();
    // The server may notice a departed client a little later, so the tally is read again for up to
    // five seconds; if time runs out, the check below fails.
    while (tally.openConnections > 0 && timer.elapsed() < 5000) {
        QThread::msleep(10);
        tally = mirror.Tally();
    }
    EXPECT_EQ(tally.openConnections, 0);
    EXPECT_EQ(tally.requests, requests);
    EXPECT_EQ(tally.kinds, seen);
    EXPECT_TRUE(tally.expectedLedgerSettles);
    int disconnects = 0;
    for (int kind = 0; kind < kReplyKinds; ++kind) {
        // The expected disconnects are derived from the kinds seen, so they follow the schedule if
        // the seed changes.
        if (EndsInDisconnect(static_cast<ReplyKind>(kind))) {
            disconnects += seen[static_cast<std::size_t>(kind)];
        }
    }
    EXPECT_EQ(tally.disconnects, disconnects);
}

TEST_F(SoakMirrorReplies, PlainPathsNameTheMirrorAndItsState) {
    const auto fetch = [&](const std::string& path) {
        auto result = std::make_shared<std::optional<FetchResult>>();
        PlainFetch(http, mirror.Base() + path, [result](FetchResult r) { *result = std::move(r); });
        QElapsedTimer timer;
        timer.start();
        while (!result->has_value() && timer.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        // A timeout becomes an ordinary failed result, so the comparisons below report it instead
        // of reading an empty optional.
        return result->value_or(FetchResult{false, "", "no answer"});
    };
    EXPECT_EQ(fetch("/webservice/server.txt").body, mirror.Base() + "\r\n");
    EXPECT_EQ(fetch("/ver.txt").body, kVersionText);
    ASSERT_TRUE(Call().has_value());
    const FetchResult state = fetch("/soak/state");
    // Two plain fetches came before the one service call, yet the count is 1: plain paths neither
    // count as requests nor use up the schedule.
    EXPECT_EQ(state.body.rfind("requests=1 disconnects=0 good=1 ", 0), 0u) << state.body;
    EXPECT_EQ(fetch("/nothing").error, "404 Not Found");
}

}  // namespace
}  // namespace orvanel::soak
