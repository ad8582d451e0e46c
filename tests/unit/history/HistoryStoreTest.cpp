#include "history/HistoryStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>

#include "history/HistoryDatabase.h"

namespace orvanel {
namespace {

constexpr std::int64_t kT0 = 1714521600000;  // 2024-05-01 00:00:00 UTC
constexpr std::int64_t kDay = 24LL * 3600 * 1000;

// The threaded front: calls return at once, answers come back as values on the caller's thread,
// and start-up prunes and reports a damaged file.
// A file another program holds at the start is opened a while later by the store itself, with no
// poll to prompt it, and what it held is there.
TEST(HistoryStoreTest, AFileHeldAtTheStartOpensOnceReleasedWithoutAWrite) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.db"));
    HistoryOptions options;
    options.locale = QLocale::c();
    options.reopenDelayMs = 0;
    {
        HistoryDatabase db(path.toStdString(), "store-held-fill", options);
        ASSERT_TRUE(db.Open());
        ASSERT_EQ(db.AppendPoll(kT0, {{"EURUSD", "T0", "0.1", "1.1"}}), 1);
    }
    {
        QSqlDatabase raw =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("store-holder"));
        raw.setDatabaseName(path);
        ASSERT_TRUE(raw.open());
        QSqlQuery hold(raw);
        ASSERT_TRUE(hold.exec(QStringLiteral("PRAGMA journal_mode=DELETE")));
        hold.finish();
        ASSERT_TRUE(hold.exec(QStringLiteral("BEGIN EXCLUSIVE")));

        HistoryStore store(path.toStdString(), options);
        store.SetClock([] { return kT0 + kDay; });
        QSignalSpy started(&store, &HistoryStore::started);
        QSignalSpy messages(&store, &HistoryStore::message);
        store.Start();
        ASSERT_TRUE(started.wait(20000));
        EXPECT_FALSE(started.at(0).at(0).toBool());
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages.at(0).at(0).toString().contains(QStringLiteral("left as it is")));

        ASSERT_TRUE(hold.exec(QStringLiteral("ROLLBACK")));
        hold.finish();
        raw.close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return started.size() == 2; }, 20000));
        EXPECT_TRUE(started.at(1).at(0).toBool());
        QSignalSpy spans(&store, &HistoryStore::spanReady);
        store.RequestSpan({"EURUSD", 0, kT0 + kDay});
        ASSERT_TRUE(spans.wait(5000));
        const HistorySpanData span = spans.at(0).at(0).value<HistorySpanData>();
        EXPECT_EQ(span.error, "");
        EXPECT_EQ(span.samples.size(), 1u);
        EXPECT_EQ(messages.size(), 1);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("store-holder"));
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("history.db.damaged-*")}).size(), 0);
}

TEST(HistoryStoreTest, AnswersByValueOnTheCallersThread) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.db"));
    {
        QFile garbage(path);
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(4096, 'x'));
    }
    HistoryOptions options;
    options.locale = QLocale::c();
    HistoryStore store(path.toStdString(), options);
    store.SetClock([] { return kT0 + 100 * kDay; });
    QSignalSpy started(&store, &HistoryStore::started);
    QSignalSpy messages(&store, &HistoryStore::message);
    QSignalSpy stored(&store, &HistoryStore::pollStored);
    store.Start();
    ASSERT_TRUE(started.wait(5000));
    EXPECT_TRUE(started.at(0).at(0).toBool());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.at(0).at(0).toString().contains(QStringLiteral("moved to")));

    // Older than 90 days before the store's clock: the next start-up prune removes it.
    store.AppendPoll(kT0, {{"EURUSD", "T0", "0.1", "1.1"}});
    store.AppendPoll(kT0 + 99 * kDay, {{"EURUSD", "T1", "0.2", "1.2"}});
    store.AppendAlarmSteps(kT0 + 99 * kDay, {{"EURUSD", OrderTypeOf(false, -1), -1, "1.2", "T1"}});
    ASSERT_TRUE(stored.wait(5000) || stored.size() > 0);

    const Qt::HANDLE guiThread = QThread::currentThreadId();
    Qt::HANDLE answeredOn = nullptr;
    HistorySpanData answer;
    QObject::connect(&store, &HistoryStore::spanReady, [&](const HistorySpanData& data) {
        answeredOn = QThread::currentThreadId();
        answer = data;
    });
    QSignalSpy spans(&store, &HistoryStore::spanReady);
    store.RequestSpan({"EURUSD", 0, kT0 + 100 * kDay});
    ASSERT_TRUE(spans.wait(5000));
    EXPECT_EQ(answeredOn, guiThread);
    ASSERT_EQ(answer.samples.size(), 2u);
    ASSERT_EQ(answer.alarms.size(), 1u);
    EXPECT_EQ(answer.alarms[0].type, HistoryOrderType::Sell);

    store.Prune(kT0 + 100 * kDay);
    store.RequestSpan({"EURUSD", 0, kT0 + 100 * kDay});
    ASSERT_TRUE(spans.wait(5000));
    ASSERT_EQ(answer.samples.size(), 1u);
    EXPECT_EQ(answer.samples[0].marketTime, "T1");
    EXPECT_EQ(messages.size(), 1);
}

