/*
 * Exercises the history store from outside: it polls values in, queries, exports, folds and prunes
 * them, and compares the results with numbers worked out by hand. Each fixture test gets its own
 * temporary folder with one database path in it, so closing a database and making another on that
 * path shows what was kept in the file. Messages from databases that Make builds gather in one
 * list, and the failure tests count them as closely as the returned rows. Files of older layouts
 * and damaged pages are prepared through a second SQLite connection or by writing raw bytes, after
 * the store's own connection is closed. Bucketed queries are checked against a plain fold of the
 * full rows.
 */
#include "ReadOnlyFile.h"
#include "history/HistoryCsv.h"
#include "history/HistoryDatabase.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace orvanel {
namespace {

// Times are milliseconds in 64 bits: a day is 86400000, so 1000 days would not fit in 32.
constexpr std::int64_t kMinute = 60 * 1000;
constexpr std::int64_t kDay = 24 * 60 * kMinute;
// 2024-05-01 00:00:00 UTC.
constexpr std::int64_t kT0 = 1714521600000;

// The arguments stand in the order the tests vary them, while the braces below fill the record as
// symbol, time, signal, price. A call that leaves out price and time gets the same two texts each
// time, so two such records for a symbol differ only by signal.
HistoryRecordInput Record(std::string symbol, std::string signal, std::string price = "1.0812",
                          std::string time = "01.05.2024 10:00") {
    // The strings are taken by value and moved on, so the result owns its texts and temporaries
    // passed in may go.
    return {std::move(symbol), std::move(time), std::move(signal), std::move(price)};
}

// Each test runs in a fresh fixture, so no file, message or counter carries over from one test to
// the next. Tests that loop over several cases have to clear the folder and the list themselves.
class HistoryDatabaseTest : public ::testing::Test {
protected:
    // The same path on each call: whatever one database leaves there, the next one made by Make
    // opens.
    std::string Path() const { return dir_.filePath(QStringLiteral("history.db")).toStdString(); }

    // A database on Path() whose messages land in messages_.
    std::unique_ptr<HistoryDatabase> Make(HistoryOptions options = {}) {
        // Overrides whatever locale the caller passed, so that "0.25" is read with a point as the
        // decimal separator on a machine set to a comma too.
        options.locale = QLocale::c();
        // The counter makes the name different for each database. That matters where a new one is
        // built before the old one is gone, as with db = Make() on a pointer that still holds a
        // database: the right side is complete before the old object is destroyed.
        auto db =
            std::make_unique<HistoryDatabase>(Path(), "test-" + std::to_string(++made_), options);
        // The handler keeps a pointer to the fixture. The databases are locals of the test bodies,
        // so they are destroyed before the fixture is.
        db->SetMessageHandler([this](const std::string& text) { messages_.push_back(text); });
        return db;
    }

    // Reads the stored rows without a bucket width, from time 0 to 1000 days after kT0, which is
    // later than any poll made here. An error is recorded as a failure of the test, so an empty
    // list is not mistaken for a symbol without rows.
    std::vector<HistorySample> All(HistoryDatabase& db, const std::string& symbol) {
        HistorySpanData data = db.Query({symbol, 0, kT0 + 1000 * kDay});
        EXPECT_EQ(data.error, "");
        return data.samples;
    }

    // The names come back relative to the folder, so callers join them with dir_.filePath before
    // opening or removing them.
    QStringList MovedAside() const {
        return QDir(dir_.path()).entryList({QStringLiteral("history.db.damaged-*")}, QDir::Files);
    }

