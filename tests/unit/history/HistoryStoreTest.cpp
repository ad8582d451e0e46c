#include "history/HistoryStore.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

namespace orvanel {
namespace {

constexpr std::int64_t kT0 = 1714521600000;  // 2024-05-01 00:00:00 UTC
constexpr std::int64_t kDay = 24LL * 3600 * 1000;

// The threaded front: calls return at once, answers come back as values on the caller's thread,
// and start-up prunes and reports a damaged file.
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

TEST(HistoryStoreTest, OrderTypeFollowsSoundAndCount) {
    EXPECT_EQ(OrderTypeOf(true, 3), HistoryOrderType::Close);
    EXPECT_EQ(OrderTypeOf(true, -3), HistoryOrderType::Close);
    EXPECT_EQ(OrderTypeOf(false, 1), HistoryOrderType::Buy);
    EXPECT_EQ(OrderTypeOf(false, -1), HistoryOrderType::Sell);
}

}  // namespace
}  // namespace orvanel
