#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "ClientFolder.h"
#include "GuiFixture.h"
#include "SoapMirror.h"
#include "app/AppEntry.h"
#include "app/SingleInstance.h"
#include "settings/Settings.h"

namespace orvanel {
namespace {

using guitest::LedgerCount;
using guitest::ReadBytes;
using guitest::WriteBytes;

constexpr int kWaitMs = 30000;

// Moments of the client's life that the test can see from outside: it holds the single-instance
// lock (main has run, the start-up is about to begin or has begun), or its first poll has reached
// the mirror (it is running).
enum class Moment { LockTaken, Polling };

struct StopCase {
    int signalNumber;
    Moment moment;
    // A second signal right behind the first: the shutdown it interrupts is not cut short.
    bool twice;
};

std::string CaseName(const ::testing::TestParamInfo<StopCase>& info) {
    const char* name = info.param.signalNumber == SIGTERM  ? "Term"
                       : info.param.signalNumber == SIGINT ? "Int"
                                                           : "Hup";
    return std::string(name) + (info.param.moment == Moment::LockTaken ? "OnceLocked" : "Polling") +
           (info.param.twice ? "Twice" : "");
}

// The real executable over a trader's files, stopped by the system at some moment of its life.
// Whichever phase the signal meets (before the start-up, in it, polling), the exit is a normal
// one with status 0 and the trader's ledger, alarm lines and settings are those seeded.
class StopSignalTest : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Make());
        std::string ledger(2400, '\0');
        ledger[0] = 3;
        ledger[24] = static_cast<char>(0xFE);
        ledger[25] = ledger[26] = ledger[27] = static_cast<char>(0xFF);
        ASSERT_TRUE(WriteBytes(Data("ord.bin"), ledger));
        ASSERT_TRUE(WriteBytes(Data("log.txt"), "line A\r\nline B\r\n"));
        // No lamp number: a poll that gets through steps nothing, so the seeded ledger is what
        // every phase must leave.
        ASSERT_TRUE(WriteBytes(Data("orvanel.INI"), "[Form]\r\nsound=1\r\nOpenS=0\r\nMaxS=40\r\n"));
        ASSERT_TRUE(WriteBytes(Data("server.txt"), mirror_.BaseUrl()));
        mirror_.SetPayload(guitest::SignalRecord("EURUSD", "0.9", "2026.12.15 10:00") +
                           guitest::SignalRecord("GBPUSD", "-0.9", "2026.12.15 10:00"));
    }

    QString Path(const char* name) const { return folder_.Path(name); }
    std::string Data(const char* name) const {
        return (Path("data") + u'/' + QString::fromLatin1(name)).toStdString();
    }

    guitest::ClientFolder folder_;
    guitest::SoapMirror mirror_;
};

TEST_P(StopSignalTest, ExitsNormallyAndKeepsTheTradersFiles) {
    const StopCase& stop = GetParam();
    QProcess client;
    ASSERT_TRUE(folder_.Start(client, QStringLiteral(ORVANEL_EXECUTABLE), kWaitMs));
    const QString lock =
        Path("run") + u'/' + QString::fromLatin1(kInstanceName) + QStringLiteral(".lock");
    if (stop.moment == Moment::LockTaken) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(lock); }, kWaitMs));
    } else {
        ASSERT_TRUE(QTest::qWaitFor([&] { return mirror_.SoapCalls() > 0; }, kWaitMs));
    }
    const pid_t pid = static_cast<pid_t>(client.processId());
    ASSERT_GT(pid, 0);
    ::kill(pid, stop.signalNumber);
    if (stop.twice) {
        ::kill(pid, stop.signalNumber);
    }
    ASSERT_TRUE(client.waitForFinished(kWaitMs));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);

    const std::string ledger = ReadBytes(Data("ord.bin"));
    ASSERT_EQ(ledger.size(), 2400u);
    EXPECT_EQ(LedgerCount(ledger, 0), 3);
    EXPECT_EQ(LedgerCount(ledger, 1), -2);
    EXPECT_EQ(ReadBytes(Data("log.txt")), "line A\r\nline B\r\n");
    const orvanel::Settings settings = LoadSettings(Data("orvanel.INI"));
    EXPECT_TRUE(settings.sound);
    EXPECT_EQ(settings.openLamps, 0);
    EXPECT_EQ(settings.sensitivity, 40);
    // The lock went with the process, whenever it ended.
    SingleInstance next(QString::fromLatin1(kInstanceName), Path("run"));
    EXPECT_TRUE(next.TryAcquire());
}

std::vector<StopCase> StopCases() {
    std::vector<StopCase> cases;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        for (Moment moment : {Moment::LockTaken, Moment::Polling}) {
            cases.push_back({number, moment, false});
            cases.push_back({number, moment, true});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Moments, StopSignalTest, ::testing::ValuesIn(StopCases()), CaseName);

}  // namespace
}  // namespace orvanel