    // Removes the folder and what is in it when the fixture goes.
    QTemporaryDir dir_;
    // Adds up over all databases of one test, which is how a test shows that a later database
    // stayed silent: the size does not change.
    std::vector<std::string> messages_;
    int made_ = 0;
};

// Follows three symbols through polls 15 seconds apart and then through a reopened file. The count
// AppendPoll returns is the number of rows written, not of records passed.
TEST_F(HistoryDatabaseTest, StoresChangedRecordsOnlyAndSurvivesReopening) {
    // A full symbol with bytes beyond ASCII keeps them; a cut "EURUSDm" is not "EURUSD".
    const std::string odd = "GBP\xE6\xAC\xA7m";
    {
        // The inner block ends the first database, so the checks after it can only be met from the
        // file.
        auto db = Make();
        ASSERT_TRUE(db->Open());
        // No symbol has an earlier value to compare with, so all three records become rows.
        EXPECT_EQ(db->AppendPoll(kT0, {Record("EURUSDm", "0.25"), Record(odd, "-0.5"),
                                       Record("EURUSD", "0.1")}),
                  3);
        // Unchanged records write nothing; one changed field is enough for a row.
        EXPECT_EQ(db->AppendPoll(kT0 + 15000, {Record("EURUSDm", "0.25"), Record(odd, "-0.5"),
                                               Record("EURUSD", "0.1")}),
                  0);
        // EURUSDm has a new price and EURUSD a new market time, while the odd symbol is unchanged:
        // two rows out of three records.
        EXPECT_EQ(
            db->AppendPoll(kT0 + 30000, {Record("EURUSDm", "0.25", "1.0813"), Record(odd, "-0.5"),
                                         Record("EURUSD", "0.1", "1.0812", "01.05.2024 10:01")}),
            2);
        // Values that do not convert are stored empty.
        EXPECT_EQ(db->AppendPoll(kT0 + 45000, {Record("EURUSDm", "abc", "n/a")}), 1);
    }
    EXPECT_TRUE(messages_.empty());

    auto db = Make();
    ASSERT_TRUE(db->Open());
    // The time of the last poll is read back from the file, although this database has not polled
    // yet.
    EXPECT_EQ(db->LastPollMs(), kT0 + 45000);
    const std::vector<HistorySample> eur = All(*db, "EURUSDm");
    // EURUSDm has rows at 0, 30 and 45 seconds. The poll at 15 seconds brought nothing new and is
    // missing here, so the value of the first row holds until the second.
    ASSERT_EQ(eur.size(), 3u);
    EXPECT_EQ(eur[0].pollMs, kT0);
    EXPECT_EQ(eur[0].signal, 0.25);
    EXPECT_EQ(eur[0].price, 1.0812);
    EXPECT_EQ(eur[0].marketTime, "01.05.2024 10:00");
    EXPECT_EQ(eur[1].pollMs, kT0 + 30000);
    EXPECT_EQ(eur[1].price, 1.0813);
    // Text that is not a number reads back as no value, which a reader can tell apart from a
    // stored zero.
    EXPECT_EQ(eur[2].signal, std::nullopt);
    EXPECT_EQ(eur[2].price, std::nullopt);
    ASSERT_EQ(All(*db, odd).size(), 1u);
    ASSERT_EQ(All(*db, "EURUSD").size(), 2u);
    EXPECT_TRUE(All(*db, "USDJPY").empty());

    // The comparison goes on from the newest stored row after a restart.
    EXPECT_EQ(db->AppendPoll(kT0 + 60000, {Record("EURUSDm", "abc", "n/a"), Record(odd, "-0.5")}),
              0);
    // The newest stored row has neither signal nor price, so a signal of 0.3 with the default
    // price differs from it.
    EXPECT_EQ(db->AppendPoll(kT0 + 75000, {Record("EURUSDm", "0.3")}), 1);
}

// Rows exist only where a value changed, so a span needs the last row before its start to know
// what held there. With rows at 0, 10, 20 and 30 minutes, asking for 15 to 20 gives the rows of 10
// and 20.
TEST_F(HistoryDatabaseTest, SpanStartsWithTheValueHeldBeforeIt) {
    auto db = Make();
    ASSERT_TRUE(db->Open());
    db->AppendPoll(kT0, {Record("EURUSD", "0.1")});
    db->AppendPoll(kT0 + 10 * kMinute, {Record("EURUSD", "0.2")});
    db->AppendPoll(kT0 + 20 * kMinute, {Record("EURUSD", "0.3")});
    db->AppendPoll(kT0 + 30 * kMinute, {Record("EURUSD", "0.4")});

    const HistorySpanData data = db->Query({"EURUSD", kT0 + 15 * kMinute, kT0 + 20 * kMinute});
    ASSERT_EQ(data.samples.size(), 2u);
    EXPECT_EQ(data.samples[0].signal, 0.2);  // held since before the span
    EXPECT_EQ(data.samples[1].signal, 0.3);  // the end is included
    // The newest poll lies outside the span, yet it is reported: it tells how far the data
    // reaches, not where the answer ends.
    EXPECT_EQ(data.lastPollMs, kT0 + 30 * kMinute);
}

// Alarm steps go in by their own call and come out with the span of their symbol. The count
// carries a sign: 1 after the buy, -1 after the sell and 0 after the close.
TEST_F(HistoryDatabaseTest, AlarmStepsAreStoredPerSymbol) {
    auto db = Make();
    ASSERT_TRUE(db->Open());
    EXPECT_EQ(db->AppendAlarmSteps(kT0, {{"EURUSDm", HistoryOrderType::Buy, 1, "1.0812", "T1"},
                                         {"USDJPY", HistoryOrderType::Sell, -1, "x", "T1"}}),
              2);
    EXPECT_EQ(db->AppendAlarmSteps(kT0 + kMinute,
                                   {{"EURUSDm", HistoryOrderType::Close, 0, "1.0815", "T2"}}),
              1);

    const HistorySpanData data = db->Query({"EURUSDm", kT0, kT0 + kMinute});
    ASSERT_EQ(data.alarms.size(), 2u);
    EXPECT_EQ(data.alarms[0].type, HistoryOrderType::Buy);
    EXPECT_EQ(data.alarms[0].count, 1);
    EXPECT_EQ(data.alarms[0].price, 1.0812);
    EXPECT_EQ(data.alarms[0].marketTime, "T1");
    EXPECT_EQ(data.alarms[1].type, HistoryOrderType::Close);
    EXPECT_EQ(data.alarms[1].pollMs, kT0 + kMinute);
    // A span may be a single instant, since both of its ends are included.
    const HistorySpanData jpy = db->Query({"USDJPY", kT0, kT0});
    ASSERT_EQ(jpy.alarms.size(), 1u);
    EXPECT_EQ(jpy.alarms[0].price, std::nullopt);
}

// Symbol and time together do not identify a step. Two calls with the same millisecond must give
// two rows, read back in the order of the calls, instead of the second replacing or failing on the
// first.
TEST_F(HistoryDatabaseTest, TwoPassesInOneMillisecondKeepEveryStep) {
    auto db = Make();
    ASSERT_TRUE(db->Open());
    ASSERT_EQ(db->AppendAlarmSteps(kT0, {{"EURUSD", HistoryOrderType::Buy, 1, "1.1000", "T"}}), 1);
    ASSERT_EQ(db->AppendAlarmSteps(kT0, {{"EURUSD", HistoryOrderType::Buy, 2, "1.1001", "T"}}), 1);
    const HistorySpanData data = db->Query({"EURUSD", kT0, kT0});
    ASSERT_EQ(data.alarms.size(), 2u);
    EXPECT_EQ(data.alarms[0].count, 1);
    EXPECT_EQ(data.alarms[1].count, 2);
}

// With 90 days kept, the limit is now minus 90 days, and a row exactly on it stays. Samples and
// alarm steps follow the same limit.
TEST_F(HistoryDatabaseTest, PruneDropsWhatIsPastRetention) {
    HistoryOptions options;
    options.retentionDays = 90;
    auto db = Make(options);
    ASSERT_TRUE(db->Open());
    const std::int64_t now = kT0 + 100 * kDay;
    // USDJPY has only this row, so pruning leaves nothing of the symbol.
    db->AppendPoll(now - 91 * kDay, {Record("EURUSD", "0.1"), Record("USDJPY", "0.1")});
    db->AppendPoll(now - 90 * kDay, {Record("EURUSD", "0.2")});  // exactly 90 days: kept
    db->AppendPoll(now - kDay, {Record("EURUSD", "0.3")});
    db->AppendAlarmSteps(now - 91 * kDay, {{"EURUSD", HistoryOrderType::Buy, 1, "1", "T"}});
    db->AppendAlarmSteps(now - kDay, {{"EURUSD", HistoryOrderType::Buy, 2, "1", "T"}});

    // The count covers both tables: two samples and one alarm step, all 91 days old.
    EXPECT_EQ(db->Prune(now), 3);
    const std::vector<HistorySample> eur = All(*db, "EURUSD");
    ASSERT_EQ(eur.size(), 2u);
    EXPECT_EQ(eur[0].signal, 0.2);
    EXPECT_TRUE(All(*db, "USDJPY").empty());
    EXPECT_EQ(db->Query({"EURUSD", 0, now}).alarms.size(), 1u);
    // A second pass with the same time finds nothing left to drop.
    EXPECT_EQ(db->Prune(now), 0);
}

// Checks the limit on one poll and that symbols held in memory go together with their last row, so
// that neither a wide poll nor a long run of changing names makes them grow without end.
TEST_F(HistoryDatabaseTest, APollKeepsAtMostAThousandRecordsAndPrunedSymbolsAreForgotten) {
    auto db = Make();
    ASSERT_TRUE(db->Open());
    const std::int64_t now = kT0 + 100 * kDay;
    std::vector<HistoryRecordInput> wide;
    // The names run from S10000 to S11499. Of these the first thousand, up to S10999, are stored,
    // so S11000 is the first one left out.
    for (int i = 0; i < 1500; ++i) {
        wide.push_back(Record("S" + std::to_string(10000 + i), "0.1"));
    }
    EXPECT_EQ(db->AppendPoll(now - 91 * kDay, wide), 1000);
    EXPECT_TRUE(All(*db, "S11000").empty());
    db->AppendPoll(now - kDay, {Record("EURUSD", "0.3")});
    db->AppendAlarmSteps(now - 91 * kDay, {{"GBPUSD", HistoryOrderType::Buy, 1, "1", "T"}});
    // Known symbols are the 1000 stored ones, EURUSD, and GBPUSD, which came in through an alarm
    // step. GBPUSD has no sample, so there is one held value fewer.
    EXPECT_EQ(db->KnownSymbols(), 1002u);
    EXPECT_EQ(db->HeldValues(), 1001u);

    // A thousand samples and one alarm step are past the limit. Only EURUSD, polled a day before,
    // still has a row, and both counters fall to 1.
    EXPECT_EQ(db->Prune(now), 1001);
    EXPECT_EQ(db->KnownSymbols(), 1u);
    EXPECT_EQ(db->HeldValues(), 1u);
    EXPECT_EQ(All(*db, "EURUSD").size(), 1u);
    // A forgotten symbol that comes back starts a new series.
    EXPECT_EQ(db->AppendPoll(now, {Record("S10000", "0.1")}), 1);
    EXPECT_EQ(All(*db, "S10000").size(), 1u);
    // What is forgotten stays forgotten when the file is opened again.
    db.reset();
    auto again = Make();
    ASSERT_TRUE(again->Open());
    // EURUSD and the returned S10000. Had pruning removed rows but left the names in the file, the
    // reopened database would know about a thousand more.
    EXPECT_EQ(again->KnownSymbols(), 2u);
}

// Two kinds of damage that opening itself runs into. In both the file must be kept byte for byte
// under another name, an empty one started in its place, and one message given.
TEST_F(HistoryDatabaseTest, DamagedFileIsMovedAsideAndANewOneStarted) {
    struct Damage {
        const char* name;
        // Works on the path directly. An ASSERT that fails inside leaves only this function and
        // not the test, which then goes on with the loop.
        std::function<void(const std::string& path)> apply;
    };
    const std::vector<Damage> damages = {
        {"not a database",
         [](const std::string& path) {
             // 8192 bytes of one letter have no SQLite header, so nothing in the file can be read
             // as a database.
             QFile file(QString::fromStdString(path));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(QByteArray(8192, 'x'));
         }},
        {"page of the table overwritten",
         [this](const std::string& path) {
             {
                 // The database is closed at the end of this block, before its file is
                 // overwritten. Otherwise later writes by the open connection could mix with the
                 // damage.
                 auto db = Make();
                 ASSERT_TRUE(db->Open());
                 std::vector<HistoryRecordInput> records;
                 // Enough symbols that the file reaches well past its first 4096 bytes.
                 for (int i = 0; i < 200; ++i) {
                     records.push_back(Record("SYM" + std::to_string(i), "0.5"));
                 }
                 db->AppendPoll(kT0, records);
             }
             QFile file(QString::fromStdString(path));
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // Everything after the first page: the schema stays readable, the tables are not.
             file.seek(4096);
             // Writes exactly the rest of the file, so its length is unchanged and only the
             // content is wrong.
             file.write(QByteArray(file.size() - 4096, '\xA5'));
         }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        // Files moved aside in the round before would be counted again below, where exactly one is
        // expected.
        for (const QString& old : MovedAside()) {
            QFile::remove(dir_.filePath(old));
        }
        // Must come before the damage is applied, since the second kind first builds a database on
        // this path and expects to open it.
        QFile::remove(QString::fromStdString(Path()));
        messages_.clear();
        damage.apply(Path());
        QFile original(QString::fromStdString(Path()));
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        // Taken before the store sees the file, as the measure for what must be found under the
        // new name.
        const QByteArray bytes = original.readAll();
        original.close();

        auto db = Make();
        // Opening succeeds in spite of the damage, because the store goes on with a new file.
        EXPECT_TRUE(db->Open());
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_NE(messages_[0].find("moved to"), std::string::npos) << messages_[0];
        const QStringList moved = MovedAside();
        ASSERT_EQ(moved.size(), 1);
        QFile aside(dir_.filePath(moved[0]));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        // Nothing may have been written into the damaged file before it was moved, or it would
        // differ from the bytes read earlier.
        EXPECT_EQ(aside.readAll(), bytes);
        // The new file works.
        EXPECT_EQ(db->AppendPoll(kT0, {Record("EURUSD", "0.1")}), 1);
        EXPECT_EQ(All(*db, "EURUSD").size(), 1u);
    }
}

// Damage in pages that opening the file does not read shows only when a write reaches them.
TEST_F(HistoryDatabaseTest, DamageFoundWhileWritingMovesTheFileAsideAndWritingGoesOn) {
    // Pairs one overwritten page with the write that has to read it. The write returns its number
    // of stored rows, so 0 means the damage stopped it and 1 that it went through.
    struct Damage {
        const char* name;
        // The table or index whose root page is overwritten.
        const char* object;
        std::function<int(HistoryDatabase& db)> write;
    };
    // The second name is the one SQLite gives to the index behind the UNIQUE names of the symbols
    // table. A symbol not stored before has to be entered there, which is why that write uses
    // NEWSYM and not one of the seeded names.
    const std::vector<Damage> damages = {
        {"alarm steps", "alarm_steps",
         [](HistoryDatabase& db) {
             return db.AppendAlarmSteps(kT0 + kDay,
                                        {{"EURUSD", HistoryOrderType::Buy, 1, "1.1", "T"}});
         }},
        {"index of the symbol names", "sqlite_autoindex_symbols_1",
         [](HistoryDatabase& db) { return db.AppendPoll(kT0 + kDay, {Record("NEWSYM", "0.1")}); }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        for (const QString& old : MovedAside()) {
            QFile::remove(dir_.filePath(old));
        }
        QFile::remove(QString::fromStdString(Path()));
        messages_.clear();
        {
            // Both tables get rows, so that the page overwritten later is in use. The block then
            // closes the database before the file is touched.
            auto db = Make();
            ASSERT_TRUE(db->Open());
            ASSERT_EQ(db->AppendPoll(kT0, {Record("EURUSD", "0.1"), Record("USDJPY", "0.2")}), 2);
            ASSERT_EQ(
                db->AppendAlarmSteps(kT0, {{"EURUSD", HistoryOrderType::Sell, -1, "1.2", "T"}}), 1);
        }
        qint64 rootPage = 0;
        qint64 pageSize = 0;
        {
            // A plain Qt connection asks SQLite where the table or index starts. It lives in its
            // own block because removeDatabase expects no connection or query object of that name
            // to be in use.
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                         QStringLiteral("damage-probe"));
            raw.setDatabaseName(QString::fromStdString(Path()));
            ASSERT_TRUE(raw.open());
            QSqlQuery query(raw);
            ASSERT_TRUE(
                query.exec(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = '%1'")
                               .arg(QString::fromLatin1(damage.object))));
            ASSERT_TRUE(query.next());
            rootPage = query.value(0).toLongLong();
            ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA page_size")));
            ASSERT_TRUE(query.next());
            pageSize = query.value(0).toLongLong();
            query.finish();
            raw.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("damage-probe"));
        QFile file(QString::fromStdString(Path()));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The whole root page has to lie inside the file; otherwise the write below would lengthen
        // the file instead of damaging it.
        ASSERT_GE(file.size(), rootPage * pageSize);
        // SQLite counts pages from 1, so page 3 of 4096 bytes starts at 2 * 4096 = 8192.
        file.seek((rootPage - 1) * pageSize);
        file.write(QByteArray(pageSize, '\xA5'));
        file.close();

        auto db = Make();
        ASSERT_TRUE(db->Open());
        // Guards the point of the test: had opening found the damage, the write below would say
        // nothing about how writes handle it.
        EXPECT_TRUE(messages_.empty()) << "the damage was found on opening already";
        // The write that meets the damage stores nothing and is not repeated by the store. The
        // caller sees 0, and the file has been moved by then.
        EXPECT_EQ(damage.write(*db), 0);
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_NE(messages_[0].find("moved to"), std::string::npos) << messages_[0];
        EXPECT_EQ(MovedAside().size(), 1);
        // Writing goes on in the new file.
        EXPECT_EQ(damage.write(*db), 1);
        EXPECT_EQ(db->AppendPoll(kT0 + 2 * kDay, {Record("EURUSD", "0.3")}), 1);
        // The row from kT0 went away with the damaged file, so only the poll made two days later
        // is here.
        EXPECT_EQ(All(*db, "EURUSD").size(), 1u);
        EXPECT_EQ(messages_.size(), 1u);
    }
}

// SQLite creates a missing file but not a missing folder, so opening has to fail. There is no
// older file to protect here, and the message says that history is off.
TEST_F(HistoryDatabaseTest, FileThatCannotBeCreatedTurnsHistoryOffWithOneMessage) {
    // Built without Make, which would use the path in the existing folder. The handler has to be
    // set before Open, or the message would be missed.
    auto db = std::make_unique<HistoryDatabase>(
        dir_.filePath(QStringLiteral("missing/folder/history.db")).toStdString(), "test-off");
    db->SetMessageHandler([this](const std::string& text) { messages_.push_back(text); });
    EXPECT_FALSE(db->Open());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("History is off"), std::string::npos) << messages_[0];
    // With no file open, writes return 0 and queries carry an error text, and neither adds a
    // message to the one from opening.
    EXPECT_EQ(db->AppendPoll(kT0, {Record("EURUSD", "0.1")}), 0);
    EXPECT_FALSE(db->Query({"EURUSD", 0, kT0}).error.empty());
    EXPECT_EQ(messages_.size(), 1u);
}

// Limits the size of the file in place of really filling a disk, then polls until a write no
// longer fits. Writes must stop for good with one message, while reading goes on.
TEST_F(HistoryDatabaseTest, FullDiskStopsWritesWithOneMessageAndKeepsWhatIsStored) {
    HistoryOptions options;
    options.maxPageCount = 16;
    auto db = Make(options);
    ASSERT_TRUE(db->Open());
    ASSERT_EQ(db->AppendPoll(kT0, {Record("EURUSD", "0.1")}), 1);

    int poll = 1;
    // The bound of 2000 polls ends the loop if the limit is never met; the assertion after it then
    // fails, where an open loop would hang.
    for (; poll < 2000 && !db->WritesStopped(); ++poll) {
        std::vector<HistoryRecordInput> records;
        for (int i = 0; i < 20; ++i) {
            // The signal switches between 0.5 and 1.5 with each poll. Without a change there would
            // be no new row, and the file would not grow; this way each poll adds twenty.
            records.push_back(Record("SYM" + std::to_string(i), std::to_string(poll % 2) + ".5"));
        }
        // The time uses the counter, which has moved on once more when the loop ends. The poll
        // tried after the loop is therefore later than the one that failed.
        db->AppendPoll(kT0 + poll * 15000, records);
    }
    ASSERT_TRUE(db->WritesStopped());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("full"), std::string::npos) << messages_[0];

