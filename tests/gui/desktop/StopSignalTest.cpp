#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <map>
#include <memory>
#include <vector>

#include "ClientFolder.h"
#include "GuiFixture.h"
#include "SoapMirror.h"
#include "app/AppEntry.h"
#include "platform/app/SingleInstance.h"
#include "settings/Settings.h"

namespace orvanel {
namespace {

using guitest::LedgerCount;
using guitest::ReadBytes;
using guitest::WriteBytes;

constexpr int kWaitMs = 30000;

const char* SignalName(int number) {
    return number == SIGTERM ? "Term" : number == SIGINT ? "Int" : "Hup";
}

// A trader's folder for the real executable (a ledger, an alarm log, settings) and the mirror
// it polls. Whichever phase a stop signal meets (before the start-up, in it, polling, shutting
// down), the exit is a normal one with status 0, the trader's files are those seeded and the
// single-instance lock is free again.
class SeededTrader {
public:
    // False when a folder or file could not be made.
    bool Make() {
        if (!folder_.Make()) {
            return false;
        }
        std::string ledger(2400, '\0');
        ledger[0] = 3;
        ledger[24] = static_cast<char>(0xFE);
        ledger[25] = ledger[26] = ledger[27] = static_cast<char>(0xFF);
        // No lamp number in the records: a poll that gets through steps nothing, so the seeded
        // ledger is what every phase must leave.
        mirror_.SetPayload(guitest::SignalRecord("EURUSD", "0.9", "2026.12.15 10:00") +
                           guitest::SignalRecord("GBPUSD", "-0.9", "2026.12.15 10:00"));
        return WriteBytes(Data("ord.bin"), ledger) &&
               WriteBytes(Data("log.txt"), "line A\r\nline B\r\n") &&
               WriteBytes(Data("orvanel.INI"), "[Form]\r\nsound=1\r\nOpenS=0\r\nMaxS=40\r\n") &&
               WriteBytes(Data("server.txt"), mirror_.BaseUrl());
    }

    bool Start(QProcess& client) const {
        return folder_.Start(client, QStringLiteral(ORVANEL_EXECUTABLE), kWaitMs);
    }

    QString LockPath() const {
        return folder_.Path("run") + u'/' + QString::fromLatin1(kInstanceName) +
               QStringLiteral(".lock");
    }
    const guitest::SoapMirror& Mirror() const { return mirror_; }

    // Every file and folder under the trader's folders with its content and modification time.
    std::map<QString, std::pair<QByteArray, qint64>> Snapshot() const {
        std::map<QString, std::pair<QByteArray, qint64>> entries;
        QDirIterator it(folder_.Root(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            QByteArray content;
            if (info.isFile()) {
                QFile file(path);
                content = file.open(QIODevice::ReadOnly) ? file.readAll() : "<unreadable>";
            }
            entries[path] = {content, info.lastModified().toMSecsSinceEpoch()};
        }
        return entries;
    }

    void ExpectSeededFilesKept() const {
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
        SingleInstance next(QString::fromLatin1(kInstanceName), folder_.Path("run"));
        EXPECT_TRUE(next.TryAcquire());
    }

private:
    std::string Data(const char* name) const {
        return (folder_.Path("data") + u'/' + QString::fromLatin1(name)).toStdString();
    }

    guitest::ClientFolder folder_;
    guitest::SoapMirror mirror_;
};

void ExpectNormalExit(const QProcess& client) {
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);
}

void SendStop(const QProcess& client, int signalNumber, bool twice) {
    const pid_t pid = static_cast<pid_t>(client.processId());
    ASSERT_GT(pid, 0);
    ::kill(pid, signalNumber);
    if (twice) {
        ::kill(pid, signalNumber);
    }
}

// Whether the process has begun running the program's own code: the launcher's first act is to
// block the stop signals, and the client it becomes unblocks them once its handlers are in. Until
// then the kernel is still loading the executable, a time in which no program can keep a signal
// from killing it, so "at once" is the first moment the program runs.
bool RunsOwnCode(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return true;  // already gone
    }
    const QByteArray text = status.readAll();
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("State:") && line.contains('Z')) {
            return true;  // ended, not yet reaped
        }
        if (line.startsWith("SigBlk:")) {
            bool ok = false;
            const qulonglong blocked = line.mid(7).trimmed().toULongLong(&ok, 16);
            if (ok && (blocked & (1ull << (SIGTERM - 1))) != 0) {
                return true;
            }
        }
    }
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // The client unblocked them again: it is past its own start.
    return exe.endsWith(QStringLiteral("/libexec/orvanel/orvanel"));
}