// Nobody asks for it: a store opened over an old file prunes past retention and folds what is
// older than a week on its own, between the other work, and says when the round is over.
TEST(HistoryStoreTest, StartUpPrunesAndFoldsAnOldFileWithoutBeingAsked) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("history.db")).toStdString();
    HistoryOptions options;
    options.locale = QLocale::c();
    const std::int64_t now = kT0 + 100 * kDay;
    {
        HistoryDatabase db(path, "fill", options);
        ASSERT_TRUE(db.Open());
        // Two polls past retention, an hour of polls 30 days ago, and today.
        db.AppendPoll(now - 95 * kDay, {{"EURUSD", "A", "0.1", "1.1"}, {"GONE", "A", "0.1", "1"}});
        db.AppendPoll(now - 91 * kDay, {{"EURUSD", "B", "0.2", "1.1"}});
        for (int i = 0; i < 240; ++i) {
            db.AppendPoll(now - 30 * kDay + i * 15000LL,
                          {{"EURUSD", "C" + std::to_string(i), i == 7 ? "-0.8" : "0.3", "1.2"}});
        }
        db.AppendPoll(now, {{"EURUSD", "D", "0.4", "1.3"}});
        db.AppendAlarmSteps(now - 95 * kDay, {{"EURUSD", HistoryOrderType::Buy, 1, "1.1", "A"}});
        db.AppendAlarmSteps(now - 30 * kDay, {{"EURUSD", HistoryOrderType::Buy, 1, "1.2", "C"}});
    }
    HistoryStore store(path, options);
    store.SetClock([now] { return now; });
    QSignalSpy maintained(&store, &HistoryStore::maintained);
    QSignalSpy messages(&store, &HistoryStore::message);
    store.Start();
    ASSERT_TRUE(maintained.wait(10000));
    EXPECT_EQ(maintained.at(0).at(0).toLongLong(), 4);  // 3 samples and 1 alarm step
    EXPECT_EQ(maintained.at(0).at(1).toLongLong(), 240 - 12);
    EXPECT_TRUE(messages.isEmpty());

    HistorySpanData data;
    std::size_t known = 0;
    store.RunAndWait([&](HistoryDatabase& db) {
        data = db.Query({"EURUSD", 0, now});
        known = db.KnownSymbols();
    });
    EXPECT_EQ(known, 1u);
    ASSERT_EQ(data.samples.size(), 13u);
    EXPECT_EQ(data.samples[0].pollMs, now - 30 * kDay);
    EXPECT_EQ(data.samples[0].signalMin, -0.8);
    EXPECT_EQ(data.samples[0].signalMax, 0.3);
    EXPECT_EQ(data.samples.back().marketTime, "D");
    EXPECT_EQ(data.alarms.size(), 1u);
}

// The daily round follows the clock the rows are stamped with: a poll a day after the last round
// began starts the next one, however long the process itself ran.
TEST(HistoryStoreTest, APollADayAfterTheLastRoundBeginsTheNext) {
    QTemporaryDir dir;
    HistoryOptions options;
    options.locale = QLocale::c();
    HistoryStore store(dir.filePath(QStringLiteral("history.db")).toStdString(), options);
    std::atomic<std::int64_t> now{kT0};
    store.SetClock([&now] { return now.load(); });
    QSignalSpy maintained(&store, &HistoryStore::maintained);
    store.Start();
    ASSERT_TRUE(maintained.wait(10000));
    for (int i = 0; i < 240; ++i) {
        store.AppendPoll(kT0 + i * 15000LL,
                         {{"EURUSD", "C" + std::to_string(i), i == 7 ? "-0.8" : "0.3", "1.2"}});
    }
    now = kT0 + 8 * kDay;
    store.AppendPoll(now, {{"EURUSD", "D", "0.4", "1.3"}});
    ASSERT_TRUE(maintained.wait(10000));
    ASSERT_EQ(maintained.size(), 2);
    EXPECT_EQ(maintained.at(1).at(1).toLongLong(), 240 - 12);
}

TEST(HistoryStoreTest, OrderTypeFollowsSoundAndCount) {
    EXPECT_EQ(OrderTypeOf(true, 3), HistoryOrderType::Close);
    EXPECT_EQ(OrderTypeOf(true, -3), HistoryOrderType::Close);
    EXPECT_EQ(OrderTypeOf(false, 1), HistoryOrderType::Buy);
    EXPECT_EQ(OrderTypeOf(false, -1), HistoryOrderType::Sell);
}

}  // namespace
}  // namespace orvanel