    // Later polls are dropped silently; what was stored before stays readable.
    EXPECT_EQ(db->AppendPoll(kT0 + poll * 15000, {Record("EURUSD", "0.9")}), 0);
    EXPECT_EQ(db->AppendAlarmSteps(kT0, {{"EURUSD", HistoryOrderType::Buy, 1, "1", "T"}}), 0);
    EXPECT_EQ(messages_.size(), 1u);
    const std::vector<HistorySample> eur = All(*db, "EURUSD");
    ASSERT_EQ(eur.size(), 1u);
    EXPECT_EQ(eur[0].signal, 0.1);
    // The failed poll left nothing half-written: every symbol has the same number of rows.
    const std::size_t first = All(*db, "SYM0").size();
    EXPECT_GT(first, 0u);
    EXPECT_EQ(All(*db, "SYM19").size(), first);
}

// Another program holding the file, in either journal mode: the store waits SQLite's busy time,
// then goes on without it, leaves it where it is and uses it, rows and all, once it is let go.
TEST_F(HistoryDatabaseTest, AFileHeldByAnotherConnectionStaysAndIsUsedOnceReleased) {
    // The journal mode changes what the other connection's lock forbids. With a rollback journal
    // it keeps readers out too, while with a write-ahead log others may still read but not write.
    // The store must treat both as a file in use, not as a damaged one.
    for (const bool wal : {false, true}) {
        SCOPED_TRACE(wal ? "write-ahead log" : "rollback journal");
        // The second round starts without the rows of the first, so the counts below are the same
        // for both modes.
        QFile::remove(QString::fromStdString(Path()));
        messages_.clear();
        {
            auto db = Make();
            ASSERT_TRUE(db->Open());
            ASSERT_EQ(db->AppendPoll(kT0, {Record("EURUSD", "0.1")}), 1);
        }
        // Qt finds connections by name, so each mode gets its own, removed at the end of its
        // round.
        const QString holder = QStringLiteral("holder-%1").arg(wal);
        {
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holder);
            raw.setDatabaseName(QString::fromStdString(Path()));
            ASSERT_TRUE(raw.open());
            QSqlQuery q(raw);
            ASSERT_TRUE(q.exec(wal ? QStringLiteral("PRAGMA journal_mode=WAL")
                                   : QStringLiteral("PRAGMA journal_mode=DELETE")));
            q.finish();
            // Takes the lock at once instead of at the first write, so it is held before the store
            // tries to open the file.
            ASSERT_TRUE(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));

            HistoryOptions options;
            // With no delay between attempts, the write made right after the release may open the
            // file again. A longer one would make the result depend on how fast the test runs.
            options.reopenDelayMs = 0;
            auto db = Make(options);
            EXPECT_FALSE(db->Open());
            EXPECT_TRUE(db->Unavailable());
            ASSERT_EQ(messages_.size(), 1u);
            EXPECT_NE(messages_[0].find("left as it is"), std::string::npos) << messages_[0];
            // Moving the file aside would take it from the program that is using it and leave its
            // rows behind, so only the message may appear.
            EXPECT_TRUE(MovedAside().isEmpty());
            EXPECT_TRUE(QFile::exists(QString::fromStdString(Path())));

            // Lets go of the lock without having changed anything, so the row from before is still
            // the only one.
            ASSERT_TRUE(q.exec(QStringLiteral("ROLLBACK")));
            q.finish();
            raw.close();
            // The next write opens the file again and goes in beside what it held.
            EXPECT_EQ(db->AppendPoll(kT0 + kMinute, {Record("EURUSD", "0.2")}), 1);
            EXPECT_TRUE(db->IsOpen());
            // The row stored before the lock and the new one stand in the same file. A fresh file
            // would hold only one.
            EXPECT_EQ(All(*db, "EURUSD").size(), 2u);
            EXPECT_EQ(messages_.size(), 1u);
        }
        // Comes after the block, when the query and the connection object that used the name are
        // gone.
        QSqlDatabase::removeDatabase(holder);
    }
}

// Like the locked file, but the obstacle is the file's permission. It also shows that a failed
// attempt in between loses only its own poll and gives no second message.
TEST_F(HistoryDatabaseTest, AReadOnlyFileStaysAndIsUsedOnceWritable) {
    {
        auto db = Make();
        ASSERT_TRUE(db->Open());
        ASSERT_EQ(db->AppendPoll(kT0, {Record("EURUSD", "0.1")}), 1);
    }
    ReadOnlyFile readOnly(Path());
    // Not every place the test runs in can take write access away. Without that the test would
    // prove nothing, so it is skipped rather than failed.
    if (!readOnly.Ok()) {
        GTEST_SKIP() << "the file cannot be made read-only here";
    }
    HistoryOptions options;
    options.reopenDelayMs = 0;
    auto db = Make(options);
    EXPECT_FALSE(db->Open());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("left as it is"), std::string::npos) << messages_[0];
    EXPECT_TRUE(MovedAside().isEmpty());
    // Still read-only: the write tries again, quietly.
    EXPECT_EQ(db->AppendPoll(kT0 + kMinute, {Record("EURUSD", "0.2")}), 0);
    EXPECT_EQ(messages_.size(), 1u);
    readOnly.Release();
    EXPECT_EQ(db->AppendPoll(kT0 + 2 * kMinute, {Record("EURUSD", "0.3")}), 1);
    const std::vector<HistorySample> rows = All(*db, "EURUSD");
    // The poll with 0.2 came while the file could not be written and is not caught up later. The
    // rows are 0.1 from before and 0.3 from after the release.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].signal, 0.1);
    EXPECT_EQ(rows[1].signal, 0.3);
    EXPECT_EQ(messages_.size(), 1u);
}

