// Writing: a poll's records, alarm steps, and the buckets that fold them as they settle.
#include "history/HistoryDatabase.h"

#include <algorithm>
#include <map>
#include <set>

#include "history/HistorySql.h"

namespace orvanel {

using namespace history_sql;

bool HistoryDatabase::SettleAtOpen() {
    // Everything the last run left among the recent rows, however it ended, is settled now,
    // the window of the newest poll included: the upkeep and the views then find every older
    // row among the samples. A poll still in that window takes the way of a late one.
    const std::int64_t target =
        std::max(settledUntil_, lastPollMs_ > 0 ? FloorTo(lastPollMs_, kSettleMs) + kSettleMs : 0);
    // A file of an older layout kept its buckets with every row, or had none: they are brought
    // up to date with the rows once, and settled from there on.
    const bool older = !settledKnown_;
    if (older && !CatchUpBuckets()) {
        return false;
    }
    if (!db_.transaction()) {
        return false;
    }
    QSqlError error;
    if (!Settle(older ? target : settledUntil_, target, error) || !db_.commit()) {
        db_.rollback();
        return false;
    }
    settledUntil_ = target;
    settledKnown_ = true;
    return true;
}

bool HistoryDatabase::Settle(std::int64_t fromMs, std::int64_t toMs, QSqlError& error) {
    const QVariant to = QVariant::fromValue<qint64>(toMs);
    // The statements that move and fold many rows are written so that no row can make them fail
    // half-way (OR IGNORE, and buckets cleared before they are written): SQLite then keeps no
    // copy of the pages they change, which for a few hundred pages went to a temporary file. A
    // row of recent can meet its twin among the samples only when written by an older client,
    // and both are that same poll.
    QSqlQuery move(db_);
    move.prepare(QStringLiteral(
        "INSERT OR IGNORE INTO samples(symbol, poll_ms, seq, market, signal, price, signal_min,"
        " signal_max, price_decimals) SELECT symbol, poll_ms, seq, market, signal, price,"
        " signal_min, signal_max, price_decimals FROM recent WHERE poll_ms < ?"
        " ORDER BY symbol, poll_ms, seq"));
    move.addBindValue(to);
    QSqlQuery erase(db_);
    erase.prepare(QStringLiteral("DELETE FROM recent WHERE poll_ms < ?"));
    erase.addBindValue(to);
    QSqlQuery mark(db_);
    mark.prepare(
        QStringLiteral("INSERT OR REPLACE INTO state(key, value) VALUES('settled_until', ?)"));
    mark.addBindValue(to);
    for (QSqlQuery* query : {&move, &erase, &mark}) {
        if (!query->exec()) {
            error = query->lastError();
            return false;
        }
    }
    // The buckets of each width that close between the two, each folded whole from its rows
    // (those of a wider bucket from before fromMs are among the samples already) in place of
    // whatever was kept of it. Only buckets as recent as their width is kept are written. The
    // newest row of a bucket is found as in FoldRows and joined back for its values.
    QSqlQuery clear(db_);
    clear.prepare(
        QStringLiteral("DELETE FROM buckets WHERE symbol IN (SELECT id FROM symbols)"
                       " AND width = ? AND bucket >= ? AND bucket < ?"));
    QSqlQuery fold(db_);
    fold.prepare(QStringLiteral(
        "INSERT OR IGNORE INTO buckets(symbol, width, bucket, poll_ms, seq, market, signal,"
        " price, signal_min, signal_max, price_decimals)"
        " SELECT d.symbol, ?, g.bucket, d.poll_ms, d.seq, d.market, d.signal, d.price, g.low,"
        " g.high, d.price_decimals FROM (SELECT symbol, poll_ms - (poll_ms % ? + ?) % ? AS bucket,"
        " max(poll_ms * 1024 + seq) AS newest, min(coalesce(signal_min, signal)) AS low,"
        " max(coalesce(signal_max, signal)) AS high FROM samples"
        " WHERE symbol IN (SELECT id FROM symbols) AND poll_ms >= ? AND poll_ms < ?"
        " GROUP BY symbol, bucket) AS g"
        " JOIN samples d ON d.symbol = g.symbol AND d.poll_ms = g.newest / 1024"
        " AND d.seq = g.newest % 1024"));
    for (const KeptWidth& kept : kKeptWidths) {
        const std::int64_t begin =
            std::max(FloorTo(fromMs, kept.ms),
                     FloorTo(lastPollMs_ - KeepMs(kept.ms) + kept.ms - 1, kept.ms));
        const std::int64_t end = FloorTo(toMs, kept.ms);
        if (begin >= end) {
            continue;
        }
        const QVariant width = QVariant::fromValue<qint64>(kept.ms);
        for (const QVariant& value :
             {width, QVariant::fromValue<qint64>(begin), QVariant::fromValue<qint64>(end)}) {
            clear.addBindValue(value);
        }
        if (!clear.exec()) {
            error = clear.lastError();
            return false;
        }
        for (const QVariant& value :
             {width, width, width, width, QVariant::fromValue<qint64>(begin),
              QVariant::fromValue<qint64>(end)}) {
            fold.addBindValue(value);
        }
        if (!fold.exec()) {
            error = fold.lastError();
            return false;
        }
    }
    return true;
}

std::int64_t HistoryDatabase::KeepMs(std::int64_t widthMs) const {
    for (const KeptWidth& kept : kKeptWidths) {
        if (kept.ms == widthMs) {
            return static_cast<std::int64_t>(kept.days > 0 ? kept.days : options_.retentionDays) *
                   kDayMs;
        }
    }
    return 0;
}

bool HistoryDatabase::FoldIntoBuckets(std::int64_t symbol, std::int64_t pollMs, int seq,
                                      const std::string& market, std::optional<double> signal,
                                      std::optional<double> price, std::optional<int> decimals,
                                      std::optional<double> low, std::optional<double> high,
                                      std::int64_t onlyWidth) {
    for (const KeptWidth& kept : kKeptWidths) {
        if (onlyWidth != 0 && kept.ms != onlyWidth) {
            continue;
        }
        foldBucket_->addBindValue(QVariant::fromValue<qint64>(symbol));
        foldBucket_->addBindValue(QVariant::fromValue<qint64>(kept.ms));
        foldBucket_->addBindValue(QVariant::fromValue<qint64>(FloorTo(pollMs, kept.ms)));
        foldBucket_->addBindValue(QVariant::fromValue<qint64>(pollMs));
        foldBucket_->addBindValue(seq);
        foldBucket_->addBindValue(MarketValue(market));
        foldBucket_->addBindValue(Nullable(signal));
        foldBucket_->addBindValue(Nullable(price));
        foldBucket_->addBindValue(Nullable(low ? low : signal));
        foldBucket_->addBindValue(Nullable(high ? high : signal));
        foldBucket_->addBindValue(NullableInt(decimals));
        if (!foldBucket_->exec()) {
            return false;
        }
    }
    return true;
}

bool HistoryDatabase::CatchUpBuckets() {
    // A file from before the buckets were kept, or one an older client wrote to since, has rows
    // newer than its newest bucket: those symbols' buckets are folded again from the hour that
    // bucket lies in (or from as far back as any is kept).
    if (!db_.transaction()) {
        return false;
    }
    const auto fail = [this] {
        db_.rollback();
        return false;
    };
    QSqlQuery newest(db_);
    newest.setForwardOnly(true);
    newest.prepare(
        QStringLiteral("SELECT (SELECT max(poll_ms) FROM buckets WHERE symbol = ? AND width = ?),"
                       " (SELECT max(poll_ms) FROM samples WHERE symbol = ?)"));
    QSqlQuery erase(db_);
    erase.prepare(QStringLiteral("DELETE FROM buckets WHERE symbol = ? AND bucket >= ?"));
    QSqlQuery rows(db_);
    rows.setForwardOnly(true);
    rows.prepare(QStringLiteral(
        "SELECT poll_ms, seq, market, signal, price, signal_min, signal_max, price_decimals"
        " FROM samples WHERE symbol = ? AND poll_ms >= ? ORDER BY poll_ms, seq"));
    for (const auto& [name, id] : symbolIds_) {
        const QVariant symbol = QVariant::fromValue<qint64>(id);
        newest.addBindValue(symbol);
        newest.addBindValue(QVariant::fromValue<qint64>(kWidestKept));
        newest.addBindValue(symbol);
        if (!newest.exec() || !newest.next()) {
            return fail();
        }
        const bool any = !newest.value(0).isNull();
        const std::int64_t folded = newest.value(0).toLongLong();
        const bool rowsAfter =
            !newest.value(1).isNull() && (!any || newest.value(1).toLongLong() > folded);
        newest.finish();
        if (!rowsAfter) {
            continue;
        }
        const std::int64_t from = any ? FloorTo(folded, kWidestKept)
                                      : FloorTo(lastPollMs_ - KeepMs(kWidestKept), kWidestKept);
        erase.addBindValue(symbol);
        erase.addBindValue(QVariant::fromValue<qint64>(from));
        rows.addBindValue(symbol);
        rows.addBindValue(QVariant::fromValue<qint64>(from));
        if (!erase.exec() || !rows.exec()) {
            return fail();
        }
        // One fold per width, written when the next row leaves its bucket.
        std::vector<std::optional<Fold>> folds(std::size(kKeptWidths));
        const auto flush = [&](std::size_t i) {
            const std::optional<Fold>& fold = folds[i];
            return !fold || FoldIntoBuckets(id, fold->pollMs, fold->seq, fold->market, fold->signal,
                                            fold->price, fold->priceDecimals, fold->low, fold->high,
                                            kKeptWidths[i].ms);
        };
        while (rows.next()) {
            const std::int64_t at = rows.value(0).toLongLong();
            for (std::size_t i = 0; i < std::size(kKeptWidths); ++i) {
                const KeptWidth& kept = kKeptWidths[i];
                if (at < lastPollMs_ - KeepMs(kept.ms)) {
                    continue;
                }
                const std::int64_t bucket = FloorTo(at, kept.ms);
                if (folds[i] && folds[i]->bucket != bucket) {
                    if (!flush(i)) {
                        return fail();
                    }
                    folds[i].reset();
                }
                if (!folds[i]) {
                    folds[i].emplace();
                    folds[i]->bucket = bucket;
                }
                folds[i]->Take(rows);
            }
        }
        if (rows.lastError().isValid()) {
            return fail();
        }
        rows.finish();
        for (std::size_t i = 0; i < folds.size(); ++i) {
            if (!flush(i)) {
                return fail();
            }
        }
    }
    return db_.commit() || fail();
}

int HistoryDatabase::AppendPoll(std::int64_t pollMs,
                                const std::vector<HistoryRecordInput>& records) {
    ReopenIfDue();
    lastPollMs_ = std::max(lastPollMs_, pollMs);
    if (!open_ || writesStopped_) {
        return 0;
    }
    // A poll in a window after the settled ones first settles what came before it. A late poll
    // (before the settled time) is written where settled rows are.
    const bool late = pollMs < settledUntil_;
    const std::int64_t settleTo = std::max(settledUntil_, FloorTo(pollMs, kSettleMs));
    if (!db_.transaction()) {
        WriteFailed(db_.lastError());
        return 0;
    }
    if (settleTo > settledUntil_) {
        QSqlError error;
        if (!Settle(settledUntil_, settleTo, error)) {
            db_.rollback();
            WriteFailed(error);
            return 0;
        }
    }
    // New symbols and changed values take effect only once the transaction is committed.
    const auto knownSymbols = symbolIds_;
    std::vector<std::pair<std::pair<std::int64_t, int>, LastValues>> changed;
    std::map<std::int64_t, int> occurrences;
    int written = 0;
    int seq = 0;
    // A reply is refused beyond this many records before it gets here; the store holds to the
    // same bound on its own, so no caller can grow it faster.
    const std::size_t kept = std::min(records.size(), kMaxHistoryPollRecords);
    for (std::size_t i = 0; i < kept; ++i) {
        const HistoryRecordInput& record = records[i];
        const int place = seq++;
        const std::optional<std::int64_t> id = SymbolId(record.symbol, true);
        if (!id) {
            const QSqlError error = insertSymbol_->lastError();
            db_.rollback();
            symbolIds_ = knownSymbols;
            WriteFailed(error);
            return 0;
        }
        const std::pair<std::int64_t, int> key{*id, occurrences[*id]++};
        const std::optional<double> price = ToPrice(record.price);
        LastValues values{record.time, ToSignal(record.signal), price,
                          price ? std::optional<int>(PriceDecimalsOf(record.price, decimalPoint_))
                                : std::nullopt};
        if (auto found = last_.find(key); found != last_.end() && found->second.Holds(values)) {
            continue;
        }
        QSqlQuery& insert = late ? *insertSample_ : *insertRecent_;
        insert.addBindValue(QVariant::fromValue<qint64>(*id));
        insert.addBindValue(QVariant::fromValue<qint64>(pollMs));
        insert.addBindValue(place);
        insert.addBindValue(MarketValue(values.market));
        insert.addBindValue(Nullable(values.signal));
        insert.addBindValue(Nullable(values.price));
        insert.addBindValue(NullableInt(values.priceDecimals));
        const bool stored = insert.exec();
        if (!stored || (late && !FoldIntoBuckets(*id, pollMs, place, values.market, values.signal,
                                                 values.price, values.priceDecimals))) {
            const QSqlError error = stored ? foldBucket_->lastError() : insert.lastError();
            db_.rollback();
            symbolIds_ = knownSymbols;
            WriteFailed(error);
            return 0;
        }
        changed.emplace_back(key, std::move(values));
        ++written;
    }
    if (!db_.commit()) {
        const QSqlError error = db_.lastError();
        db_.rollback();
        symbolIds_ = knownSymbols;
        WriteFailed(error);
        return 0;
    }
    for (auto& [key, values] : changed) {
        last_[key] = std::move(values);
    }
    settledUntil_ = settleTo;
    writeErrorReported_ = false;
    return written;
}

int HistoryDatabase::AppendAlarmSteps(std::int64_t atMs,
                                      const std::vector<HistoryAlarmInput>& steps) {
    if (!steps.empty()) {
        ReopenIfDue();
    }
    if (!open_ || writesStopped_ || steps.empty()) {
        return 0;
    }
    if (!db_.transaction()) {
        WriteFailed(db_.lastError());
        return 0;
    }
    const auto knownSymbols = symbolIds_;
    // Steps are keyed by their moment and a number within it: a second pass in the same
    // millisecond (a poll's and a click's) numbers on, where starting again would replace the
    // first pass's steps.
    const int first = atMs == lastAlarmMs_ ? nextAlarmSeq_ : 0;
    int seq = first;
    std::vector<std::pair<std::int64_t, HistoryAlarmMark>> added;
    for (const HistoryAlarmInput& step : steps) {
        const std::optional<std::int64_t> id = SymbolId(step.symbol, true);
        bool ok = id.has_value();
        if (ok) {
            insertAlarm_->addBindValue(QVariant::fromValue<qint64>(*id));
            insertAlarm_->addBindValue(QVariant::fromValue<qint64>(atMs));
            insertAlarm_->addBindValue(seq++);
            insertAlarm_->addBindValue(static_cast<int>(step.type));
            insertAlarm_->addBindValue(step.count);
            const std::optional<double> price = ToPrice(step.price);
            insertAlarm_->addBindValue(Nullable(price));
            insertAlarm_->addBindValue(Bytes(step.time));
            const std::optional<int> decimals =
                price ? std::optional<int>(PriceDecimalsOf(step.price, decimalPoint_))
                      : std::nullopt;
            insertAlarm_->addBindValue(NullableInt(decimals));
            insertAlarm_->addBindValue(step.row >= 0 ? QVariant(step.row)
                                                     : QVariant(QMetaType::fromType<int>()));
            insertAlarm_->addBindValue(SideColumn(step.side));
            ok = insertAlarm_->exec();
            if (ok && stepCache_.count(*id) != 0) {
                added.emplace_back(
                    *id, HistoryAlarmMark{atMs, step.type, step.count, price, std::string(),
                                          decimals, std::max(step.row, -1), step.side});
            }
        }
        if (!ok) {
            const QSqlError error = id ? insertAlarm_->lastError() : insertSymbol_->lastError();
            db_.rollback();
            symbolIds_ = knownSymbols;
            WriteFailed(error);
            return 0;
        }
    }
    if (!db_.commit()) {
        const QSqlError error = db_.lastError();
        db_.rollback();
        symbolIds_ = knownSymbols;
        WriteFailed(error);
        return 0;
    }
    writeErrorReported_ = false;
    lastAlarmMs_ = atMs;
    nextAlarmSeq_ = seq;
    // The figures' copy of the steps follows; a step not after the copy's newest may have
    // replaced a row or gone in between, so that symbol is read afresh when next asked for.
    std::set<std::int64_t> stale;
    for (const auto& [id, mark] : added) {
        const auto cached = stepCache_.find(id);
        if (cached == stepCache_.end()) {
            continue;
        }
        if (stale.count(id) == 0 && !cached->second.empty() &&
            cached->second.back().pollMs >= atMs) {
            stale.insert(id);
            stepCache_.erase(cached);
            continue;
        }
        cached->second.push_back(mark);
    }
    return seq - first;
}

}  // namespace orvanel