void WaitUntilRunningOwnCode(const QProcess& client) {
    const pid_t pid = static_cast<pid_t>(client.processId());
    QDeadlineTimer deadline(kWaitMs);
    while (!RunsOwnCode(pid) && !deadline.hasExpired()) {
        QThread::yieldCurrentThread();
    }
}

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
    return std::string(SignalName(info.param.signalNumber)) +
           (info.param.moment == Moment::LockTaken ? "OnceLocked" : "Polling") +
           (info.param.twice ? "Twice" : "");
}

class StopSignalTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopSignalTest, ExitsNormallyAndKeepsTheTradersFiles) {
    const StopCase& stop = GetParam();
    SeededTrader trader;
    ASSERT_TRUE(trader.Make());
    QProcess client;
    ASSERT_TRUE(trader.Start(client));
    if (stop.moment == Moment::LockTaken) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(trader.LockPath()); }, kWaitMs));
    } else {
        ASSERT_TRUE(QTest::qWaitFor([&] { return trader.Mirror().SoapCalls() > 0; }, kWaitMs));
    }
    SendStop(client, stop.signalNumber, stop.twice);
    ASSERT_TRUE(client.waitForFinished(kWaitMs));
    ExpectNormalExit(client);
    trader.ExpectSeededFilesKept();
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

// A stop request already waiting when the program starts (sent to the process before its
// executable runs: the child blocks the signal, raises it and becomes the launcher) ends it
// with status 0 before the start-up begins: no file is made or changed, no mirror is asked.
class EarlyStopSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(EarlyStopSignalTest, EndsBeforeAnyFileIsMadeOrChanged) {
    const int signalNumber = GetParam();
    SeededTrader trader;
    ASSERT_TRUE(trader.Make());
    const auto before = trader.Snapshot();
    QProcess client;
    client.setChildProcessModifier([signalNumber] {
        sigset_t pending;
        sigemptyset(&pending);
        sigaddset(&pending, signalNumber);
        ::sigprocmask(SIG_BLOCK, &pending, nullptr);
        ::raise(signalNumber);
    });
    ASSERT_TRUE(trader.Start(client));
    ASSERT_TRUE(client.waitForFinished(kWaitMs));
    ExpectNormalExit(client);
    EXPECT_EQ(trader.Mirror().SoapCalls(), 0);
    const auto after = trader.Snapshot();
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [path, entry] : after) {
        const auto found = before.find(path);
        EXPECT_TRUE(found != before.end() && found->second == entry)
            << "made or changed: " << path.toStdString();
    }
    trader.ExpectSeededFilesKept();
}

INSTANTIATE_TEST_SUITE_P(Pending, EarlyStopSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(SignalName(info.param));
                         });

// The same signals sent a fixed time after the process was started, from the very first moment
// (while the executable is still being loaded) to a running client. Which phase each time meets
// depends on the machine; the outcome must not. The times of one signal run side by side, each
// client in its own folder, so the table stays quick.
struct TimedStopCase {
    int signalNumber;
    bool twice;
};

std::string TimedCaseName(const ::testing::TestParamInfo<TimedStopCase>& info) {
    return std::string(SignalName(info.param.signalNumber)) + (info.param.twice ? "Twice" : "");
}

class TimedStopSignalTest : public ::testing::TestWithParam<TimedStopCase> {};

TEST_P(TimedStopSignalTest, EveryMomentAfterStartExitsNormallyAndKeepsTheTradersFiles) {
    const TimedStopCase& stop = GetParam();
    const int afterMs[] = {0, 10, 50, 150, 400};
    std::vector<std::unique_ptr<SeededTrader>> traders;
    std::vector<std::unique_ptr<QProcess>> clients;
    for (int ms : afterMs) {
        SCOPED_TRACE(ms);
        traders.push_back(std::make_unique<SeededTrader>());
        ASSERT_TRUE(traders.back()->Make());
        clients.push_back(std::make_unique<QProcess>());
        QProcess& client = *clients.back();
        ASSERT_TRUE(traders.back()->Start(client));
        if (ms == 0) {
            WaitUntilRunningOwnCode(client);
            SendStop(client, stop.signalNumber, stop.twice);
        } else {
            QTimer::singleShot(
                ms, &client, [&client, stop] { SendStop(client, stop.signalNumber, stop.twice); });
        }
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
        SCOPED_TRACE(afterMs[i]);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return clients[i]->state() == QProcess::NotRunning; }, kWaitMs));
        ExpectNormalExit(*clients[i]);
        traders[i]->ExpectSeededFilesKept();
    }
}

INSTANTIATE_TEST_SUITE_P(
    AfterStart, TimedStopSignalTest,
    ::testing::Values(TimedStopCase{SIGTERM, false}, TimedStopCase{SIGTERM, true},
                      TimedStopCase{SIGINT, false}, TimedStopCase{SIGINT, true},
                      TimedStopCase{SIGHUP, false}, TimedStopCase{SIGHUP, true}),
    TimedCaseName);

}  // namespace
}  // namespace orvanel