// A file of an older layout, which opening upgrades, on a disk with no room left: it keeps its
// rows where it is, and opens, upgraded, once there is room.
TEST_F(HistoryDatabaseTest, AFullDiskAtTheStartLeavesTheFileAsItIs) {
    // The size of the prepared file in pages, used below as the limit for the store.
    int pages = 0;
    {
        QSqlDatabase raw =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1full"));
        raw.setDatabaseName(QString::fromStdString(Path()));
        ASSERT_TRUE(raw.open());
        QSqlQuery q(raw);
        // Builds the file by hand in the oldest layout: samples without columns for lowest and
        // highest signal, no table for progress and user_version 1, which tells the store that an
        // upgrade is due.
        for (const char* statement : {
                 "PRAGMA journal_mode=WAL",
                 "CREATE TABLE symbols(id INTEGER PRIMARY KEY, name BLOB NOT NULL UNIQUE)",
                 "CREATE TABLE samples(symbol INTEGER NOT NULL, poll_ms INTEGER NOT NULL,"
                 " seq INTEGER NOT NULL, market BLOB NOT NULL, signal REAL, price REAL,"
                 " PRIMARY KEY(symbol, poll_ms, seq)) WITHOUT ROWID",
                 "CREATE TABLE alarm_steps(symbol INTEGER NOT NULL, at_ms INTEGER NOT NULL,"
                 " seq INTEGER NOT NULL, type INTEGER NOT NULL, count INTEGER NOT NULL,"
                 " price REAL, market BLOB NOT NULL, PRIMARY KEY(symbol, at_ms, seq))"
                 " WITHOUT ROWID",
                 "PRAGMA user_version=1",
                 "INSERT INTO symbols VALUES(1, CAST('EURUSD' AS BLOB))",
                 "INSERT INTO samples VALUES(1, 1714521600000, 0, 'T', 0.5, 1.08)",
                 "INSERT INTO samples VALUES(1, 1714521615000, 0, 'T', -0.5, 1.08)",
             }) {
            ASSERT_TRUE(q.exec(QString::fromLatin1(statement))) << statement;
        }
        // Asked after the last insert, so the number covers all the rows.
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA page_count")) && q.next());
        pages = q.value(0).toInt();
        q.finish();
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v1full"));

    HistoryOptions full;
    // The limit equals the present size, so the first extra page the upgrade asks for is refused,
    // as on a disk without room.
    full.maxPageCount = pages;
    auto db = Make(full);
    EXPECT_FALSE(db->Open());
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("left as it is"), std::string::npos) << messages_[0];
    EXPECT_TRUE(MovedAside().isEmpty());
    // Ends the limited database before the next one opens the same file.
    db.reset();

    auto roomy = Make();
    ASSERT_TRUE(roomy->Open());
    // Both rows are still there after the failed upgrade and the one that succeeded, so the first
    // attempt left nothing half changed. No message was added either.
    EXPECT_EQ(All(*roomy, "EURUSD").size(), 2u);
    EXPECT_EQ(messages_.size(), 1u);
}

// Seven days and a bucket before now, a bucket of polls folds into one row at the bucket's time
// with the last values and the lowest and highest signal; newer polls stay as they are.
TEST_F(HistoryDatabaseTest, CompactionFoldsOlderThanAWeekKeepingLastLowestAndHighest) {
    auto db = Make();
    ASSERT_TRUE(db->Open());
    const std::int64_t now = kT0 + 30 * kDay;
    const std::int64_t boundary = now - 7 * kDay;  // a multiple of five minutes
    // The last five-minute bucket before the limit, running from old up to but not including
    // boundary.
    const std::int64_t old = boundary - 5 * kMinute;
    const char* values[] = {"0.1", "-0.4", "0.7", "0.2"};
    // The polls fall at 0:15, 1:15, 2:15 and 3:15 within that bucket. The lowest signal is the
    // second and the highest the third, so neither the first nor the last row alone would give the
    // right extremes.
    for (int i = 0; i < 4; ++i) {
        db->AppendPoll(
            old + 15000 + i * kMinute,
            {Record("EURUSD", values[i], "1.08" + std::to_string(i), "T" + std::to_string(i))});
    }
    // One poll right at the boundary and one after it keep full resolution.
    db->AppendPoll(boundary, {Record("EURUSD", "0.3", "1.09", "T4")});
    db->AppendPoll(boundary + 15000, {Record("EURUSD", "0.9", "1.1", "T5")});
    db->AppendAlarmSteps(old + 15000, {{"EURUSD", HistoryOrderType::Buy, 1, "1.080", "T0"}});
    db->AppendAlarmSteps(old + 75000, {{"EURUSD", HistoryOrderType::Buy, 2, "1.081", "T1"}});

    // The count is of rows that went away: four became one, so 3.
    EXPECT_EQ(db->Compact(now), 3);
    EXPECT_EQ(db->CompactedUntil(), boundary);
    std::vector<HistorySample> rows = All(*db, "EURUSD");
    ASSERT_EQ(rows.size(), 3u);
    // The folded row carries the start of the bucket as its time, not the time of its last poll,
    // while market time, signal and price are those of the last poll.
    EXPECT_EQ(rows[0].pollMs, old);
    EXPECT_EQ(rows[0].marketTime, "T3");
    EXPECT_EQ(rows[0].signal, 0.2);
    EXPECT_EQ(rows[0].price, 1.083);
    EXPECT_EQ(rows[0].signalMin, -0.4);
    EXPECT_EQ(rows[0].signalMax, 0.7);
    // Rows of a single poll have no separate extremes. Readers take the signal itself for both, as
    // FoldedByHand does further down.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_FALSE(rows[i].signalMin.has_value());
        EXPECT_FALSE(rows[i].signalMax.has_value());
    }
    EXPECT_EQ(rows[1].pollMs, boundary);
    // Alarm steps stay whole, at their own times.
    EXPECT_EQ(db->Query({"EURUSD", 0, now}).alarms.size(), 2u);

    // A later round folds what has since grown older, and a folded row folds into itself.
    EXPECT_EQ(db->Compact(now + kMinute * 5), 1);
    rows = All(*db, "EURUSD");
    ASSERT_EQ(rows.size(), 2u);
    // Five minutes later the polls at boundary and 15 seconds after it are old enough. The two
    // become one row with the last signal 0.9 and the range 0.3 to 0.9.
    EXPECT_EQ(rows[1].signal, 0.9);
    EXPECT_EQ(rows[1].signalMin, 0.3);
    EXPECT_EQ(rows[1].signalMax, 0.9);

    // What is folded comes out of the export with its extremes; a row of one poll without.
    const std::string csv = dir_.filePath(QStringLiteral("all.csv")).toStdString();
    db->AppendPoll(now, {Record("EURUSD", "-0.1", "1.2", "T6")});
    // Leaving the symbol empty exports all symbols. Two folded rows and the poll just made give 3.
    const HistoryExportResult exported = db->Export({csv, std::nullopt, 0, now});
    EXPECT_EQ(exported.rows, 3);
    QFile file(QString::fromStdString(csv));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_TRUE(lines[1].trimmed().endsWith(",0.2,1.083,-0.4,0.7")) << lines[1].toStdString();
    EXPECT_TRUE(lines[3].trimmed().endsWith(",-0.1,1.2,,")) << lines[3].toStdString();

    // The progress is in the file: a reopened file goes on from there.
    db.reset();
    auto again = Make();
    ASSERT_TRUE(again->Open());
    EXPECT_EQ(again->CompactedUntil(), boundary + 5 * kMinute);
    // The same time again has nothing to fold, since the progress read from the file already
    // reaches its limit.
    EXPECT_EQ(again->Compact(now + kMinute * 5), 0);
}

// A span asked for in buckets comes from folded and full-resolution rows alike, and keeps each
// bucket's extremes.
TEST_F(HistoryDatabaseTest, BucketedSpansDrawFromFoldedAndFullRowsTogether) {
    auto db = Make();
    ASSERT_TRUE(db->Open());
    const std::int64_t now = kT0 + 10 * kDay;
    // A signal that swings every poll for the last 9 days.
    const std::int64_t from = now - 9 * kDay;
    std::int64_t polls = 0;
    for (std::int64_t at = from; at < now; at += 15000, ++polls) {
        // Twenty polls of 15 seconds are five minutes, and the start falls on a five-minute step.
        // Each bucket therefore has 0.95 at its start and -0.95 halfway through, while its last
        // value is 0.1, so the extremes are lost if only last values are kept.
        const double signal = (polls % 20 == 0) ? 0.95 : (polls % 20 == 10 ? -0.95 : 0.1);
        // The market time is different for each poll, so each becomes a row even while the signal
        // stays at 0.1.
        db->AppendPoll(at, {Record("EURUSD", std::to_string(signal), "1.1", std::to_string(at))});
    }
    db->Maintain(now);
    EXPECT_EQ(db->CompactedUntil(), now - 7 * kDay);
    const std::size_t stored = All(*db, "EURUSD").size();
    // Of 51840 polls the 11520 of the first two days become 576 rows, so fewer rows than polls
    // remain.
    EXPECT_LT(stored, static_cast<std::size_t>(polls));

    for (const std::int64_t bucket : {5 * kMinute, 60 * kMinute}) {
        SCOPED_TRACE(bucket);
        const HistorySpanData data = db->Query({"EURUSD", from, now, bucket});
        EXPECT_EQ(data.error, "");
        // Nine days are 2592 buckets of five minutes or 216 of an hour. The slack of two is for
        // the ends of the span, where a value held before it or a bucket just begun may add one.
        EXPECT_LE(data.samples.size(), static_cast<std::size_t>(9 * kDay / bucket + 2));
        EXPECT_GE(data.samples.size(), static_cast<std::size_t>(9 * kDay / bucket - 2));
        // Every bucket holds both extremes, folded or not.
        for (const HistorySample& sample : data.samples) {
            ASSERT_TRUE(sample.signalMin && sample.signalMax);
            EXPECT_NEAR(*sample.signalMin, -0.95, 1e-9);
            EXPECT_NEAR(*sample.signalMax, 0.95, 1e-9);
        }
        for (std::size_t i = 1; i < data.samples.size(); ++i) {
            // Strictly rising times also rule out that one bucket comes back twice, once from
            // folded and once from full rows.
            EXPECT_LT(data.samples[i - 1].pollMs, data.samples[i].pollMs);
        }
    }
}

// A file of the first layout: every poll a row and no room for folded ones.
TEST_F(HistoryDatabaseTest, AVersionOneFileIsUpgradedInPlaceWithNothingLost) {
    {
        QSqlDatabase raw =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v1"));
        raw.setDatabaseName(QString::fromStdString(Path()));
        ASSERT_TRUE(raw.open());
        QSqlQuery q(raw);
        for (const char* statement : {
                 "PRAGMA journal_mode=WAL",
                 "CREATE TABLE symbols(id INTEGER PRIMARY KEY, name BLOB NOT NULL UNIQUE)",
                 "CREATE TABLE samples(symbol INTEGER NOT NULL, poll_ms INTEGER NOT NULL,"
                 " seq INTEGER NOT NULL, market BLOB NOT NULL, signal REAL, price REAL,"
                 " PRIMARY KEY(symbol, poll_ms, seq)) WITHOUT ROWID",
                 "CREATE TABLE alarm_steps(symbol INTEGER NOT NULL, at_ms INTEGER NOT NULL,"
                 " seq INTEGER NOT NULL, type INTEGER NOT NULL, count INTEGER NOT NULL,"
                 " price REAL, market BLOB NOT NULL, PRIMARY KEY(symbol, at_ms, seq))"
                 " WITHOUT ROWID",
                 "PRAGMA user_version=1",
                 "INSERT INTO symbols VALUES(1, CAST('EURUSD' AS BLOB))",
                 "INSERT INTO alarm_steps VALUES(1, 1714521600000, 0, 0, 1, 1.08, 'T')",
                 // A close stored with the count after it only: paired by that count.
                 "INSERT INTO alarm_steps VALUES(1, 1714521660000, 0, 2, 0, 1.09, 'T')",
             }) {
            ASSERT_TRUE(q.exec(QString::fromLatin1(statement))) << statement;
        }
        // One transaction around 2000 inserts. Without it SQLite would commit each row on its own,
        // which is much slower.
        raw.transaction();
        q.prepare(QStringLiteral("INSERT INTO samples VALUES(1, ?, 0, 'T', ?, 1.08)"));
        // The signal changes sign with each row, 15 seconds apart, so the rows cover 8 hours and
        // 20 minutes and the last one has -0.5.
        for (int i = 0; i < 2000; ++i) {
            q.addBindValue(QVariant::fromValue<qint64>(kT0 + i * 15000LL));
            q.addBindValue(i % 2 == 0 ? 0.5 : -0.5);
            ASSERT_TRUE(q.exec());
        }
        raw.commit();
        q.finish();
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v1"));

    {
        auto db = Make();
        ASSERT_TRUE(db->Open());
        // An upgrade that succeeds is not reported.
        EXPECT_TRUE(messages_.empty());
        const std::vector<HistorySample> rows = All(*db, "EURUSD");
        ASSERT_EQ(rows.size(), 2000u);
        EXPECT_EQ(rows[1].signal, -0.5);
        // The new columns stay empty for old rows instead of being filled with the signal.
        EXPECT_FALSE(rows[1].signalMin.has_value());
        EXPECT_EQ(db->Query({"EURUSD", 0, kT0 + kDay}).alarms.size(), 2u);
        const ScorecardResult cards = db->Scorecards({std::string("EURUSD"), 0, kT0 + kDay});
        ASSERT_EQ(cards.symbols.size(), 1u);
        // The buy at 1.08 and the close at 1.09 pair to one finished trade with nothing left open.
        // The step of 0.01 counts as one pip for these prices.
        EXPECT_EQ(cards.symbols[0].roundTrips, 1);
        EXPECT_DOUBLE_EQ(cards.symbols[0].realisedPips, 1);
        EXPECT_EQ(cards.symbols[0].openUnits, 0);
        // The next poll compares with the newest stored row.
        EXPECT_EQ(db->AppendPoll(kT0 + 2000 * 15000LL, {Record("EURUSD", "-0.5", "1.08", "T")}), 0);
        // A round folds the old polls and rebuilds the file once, to give space back.
        db->Maintain(kT0 + 30 * kDay);
        // All rows are older than a week by then. Twenty polls go into each bucket of 300 seconds,
        // so 2000 rows become 100.
        EXPECT_EQ(All(*db, "EURUSD").size(), 2000u * 15 / 300);
    }
    QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v2"));
    raw.setDatabaseName(QString::fromStdString(Path()));
    ASSERT_TRUE(raw.open());
    {
        QSqlQuery q(raw);
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
        // The layout number the store writes after upgrading. It has to change here when the
        // layout does.
        EXPECT_EQ(q.value(0).toInt(), 6);
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA auto_vacuum")) && q.next());
        // 2 is SQLite's incremental mode, in which freed pages can be handed back bit by bit. A
        // file made without it takes on the mode only by being rebuilt.
        EXPECT_EQ(q.value(0).toInt(), 2);
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA freelist_count")) && q.next());
        // No unused pages are left inside the file, so the space of the folded rows really went
        // back.
        EXPECT_EQ(q.value(0).toInt(), 0);
    }
    raw.close();
    // Drops the last handle on the connection, which removeDatabase expects to be out of use. The
    // queries ended with the block above.
    raw = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("v2"));
}

// A file of the second layout: prices as numbers only. Its rows keep an unknown number of
// decimals; what is stored after the upgrade keeps the text's, trailing zeros included, through
// reopening and folding alike.
TEST_F(HistoryDatabaseTest, AVersionTwoFileGainsPriceDecimalsInPlace) {
    {
        QSqlDatabase raw =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v2old"));
        raw.setDatabaseName(QString::fromStdString(Path()));
        ASSERT_TRUE(raw.open());
        QSqlQuery q(raw);
        // This layout already has the extremes and the state table, but no column for decimals in
        // samples or alarm steps.
        for (const char* statement : {
                 "PRAGMA journal_mode=WAL",
                 "CREATE TABLE symbols(id INTEGER PRIMARY KEY, name BLOB NOT NULL UNIQUE)",
                 "CREATE TABLE samples(symbol INTEGER NOT NULL, poll_ms INTEGER NOT NULL,"
                 " seq INTEGER NOT NULL, market BLOB NOT NULL, signal REAL, price REAL,"
                 " signal_min REAL, signal_max REAL, PRIMARY KEY(symbol, poll_ms, seq))"
                 " WITHOUT ROWID",
                 "CREATE TABLE alarm_steps(symbol INTEGER NOT NULL, at_ms INTEGER NOT NULL,"
                 " seq INTEGER NOT NULL, type INTEGER NOT NULL, count INTEGER NOT NULL,"
                 " price REAL, market BLOB NOT NULL, PRIMARY KEY(symbol, at_ms, seq))"
                 " WITHOUT ROWID",
                 "CREATE TABLE state(key TEXT PRIMARY KEY, value INTEGER NOT NULL)",
                 "PRAGMA user_version=2",
                 "INSERT INTO symbols VALUES(1, CAST('USDJPY' AS BLOB))",
                 "INSERT INTO samples VALUES(1, 1714521600000, 0, 'T', 0.5, 110.5, NULL, NULL)",
                 "INSERT INTO alarm_steps VALUES(1, 1714521600000, 0, 0, 1, 110.5, 'T')",
             }) {
            ASSERT_TRUE(q.exec(QString::fromLatin1(statement))) << statement;
        }
        q.finish();
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v2old"));

    {
        auto db = Make();
        ASSERT_TRUE(db->Open());
        EXPECT_TRUE(messages_.empty());
        std::vector<HistorySample> rows = All(*db, "USDJPY");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].price, 110.5);
        EXPECT_FALSE(rows[0].priceDecimals.has_value());
        // An old row's unknown decimals match any: the upgrade adds no row by itself.
        EXPECT_EQ(db->AppendPoll(kT0 + kMinute / 2, {Record("USDJPY", "0.5", "110.50", "T")}), 0);
        // The market time is new, so a row is written, and it is the first one with a known count
        // of decimals: 2.
        EXPECT_EQ(db->AppendPoll(kT0 + kMinute, {Record("USDJPY", "0.5", "110.50", "T2")}), 1);
        // Same number, other text: the decimals are news, so the row is stored.
        EXPECT_EQ(db->AppendPoll(kT0 + kMinute + 1, {Record("USDJPY", "0.5", "110.500", "T2")}), 1);
        // A price that is no number leaves both the price and its decimals empty, which differs
        // from the row before.
        EXPECT_EQ(db->AppendPoll(kT0 + 2 * kMinute, {Record("USDJPY", "0.5", "oops", "T2")}), 1);
        // Two steps of one symbol in the same call share a time and are read back in the order
        // given. The empty price of the second has no decimals either.
        EXPECT_EQ(db->AppendAlarmSteps(kT0 + kMinute,
                                       {{"USDJPY", HistoryOrderType::Close, 0, "110.520", "T"},
                                        {"USDJPY", HistoryOrderType::Sell, 1, "", "T"}}),
                  2);
    }
    auto db = Make();
    ASSERT_TRUE(db->Open());
    // Reopening compares the next poll with the newest row, decimals included.
    EXPECT_EQ(db->AppendPoll(kT0 + 3 * kMinute, {Record("USDJPY", "0.5", "oops", "T2")}), 0);
    const std::vector<HistorySample> rows = All(*db, "USDJPY");
    // The row from the old file, then "110.50", "110.500" and "oops". The poll half a minute after
    // the old row and the one after reopening added none.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_FALSE(rows[0].priceDecimals.has_value());
    EXPECT_EQ(rows[1].priceDecimals, 2);
    EXPECT_EQ(rows[2].price, 110.5);
    // The price equals that of the row before, and only the decimals, 3 instead of 2, set the two
    // rows apart.
    EXPECT_EQ(rows[2].priceDecimals, 3);
    EXPECT_FALSE(rows[3].price.has_value());
    EXPECT_FALSE(rows[3].priceDecimals.has_value());
    const HistorySpanData span = db->Query({"USDJPY", 0, kT0 + kDay});
    ASSERT_EQ(span.alarms.size(), 3u);
    EXPECT_FALSE(span.alarms[0].priceDecimals.has_value());
    EXPECT_EQ(span.alarms[1].priceDecimals, 3);
    EXPECT_EQ(span.alarms[1].price, 110.52);
    EXPECT_FALSE(span.alarms[2].priceDecimals.has_value());
    // A bucket takes the decimals of its newest row with its price.
    const HistorySpanData bucketed = db->Query({"USDJPY", 0, kT0 + kDay, kHistoryBucketMs});
    ASSERT_FALSE(bucketed.samples.empty());
    // The newest row has no price. Its empty decimals are shown, not the 3 of an older row, as
    // they would otherwise belong to a price that is not there.
    EXPECT_FALSE(bucketed.samples.back().priceDecimals.has_value());
    // A last poll with two decimals inside the same five minutes, so that folding has a known
    // count to take over from its newest row.
    db->AppendPoll(kT0 + 4 * kMinute, {Record("USDJPY", "0.5", "110.50", "T")});
    db->Compact(kT0 + 30 * kDay);
    const std::vector<HistorySample> folded = All(*db, "USDJPY");
    // All rows lie within the first four minutes after kT0 and are older than a week at the time
    // given, so they end up in one row.
    ASSERT_EQ(folded.size(), 1u);
    EXPECT_EQ(folded[0].priceDecimals, 2);
}

// The count is taken from the text, since trailing zeros are gone once it is a number.
TEST(PriceDecimalsTest, CountsTheDigitsAfterTheSeparator) {
    struct Case {
        const char* text;
        const char* decimalPoint;
        int decimals;
    };
    // The inputs include surrounding spaces, which do not count as digits, a minus sign, a number
    // without a separator and one that ends with it. The last two both give 0.
    for (const Case& c : std::vector<Case>{{"1.08120", ".", 5},
                                           {"110.500", ".", 3},
                                           {" 110.5 ", ".", 1},
                                           {"110", ".", 0},
                                           {"1,0812", ",", 4},
                                           // A service's "." where the user writes ",".
                                           {"110.50", ",", 2},
                                           {"-0.25", ".", 2},
                                           {"2.", ".", 0}}) {
        EXPECT_EQ(PriceDecimalsOf(c.text, c.decimalPoint), c.decimals) << c.text;
    }
}

// Damage in pages only drawing or exporting reads is handled as damage found by a write.
TEST_F(HistoryDatabaseTest, DamageFoundByAQueryMovesTheFileAsideOnce) {
    // Either way of reading is reduced to whether it failed, so that the same checks serve both,
    // first on the damaged file and then on its replacement.
    struct Reader {
        const char* name;
        std::function<bool(HistoryDatabase& db)> read;  // true when the read failed
    };
    const std::vector<Reader> readers = {
        {"drawing",
         [](HistoryDatabase& db) {
             return !db.Query({"EURUSD", 0, kT0 + kDay}).error.empty();
         }},
        {"export", [this](HistoryDatabase& db) {
             return !db.Export({dir_.filePath(QStringLiteral("x.csv")).toStdString(), std::nullopt,
                                0, kT0 + kDay})
                         .error.empty();
         }}};
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        for (const QString& old : MovedAside()) {
            QFile::remove(dir_.filePath(old));
        }
        QFile::remove(QString::fromStdString(Path()));
        messages_.clear();
        {
            auto db = Make();
            ASSERT_TRUE(db->Open());
            // The signal runs through seven values and so differs from poll to poll, which gives
            // 3000 rows over twelve and a half hours, enough for many pages. The text of poll 1500
            // marks a page in the middle.
            for (int i = 0; i < 3000; ++i) {
                db->AppendPoll(kT0 + i * 15000LL,
                               {Record("EURUSD", std::to_string(i % 7) + ".5", "1.08",
                                       i == 1500 ? "MIDDLE-MARKER" : "T")});
            }
        }
        {
            // Opening reads the newest row of each symbol only; a page in the middle of the
            // series is read by nothing before a span or an export reaches it.
            QFile file(QString::fromStdString(Path()));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            const QByteArray bytes = file.readAll();
            const qsizetype at = bytes.indexOf("MIDDLE-MARKER");
            ASSERT_GE(at, 0);
            // The division drops the remainder, so the position becomes the start of its page: a
            // marker at 50000 gives 12 * 4096 = 49152. The whole page is overwritten, not just the
            // row.
            file.seek(at / 4096 * 4096);
            file.write(QByteArray(4096, '\xA5'));
        }

        auto db = Make();
        ASSERT_TRUE(db->Open());
        EXPECT_TRUE(messages_.empty()) << "the damage was found on opening already";
        // The read that meets the damage reports an error instead of the rows it had found so far.
        EXPECT_TRUE(reader.read(*db));
        ASSERT_EQ(messages_.size(), 1u);
        EXPECT_NE(messages_[0].find("moved to"), std::string::npos) << messages_[0];
        EXPECT_EQ(MovedAside().size(), 1);
        // The new file takes the next poll and answers.
        EXPECT_EQ(db->AppendPoll(kT0 + kDay, {Record("EURUSD", "0.3")}), 1);
        // The same read now goes to the new file and succeeds, so the error belonged to the old
        // file and does not stick to the database.
        EXPECT_FALSE(reader.read(*db));
        EXPECT_EQ(All(*db, "EURUSD").size(), 1u);
        EXPECT_EQ(messages_.size(), 1u);
    }
}

// What a bucketed span must answer: the rows of [from, to] folded per bucket, each bucket with
// its newest row's values and the lowest and highest signal among its rows.
std::vector<HistorySample> FoldedByHand(const std::vector<HistorySample>& rows, std::int64_t from,
                                        std::int64_t to, std::int64_t width) {
    std::vector<HistorySample> out;
    std::int64_t bucket = -1;
    for (const HistorySample& row : rows) {
        if (row.pollMs < from || row.pollMs > to) {
            continue;
        }
        // A row that is already folded brings its own extremes. For a row of one poll the signal
        // is both, and it may be missing.
        const std::optional<double> low = row.signalMin ? row.signalMin : row.signal;
        const std::optional<double> high = row.signalMax ? row.signalMax : row.signal;
        if (out.empty() || row.pollMs / width != bucket) {
            bucket = row.pollMs / width;
            // The first row of a bucket sets all its values, and its extremes are filled in even
            // if no other row follows.
            out.push_back(row);
            out.back().signalMin = low;
            out.back().signalMax = high;
            continue;
        }
        HistorySample& fold = out.back();
        // Kept aside because the next assignment replaces the whole sample, extremes included, by
        // the newer row.
        const std::optional<double> keptLow = fold.signalMin;
        const std::optional<double> keptHigh = fold.signalMax;
        fold = row;
        // A missing side gives way to the other, so a poll without a signal does not wipe out the
        // range. Signals 0.1, none and -0.4 give the lows 0.1, 0.1 and -0.4. The low stays empty
        // only if no row of the bucket had one.
        fold.signalMin = !keptLow ? low : !low ? keptLow : std::min(*keptLow, *low);
        fold.signalMax = !keptHigh ? high : !high ? keptHigh : std::max(*keptHigh, *high);
    }
    return out;
}

// Compares field by field, the poll time included, so a bucket must carry the time of its newest
// row in the span and not its own start.
void ExpectSameBuckets(const HistorySpanData& data, const std::vector<HistorySample>& expected) {
    ASSERT_EQ(data.error, "");
    std::vector<HistorySample> got;
    for (const HistorySample& sample : data.samples) {
        // A query also returns the value held before its start, which the fold by hand does not
        // produce. It is dropped here before counting.
        if (sample.pollMs >= data.query.fromMs) {
            got.push_back(sample);
        }
    }
    // Stops this function on different lengths, so the loop below does not read past the shorter
    // list.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].pollMs, expected[i].pollMs);
        EXPECT_EQ(got[i].marketTime, expected[i].marketTime);
        EXPECT_EQ(got[i].signal, expected[i].signal);
        EXPECT_EQ(got[i].price, expected[i].price);
        EXPECT_EQ(got[i].priceDecimals, expected[i].priceDecimals);
        EXPECT_EQ(got[i].signalMin, expected[i].signalMin);
        EXPECT_EQ(got[i].signalMax, expected[i].signalMax);
    }
}

// Two days of polls whose signal walks, with a gap now and then and the price's decimals
// changing; returns the time after the last poll.
std::int64_t WalkTwoDays(HistoryDatabase& db, std::int64_t start) {
    std::int64_t at = start;
    int level = 0;
    for (int i = 0; i < 2 * 24 * 240; ++i, at += 15000) {
        // The remainder lies between 0 and 12, so the level moves by at most 6 up or down and is
        // held within -100 and 100. At index 1 the remainder is 2, which moves the level from -6
        // to -10 and gives a signal of -0.1.
        level = std::clamp(level + ((i * 7919) % 13) - 6, -100, 100);
        // Every 97th signal is no number, so buckets with a missing value among others occur.
        const std::string signal = i % 97 == 0 ? "x" : std::to_string(level / 100.0);
        const std::string price = i % 2 == 0 ? "1.1" : "1.10";
        // The index as market time makes a row of each EURUSD poll. GBPUSD changes only every 40
        // polls, or ten minutes, so many of its smaller buckets have no row at all.
        db.AppendPoll(at, {Record("EURUSD", signal, price, std::to_string(i)),
                           Record("GBPUSD", "0.5", "1.2", std::to_string(i / 40))});
    }
    return at;
}

// The views' widths come from buckets kept as rows are written; any other width and the edges
// of a span are folded from the rows. Either way the answer is the rows folded by hand.
TEST_F(HistoryDatabaseTest, BucketedSpansAnswerAsTheRowsFoldedByHand) {
    auto db = Make();
    ASSERT_TRUE(db->Open());
    const std::int64_t end = WalkTwoDays(*db, kT0);
    const std::vector<HistorySample> rows = All(*db, "EURUSD");
    // The spans start and end inside buckets, on their edges and beyond the last poll, since kept
    // buckets can serve only the whole ones in between. The width of two minutes is not among the
    // kept ones.
    const struct {
        std::int64_t width;
        std::int64_t from;
        std::int64_t to;
    } cases[] = {
        {kMinute, end - kDay + 7777, end - 1234},
        {5 * kMinute, kT0, end},
        {5 * kMinute, kT0 + 99999, end - 5 * kMinute - 1},
        {60 * kMinute, kT0 + 1, end + kDay},
        {2 * kMinute, kT0 + 3 * kMinute + 1, end},
        // Shorter than one bucket: only the rows.
        {60 * kMinute, kT0 + 10 * kMinute, kT0 + 50 * kMinute},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.from - kT0 << " " << c.to - kT0);
        // The same rows and the same span go to both sides, so a difference can only come from how
        // they are folded.
        ExpectSameBuckets(db->Query({"EURUSD", c.from, c.to, c.width}),
                          FoldedByHand(rows, c.from, c.to, c.width));
    }
    // Pruning drops buckets with the rows, and a forgotten symbol takes its buckets along.
    db->Maintain(end + 91 * kDay);
    // The newest poll is more than 91 days old by then. No value held before the span may come
    // back either.
    EXPECT_TRUE(db->Query({"EURUSD", 0, end + 91 * kDay, 60 * kMinute}).samples.empty());
    db.reset();
    QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("kept"));
    raw.setDatabaseName(QString::fromStdString(Path()));
    ASSERT_TRUE(raw.open());
    {
        QSqlQuery q(raw);
        // Looks into the table itself, as a bucket left behind for a removed symbol would not show
        // in a query by name.
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM buckets")) && q.next());
        EXPECT_EQ(q.value(0).toInt(), 0);
    }
    raw.close();
}

// A bucket is kept once the polls have left it; until then, and for a poll that comes in behind
// the others, a view folds the rows. Whatever point the polls have reached, and after the process
// was killed between two polls, every view answers as the rows folded by hand.
TEST_F(HistoryDatabaseTest, ViewsAnswerAsTheRowsFoldedWhileBucketsCloseAndAfterAKill) {
    auto db = Make();
    ASSERT_TRUE(db->Open());
    // Seven seconds off the minute, so no regular poll falls on the edge of a bucket.
    std::int64_t at = kT0 + 7000;
    int step = 0;
    // The step counter goes into the market time, so each call adds a row for EURUSD, even at a
    // time already passed. It is shared by all databases the polls go to.
    const auto poll = [&](HistoryDatabase& into, std::int64_t when) {
        ++step;
        const std::string signal = std::to_string(((step * 7919) % 201 - 100) / 100.0);
        into.AppendPoll(
            when, {Record("EURUSD", signal, step % 2 == 0 ? "1.1" : "1.10", std::to_string(step)),
                   Record("GBPUSD", std::to_string(step % 3), "1.2")});
    };
    // The time is kept outside and moves on, so each stage continues where the last one stopped.
    const auto pollUntil = [&](std::int64_t until) {
        for (; at < until; at += 15000) {
            poll(*db, at);
        }
    };
    const auto expectViews = [&](HistoryDatabase& from, std::int64_t newest) {
        for (const std::string symbol : {"EURUSD", "GBPUSD"}) {
            const std::vector<HistorySample> rows = All(from, symbol);
            ASSERT_FALSE(rows.empty());
            for (const std::int64_t width : {kMinute, 5 * kMinute, 60 * kMinute}) {
                // The whole series, the last three hours with a start just past a possible edge,
                // and a span that begins one millisecond late and ends a day after the newest
                // poll. For young series the second start lies before the first row.
                for (const auto& [begin, end] :
                     {std::pair{kT0, newest}, std::pair{newest - 3 * 60 * kMinute + 1, newest},
                      std::pair{kT0 + 1, newest + kDay}}) {
                    SCOPED_TRACE(testing::Message() << symbol << " " << width << " " << begin - kT0
                                                    << " " << end - kT0);
                    ExpectSameBuckets(from.Query({symbol, begin, end, width}),
                                      FoldedByHand(rows, begin, end, width));
                }
            }
        }
    };
    // The order counts, since each stage builds on the polls of those before it. The first ends
    // before five minutes are full, and the second adds the single poll, at 5:07, that goes past
    // them.
    const struct {
        const char* what;
        std::function<void()> act;
    } stages[] = {
        {"inside the first five minutes", [&] { pollUntil(kT0 + 4 * kMinute); }},
        {"the poll that leaves them", [&] { pollUntil(kT0 + 5 * kMinute + 15000); }},
        {"the polls that leave the first hour", [&] { pollUntil(kT0 + 66 * kMinute); }},
        // The clock set back: polls behind the last closed buckets, one of them in an hour still
        // open.
        {"polls behind the others",
         [&] {
             // The regular polls have reached 65:52 by now. The minutes 17 and 59 lie in the first
             // hour, which is closed, while minute 62 lies in a closed five minutes of the second
             // hour, which is still open.
             poll(*db, kT0 + 17 * kMinute + 1);
             poll(*db, kT0 + 59 * kMinute + 1);
             poll(*db, kT0 + 62 * kMinute + 1);
         }},
        {"polls after three hours without any",
         [&] {
             // Skips three hours and then polls for twenty minutes, so several hours in a row have
             // no rows and must not appear as buckets.
             at += 3 * 60 * kMinute;
             pollUntil(at + 20 * kMinute);
         }},
    };
    for (const auto& stage : stages) {
        SCOPED_TRACE(stage.what);
        stage.act();
        expectViews(*db, at);
    }

    // Killed between two polls: the file as it is then, opened by the next run, has every row
    // and the same views, and the polls go on in the same five minutes.
    const QString killed = dir_.filePath(QStringLiteral("killed"));
    ASSERT_TRUE(QDir().mkpath(killed));
    const std::vector<HistorySample> before = All(*db, "EURUSD");
    // The database is still open here. What it has committed may so far stand only in the
    // write-ahead log, so the copy needs that file as well.
    for (const char* suffix : {"", "-wal"}) {
        const QString name = QStringLiteral("history.db") + QLatin1String(suffix);
        ASSERT_TRUE(QFile::copy(dir_.filePath(name), killed + QLatin1Char('/') + name));
    }
    HistoryOptions options;
    options.locale = QLocale::c();
    // Built without Make because the path is another one. The locale is set by hand above so that
    // the texts of the polls are read in the same way.
    HistoryDatabase reopened((killed + QStringLiteral("/history.db")).toStdString(), "killed",
                             options);
    ASSERT_TRUE(reopened.Open());
    // Opening the copy must bring back the rows from the log too, none missing and none twice.
    EXPECT_EQ(All(reopened, "EURUSD").size(), before.size());
    expectViews(reopened, at);
    // These polls go to the copy only, and the next one is given its time directly, so the shared
    // time stays where it is.
    poll(reopened, at);
    poll(reopened, at + 15000);
    expectViews(reopened, at + 15000);
}

// Files of every earlier layout, and a file an older client wrote to after this one, gain their
// buckets when opened: nothing stored is lost and the views answer from them.
TEST_F(HistoryDatabaseTest, OlderFilesGainTheirBucketsWhenOpened) {
    const char* const kVersion2[] = {
        "CREATE TABLE symbols(id INTEGER PRIMARY KEY, name BLOB NOT NULL UNIQUE)",
        "CREATE TABLE samples(symbol INTEGER NOT NULL, poll_ms INTEGER NOT NULL,"
        " seq INTEGER NOT NULL, market BLOB NOT NULL, signal REAL, price REAL,"
        " signal_min REAL, signal_max REAL, PRIMARY KEY(symbol, poll_ms, seq)) WITHOUT ROWID",
        "CREATE TABLE alarm_steps(symbol INTEGER NOT NULL, at_ms INTEGER NOT NULL,"
        " seq INTEGER NOT NULL, type INTEGER NOT NULL, count INTEGER NOT NULL,"
        " price REAL, market BLOB NOT NULL, PRIMARY KEY(symbol, at_ms, seq)) WITHOUT ROWID",
        "CREATE TABLE state(key TEXT PRIMARY KEY, value INTEGER NOT NULL)",
        "PRAGMA user_version=2",
    };
    // The additions are applied on top of the layout before them, so a version 4 file runs through
    // all three lists and ends with the last user_version set.
    const char* const kVersion3Additions[] = {
        "ALTER TABLE samples ADD COLUMN price_decimals INTEGER",
        "ALTER TABLE alarm_steps ADD COLUMN price_decimals INTEGER",
        "PRAGMA user_version=3",
    };
    // Version 4 kept every bucket up to date with each row, the newest ones still open.
    const char* const kVersion4Additions[] = {
        "CREATE TABLE buckets(symbol INTEGER NOT NULL, width INTEGER NOT NULL,"
        " bucket INTEGER NOT NULL, poll_ms INTEGER NOT NULL, seq INTEGER NOT NULL,"
        " market BLOB NOT NULL, signal REAL, price REAL, signal_min REAL, signal_max REAL,"
        " price_decimals INTEGER, PRIMARY KEY(symbol, width, bucket)) WITHOUT ROWID",
        "PRAGMA user_version=4",
    };
    enum class Layout { Version2, Version3, Version4, WrittenByAnOlderClient };
    for (const Layout layout :
         {Layout::Version2, Layout::Version3, Layout::Version4, Layout::WrittenByAnOlderClient}) {
        SCOPED_TRACE(static_cast<int>(layout));
        QFile::remove(QString::fromStdString(Path()));
        std::int64_t end = kT0;
        // This case starts from a file of the present layout with its buckets filled. The rows
        // added below by a plain connection then lie after them, with no bucket updated, although
        // the layout number is current.
        if (layout == Layout::WrittenByAnOlderClient) {
            auto db = Make();
            ASSERT_TRUE(db->Open());
            end = WalkTwoDays(*db, kT0);
        }
        const QString name = QStringLiteral("old-%1").arg(static_cast<int>(layout));
        {
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            raw.setDatabaseName(QString::fromStdString(Path()));
            ASSERT_TRUE(raw.open());
            QSqlQuery q(raw);
            std::vector<const char*> statements;
            if (layout != Layout::WrittenByAnOlderClient) {
                statements.assign(std::begin(kVersion2), std::end(kVersion2));
            }
            if (layout == Layout::Version3 || layout == Layout::Version4) {
                statements.insert(statements.end(), std::begin(kVersion3Additions),
                                  std::end(kVersion3Additions));
            }
            if (layout == Layout::Version4) {
                statements.insert(statements.end(), std::begin(kVersion4Additions),
                                  std::end(kVersion4Additions));
            }
            // In a file that already has the symbol the insert is skipped instead of failing on
            // the unique name.
            statements.push_back("INSERT OR IGNORE INTO symbols VALUES(1, CAST('EURUSD' AS BLOB))");
            for (const char* statement : statements) {
                ASSERT_TRUE(q.exec(QString::fromLatin1(statement))) << statement;
            }
            // A day of rows no bucket has seen (but those of version 4), with a lowest and highest
            // from an earlier fold.
            std::vector<HistorySample> written;
            raw.transaction();
            q.prepare(
                QStringLiteral("INSERT INTO samples(symbol, poll_ms, seq, market, signal,"
                               " price, signal_min, signal_max) VALUES(1, ?, 0, ?, ?, 1.5,"
                               " ?, ?)"));
            // One row a minute for a day, beginning where the earlier polls ended or at kT0 in an
            // otherwise empty file.
            for (int i = 0; i < 24 * 60; ++i) {
                const std::int64_t at = end + i * kMinute;
                q.addBindValue(QVariant::fromValue<qint64>(at));
                q.addBindValue(QByteArray::number(i));
                q.addBindValue((i % 11) / 10.0);
                // Every fifth row has extremes wider than any signal, which runs from 0 to 1, at
                // the low end. If buckets were built from the signals alone, the -0.9 would be
                // lost. The other rows get a real NULL.
                q.addBindValue(i % 5 == 0 ? QVariant(-0.9)
                                          : QVariant(QMetaType::fromType<double>()));
                q.addBindValue(i % 5 == 0 ? QVariant(0.9)
                                          : QVariant(QMetaType::fromType<double>()));
                ASSERT_TRUE(q.exec());
                written.push_back({at, std::to_string(i), (i % 11) / 10.0, 1.5,
                                   i % 5 == 0 ? std::optional(-0.9) : std::nullopt,
                                   i % 5 == 0 ? std::optional(0.9) : std::nullopt});
            }
            // Fills the buckets from the rows just written, the newest ones included.
            if (layout == Layout::Version4) {
                q.prepare(QStringLiteral(
                    "INSERT INTO buckets(symbol, width, bucket, poll_ms, seq, market, signal,"
                    " price, signal_min, signal_max) VALUES(1, ?, ?, ?, 0, ?, ?, ?, ?, ?)"));
                for (const std::int64_t width : {kMinute, 5 * kMinute, 60 * kMinute}) {
                    for (const HistorySample& bucket :
                         FoldedByHand(written, end, end + kDay, width)) {
                        for (const QVariant& value :
                             {QVariant::fromValue<qint64>(width),
                              QVariant::fromValue<qint64>(bucket.pollMs / width * width),
                              QVariant::fromValue<qint64>(bucket.pollMs),
                              QVariant(QByteArray::fromStdString(bucket.marketTime)),
                              QVariant(*bucket.signal), QVariant(*bucket.price),
                              QVariant(*bucket.signalMin), QVariant(*bucket.signalMax)}) {
                            q.addBindValue(value);
                        }
                        ASSERT_TRUE(q.exec());
                    }
                }
            }
            raw.commit();
            q.finish();
            raw.close();
        }
        QSqlDatabase::removeDatabase(name);
        // The last of 1440 rows, 1439 minutes after the first.
        const std::int64_t last = end + (24 * 60 - 1) * kMinute;
        // 0 means that the number is not checked: in that case the file also holds the rows of the
        // two days before.
        const std::size_t stored = layout == Layout::WrittenByAnOlderClient ? 0u : 24u * 60;
        {
            auto db = Make();
            ASSERT_TRUE(db->Open());
            EXPECT_TRUE(messages_.empty());
            const std::vector<HistorySample> rows = All(*db, "EURUSD");
            if (stored > 0) {
                EXPECT_EQ(rows.size(), stored);
            }
            for (const std::int64_t width : {kMinute, 5 * kMinute, 60 * kMinute}) {
                SCOPED_TRACE(width);
                // One day back from the last row, starting a millisecond past a minute, so the
                // first bucket is cut.
                const std::int64_t from = last - kDay + 1;
                ExpectSameBuckets(db->Query({"EURUSD", from, last, width}),
                                  FoldedByHand(rows, from, last, width));
            }
            // The polls go on from the upgraded file, and the views with them.
            EXPECT_EQ(db->AppendPoll(last + 6 * kMinute + 1, {Record("EURUSD", "0.55")}), 1);
            const std::vector<HistorySample> after = All(*db, "EURUSD");
            ASSERT_EQ(after.size(), rows.size() + 1);
            for (const std::int64_t width : {kMinute, 5 * kMinute, 60 * kMinute}) {
                SCOPED_TRACE(width);
                const std::int64_t from = last - kDay + 1;
                ExpectSameBuckets(db->Query({"EURUSD", from, last + kDay, width}),
                                  FoldedByHand(after, from, last + kDay, width));
            }
        }
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        raw.setDatabaseName(QString::fromStdString(Path()));
        ASSERT_TRUE(raw.open());
        {
            QSqlQuery q(raw);
            ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
            EXPECT_EQ(q.value(0).toInt(), 6);
            ASSERT_TRUE(q.exec(QStringLiteral("SELECT max(poll_ms) FROM buckets")) && q.next());
            // The newest bucket in the file ends with the last old row. The poll made after it is
            // still in open buckets, which are not written, not even when the database closes.
            EXPECT_EQ(q.value(0).toLongLong(), last);
        }
        raw.close();
        raw = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
}

// Market times of the usual shapes are kept in fewer bytes; every time reads back, and is
// exported, exactly as it came.
TEST_F(HistoryDatabaseTest, MarketTimesReadBackAsTheyCame) {
    const std::string times[] = {"01.05.2024 10:00:15",
                                 "2024.05.01 10:00:15",
                                 "01.05.2024 10:00",
                                 "2024.05.01 10:00",
                                 "00.00.0000 00:00:00",
                                 "99.99.9999 99:99:99",
                                 "1.05.2024 10:00:15",
                                 "01.05.2024 10:00:1x",
                                 "01.05.2024T10:00:15",
                                 "2024-05-01 10:00:15",
                                 "",
                                 "01.05.2024 10:00:15 ",
                                 "\xe4\xfc"};
    auto db = Make();
    ASSERT_TRUE(db->Open());
    std::int64_t at = kT0;
    // Signal and price stay the same, so only the differing text makes each poll a row. If two
    // neighbouring times were stored alike, the count here would be 0.
    for (const std::string& time : times) {
        ASSERT_EQ(db->AppendPoll(at, {Record("EURUSD", "0.5", "1.1", time)}), 1) << time;
        at += 15000;
    }
    // The first round reads through the database that wrote the rows, the second through one that
    // knows them only from the file.
    for (int reopened = 0; reopened < 2; ++reopened) {
        const std::vector<HistorySample> rows = All(*db, "EURUSD");
        ASSERT_EQ(rows.size(), std::size(times));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].marketTime, times[i]);
        }
        // The buckets carry their newest row's time.
        const HistorySpanData minutes = db->Query({"EURUSD", kT0, at, kMinute});
        ASSERT_FALSE(minutes.samples.empty());
        // The last text is the one with the odd bytes, so they have to pass through the bucketed
        // path as well.
        EXPECT_EQ(minutes.samples.back().marketTime, times[std::size(times) - 1]);
        db = Make();
        ASSERT_TRUE(db->Open());
    }
    // The newest row compared after reopening: the same time again is no news.
    EXPECT_EQ(db->AppendPoll(at, {Record("EURUSD", "0.5", "1.1", times[std::size(times) - 1])}), 0);
    // The export writes the same rows.
    const std::string csv = dir_.filePath(QStringLiteral("out.csv")).toStdString();
    // The name limits the export to one symbol, and the end of the span lies after the last poll,
    // so all rows are written.
    const HistoryExportResult exported = db->Export({csv, std::string("EURUSD"), 0, at});
    ASSERT_EQ(exported.error, "");
    EXPECT_EQ(exported.rows, static_cast<std::int64_t>(std::size(times)));
    // The expected file is put together with the same header and line functions, so the test
    // compares which rows are exported and with what texts, not the format of a line.
    std::string expected = HistoryCsvHeader();
    HistorySample sample;
    sample.signal = 0.5;
    sample.price = 1.1;
    for (std::size_t i = 0; i < std::size(times); ++i) {
        // The times are rebuilt from the index, 15 seconds apart, as in the loop that stored them.
        sample.pollMs = kT0 + static_cast<std::int64_t>(i) * 15000;
        sample.marketTime = times[i];
        expected += HistoryCsvLine("EURUSD", sample, QLocale::c());
    }
    QFile file(QString::fromStdString(csv));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared as raw bytes, so a change of encoding on the way to the file would show.
    EXPECT_EQ(file.readAll().toStdString(), expected);
}

}  // namespace
}  // namespace orvanel
