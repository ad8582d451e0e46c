// Upkeep: pruning past retention, folding older samples, giving freed pages back.
#include "history/HistoryDatabase.h"

#include <algorithm>
#include <limits>

#include "history/HistorySql.h"

namespace orvanel {

using namespace history_sql;

namespace {

// How much the upkeep does in one step, so that appends and queries queued behind it wait
// milliseconds, not seconds.
constexpr std::size_t kPruneSymbolsPerStep = 16;
// One compaction step covers at most this span of time, 3,600,000 ms, for all symbols in a single
// transaction.
constexpr std::int64_t kCompactChunkMs = 60LL * 60 * 1000;
constexpr int kVacuumPagesPerStep = 2048;

}  // namespace

// Prunes every symbol in one call and one transaction, unlike the stepped round. Returns 0 when
// the store is closed, writes are stopped or the transaction failed.
std::int64_t HistoryDatabase::Prune(std::int64_t nowMs) {
    if (!open_ || writesStopped_) {
        return 0;
    }
    // A copy, because PruneSymbols erases forgotten symbols from symbolIds_ while its own loops
    // still need the list.
    const std::vector<std::pair<std::string, std::int64_t>> symbols(symbolIds_.begin(),
                                                                    symbolIds_.end());
    std::int64_t deleted = 0;
    PruneSymbols(symbols, nowMs, deleted);
    return deleted;
}

// Deletes what is past retention for the given symbols, all in one transaction: after a failure
// nothing is removed, the maps in memory are untouched and deleted is unchanged. On success the
// count is added to deleted, so a round can sum it over several steps.
bool HistoryDatabase::PruneSymbols(const std::vector<std::pair<std::string, std::int64_t>>& symbols,
                                   std::int64_t nowMs, std::int64_t& deleted) {
    // The deletes compare with a strict less-than, so a row exactly at the cutoff stays.
    const QVariant cutoff = QVariant::fromValue<qint64>(
        nowMs - static_cast<std::int64_t>(options_.retentionDays) * kDayMs);
    if (!db_.transaction()) {
        WriteFailed(db_.lastError());
        return false;
    }
    // One symbol at a time, so each delete is a range of the primary key.
    QSqlQuery samples(db_);
    QSqlQuery recent(db_);
    QSqlQuery alarms(db_);
    samples.prepare(QStringLiteral("DELETE FROM samples WHERE symbol = ? AND poll_ms < ?"));
    recent.prepare(QStringLiteral("DELETE FROM recent WHERE symbol = ? AND poll_ms < ?"));
    alarms.prepare(QStringLiteral("DELETE FROM alarm_steps WHERE symbol = ? AND at_ms < ?"));
    // A symbol with nothing left is forgotten too: symbols a mirror sent once would otherwise
    // stay in the table and in memory for good.
    QSqlQuery remaining(db_);
    QSqlQuery forget(db_);
    remaining.prepare(
        QStringLiteral("SELECT EXISTS(SELECT 1 FROM samples WHERE symbol = ?) OR"
                       " EXISTS(SELECT 1 FROM recent WHERE symbol = ?) OR"
                       " EXISTS(SELECT 1 FROM alarm_steps WHERE symbol = ?)"));
    forget.prepare(QStringLiteral("DELETE FROM symbols WHERE id = ?"));
    QSqlQuery oldBuckets(db_);
    oldBuckets.prepare(
        QStringLiteral("DELETE FROM buckets WHERE symbol = ? AND width = ? AND bucket < ?"));
    QSqlQuery forgetBuckets(db_);
    forgetBuckets.prepare(QStringLiteral("DELETE FROM buckets WHERE symbol = ?"));
    std::int64_t removed = 0;
    std::vector<std::string> forgotten;
    // Shared exit for a failed statement: the error is copied, the whole transaction undone, and
    // only then is the failure handed to WriteFailed.
    const auto fail = [this](const QSqlQuery& query) {
        const QSqlError error = query.lastError();
        db_.rollback();
        WriteFailed(error);
        return false;
    };
    for (const auto& [name, id] : symbols) {
        const QVariant symbol = QVariant::fromValue<qint64>(id);
        for (QSqlQuery* query : {&samples, &recent, &alarms}) {
            query->addBindValue(symbol);
            query->addBindValue(cutoff);
            if (!query->exec()) {
                return fail(*query);
            }
            // Samples, recent rows and alarm steps count; deleted buckets do not.
            removed += query->numRowsAffected();
        }
        // Each bucket width has its own age limit: KeepMs uses the days set for the width, or
        // retentionDays where those are zero.
        for (const KeptWidth& kept : kKeptWidths) {
            oldBuckets.addBindValue(symbol);
            oldBuckets.addBindValue(QVariant::fromValue<qint64>(kept.ms));
            oldBuckets.addBindValue(QVariant::fromValue<qint64>(nowMs - KeepMs(kept.ms)));
            if (!oldBuckets.exec()) {
                return fail(oldBuckets);
            }
        }
        // The same id is bound three times, once for each EXISTS. Buckets are left out on purpose:
        // a symbol with only buckets remaining is forgotten and its buckets go with it.
        remaining.addBindValue(symbol);
        remaining.addBindValue(symbol);
        remaining.addBindValue(symbol);
        // SELECT EXISTS gives exactly one row, so getting none is treated as a failure too.
        if (!remaining.exec() || !remaining.next()) {
            return fail(remaining);
        }
        const bool keep = remaining.value(0).toBool();
        remaining.finish();
        if (keep) {
            continue;
        }
        forget.addBindValue(symbol);
        forgetBuckets.addBindValue(symbol);
        if (!forget.exec()) {
            return fail(forget);
        }
        if (!forgetBuckets.exec()) {
            return fail(forgetBuckets);
        }
        forgotten.push_back(name);
    }
    if (!db_.commit()) {
        // Copied before the rollback, which may overwrite the connection's last error.
        const QSqlError error = db_.lastError();
        db_.rollback();
        WriteFailed(error);
        return false;
    }
    // Memory follows the file only after the commit. Cached alarm steps are dropped for every
    // symbol handled, not just the forgotten ones, since any of them may have lost steps.
    for (const auto& [name, id] : symbols) {
        stepCache_.erase(id);
    }
    for (const std::string& name : forgotten) {
        const auto found = symbolIds_.find(name);
        if (found == symbolIds_.end()) {
            continue;
        }
        const std::int64_t id = found->second;
        symbolIds_.erase(found);
        // Keys of last_ are pairs of symbol id and occurrence within a poll, so this range takes
        // all occurrences of one id: for id 7, everything from the lowest possible key of 7 up to,
        // but not including, the lowest of 8.
        last_.erase(last_.lower_bound({id, std::numeric_limits<int>::min()}),
                    last_.lower_bound({id + 1, std::numeric_limits<int>::min()}));
    }
    // A pruned symbol's newest row may be gone; comparing with it would only add one row.
    deleted += removed;
    return true;
}

// Starts a round that MaintenanceStep then carries out. The time is fixed here, so every step of
// the round uses the same cutoffs however long the round takes.
void HistoryDatabase::BeginMaintenance(std::int64_t nowMs) {
    roundNowMs_ = nowMs;
    roundPruned_ = 0;
    roundFolded_ = 0;
    if (!open_ || writesStopped_) {
        phase_ = Phase::Idle;
        return;
    }
    // A snapshot: symbols first seen during the round wait for the next one.
    pruneQueue_.assign(symbolIds_.begin(), symbolIds_.end());
    phase_ = Phase::Prune;
}

// Does one bounded piece of the round, in the order prune, compact, vacuum, so that the last phase
// can give back the pages the first two freed. True means call again; false means the round is
// over.
bool HistoryDatabase::MaintenanceStep() {
    // Checked at every step, because the store may have closed or stopped writing since the
    // previous one.
    if (!open_ || writesStopped_) {
        phase_ = Phase::Idle;
    }
    switch (phase_) {
        case Phase::Idle:
            return false;
        case Phase::Prune: {
            // Symbols are taken from the end, so shrinking the queue moves nothing. With 40
            // symbols the steps take 16, 16 and 8, and the third moves on to compaction. An empty
            // queue passes through in one step.
            const std::size_t take = std::min(pruneQueue_.size(), kPruneSymbolsPerStep);
            const std::vector<std::pair<std::string, std::int64_t>> symbols(
                pruneQueue_.end() - static_cast<std::ptrdiff_t>(take), pruneQueue_.end());
            pruneQueue_.resize(pruneQueue_.size() - take);
            if (!PruneSymbols(symbols, roundNowMs_, roundPruned_)) {
                phase_ = Phase::Idle;
                return false;
            }
            if (pruneQueue_.empty()) {
                phase_ = Phase::Compact;
            }
            return true;
        }
        case Phase::Compact: {
            const std::int64_t cutoff = FloorTo(
                roundNowMs_ - static_cast<std::int64_t>(options_.fullResolutionDays) * kDayMs,
                kHistoryBucketMs);
            // False means either caught up or failed; vacuuming follows both ways while the store
            // is open. If it closed, the phase stays as it is and the next call ends the round.
            if (!CompactStep(cutoff) && open_) {
                phase_ = Phase::Vacuum;
            }
            return phase_ != Phase::Idle;
        }
        case Phase::Vacuum:
            if (!VacuumStep()) {
                phase_ = Phase::Idle;
            }
            return phase_ != Phase::Idle;
    }
    return false;
}

void HistoryDatabase::Maintain(std::int64_t nowMs) {
    BeginMaintenance(nowMs);
    while (MaintenanceStep()) {
    }
}

// Folds up to the cutoff in one call, outside the stepped round. CompactStep adds to the round's
// counter, so this call's share is the difference.
std::int64_t HistoryDatabase::Compact(std::int64_t nowMs) {
    const std::int64_t before = roundFolded_;
    const std::int64_t cutoff = FloorTo(
        nowMs - static_cast<std::int64_t>(options_.fullResolutionDays) * kDayMs, kHistoryBucketMs);
    while (open_ && !writesStopped_ && CompactStep(cutoff)) {
    }
    return roundFolded_ - before;
}

// Folds at most one chunk and returns true while more remains before the cutoff. False covers both
// completion and failure.
bool HistoryDatabase::CompactStep(std::int64_t cutoff) {
    if (!open_ || writesStopped_ || compactedUntil_ >= cutoff) {
        return false;
    }
    // Rows still waiting among the recent ones are settled first, so that folding finds them:
    // that happens only when no poll came for longer than rows stay at full resolution.
    const std::int64_t settleTo = FloorTo(cutoff + kSettleMs - 1, kSettleMs);
    // settleTo is the cutoff rounded up to a whole settle window: were the window 10, a cutoff of
    // 25 would give 30, and 30 would stay 30. Rounding down would leave rows just before the
    // cutoff unsettled.
    if (settleTo > settledUntil_) {
        if (!db_.transaction()) {
            WriteFailed(db_.lastError());
            return false;
        }
        QSqlError error;
        if (!Settle(settledUntil_, settleTo, error) || !db_.commit()) {
            // Settle fills in the error when it fails itself; if it is still empty, the commit
            // failed and the connection holds the reason.
            if (!error.isValid()) {
                error = db_.lastError();
            }
            db_.rollback();
            WriteFailed(error);
            return false;
        }
        settledUntil_ = settleTo;
    }
    // The oldest sample not yet folded: steps skip the hours without any.
    QSqlQuery first(db_);
    first.setForwardOnly(true);
    first.prepare(
        QStringLiteral("SELECT min(poll_ms) FROM samples WHERE symbol = ? AND poll_ms >= ?"));
    std::optional<std::int64_t> next;
    for (const auto& [name, id] : symbolIds_) {
        first.addBindValue(QVariant::fromValue<qint64>(id));
        first.addBindValue(QVariant::fromValue<qint64>(compactedUntil_));
        if (!first.exec()) {
            ReadFailed(first.lastError());
            return false;
        }
        // min() over no rows still returns one row, holding NULL, so both checks are needed.
        if (first.next() && !first.value(0).isNull()) {
            const std::int64_t at = first.value(0).toLongLong();
            next = next ? std::min(*next, at) : at;
        }
        first.finish();
    }
    // Flooring to the bucket may reach back before compactedUntil_, hence the max. With
    // five-minute buckets, say, compactedUntil_ at 02:00 and the oldest row at 05:07, start is
    // 05:05 and end 06:05, or the cutoff if sooner. With no row before the cutoff, start equals
    // end and only the mark moves.
    const std::int64_t start = next && *next < cutoff
                                   ? std::max(compactedUntil_, FloorTo(*next, kHistoryBucketMs))
                                   : cutoff;
    const std::int64_t end = std::min(start + kCompactChunkMs, cutoff);

    if (!db_.transaction()) {
        WriteFailed(db_.lastError());
        return false;
    }
    const auto fail = [this](const QSqlQuery& query) {
        const QSqlError error = query.lastError();
        db_.rollback();
        WriteFailed(error);
        return false;
    };
    QSqlQuery read(db_);
    read.setForwardOnly(true);
    read.prepare(
        QStringLiteral("SELECT poll_ms, market, signal, price, signal_min, signal_max,"
                       " price_decimals FROM samples WHERE symbol = ? AND poll_ms >= ?"
                       " AND poll_ms < ? ORDER BY poll_ms, seq"));
    QSqlQuery erase(db_);
    erase.prepare(
        QStringLiteral("DELETE FROM samples WHERE symbol = ? AND poll_ms >= ? AND poll_ms < ?"));
    QSqlQuery insert(db_);
    insert.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO samples(symbol, poll_ms, seq, market, signal, price, signal_min,"
        " signal_max, price_decimals) VALUES(?, ?, 0, ?, ?, ?, ?, ?, ?)"));
    QSqlQuery mark(db_);
    mark.prepare(
        QStringLiteral("INSERT OR REPLACE INTO state(key, value) VALUES('compacted_until', ?)"));
    std::int64_t removed = 0;
    if (start < end) {
        const QVariant from = QVariant::fromValue<qint64>(start);
        const QVariant to = QVariant::fromValue<qint64>(end);
        std::vector<Fold> folds;
        for (const auto& [name, id] : symbolIds_) {
            const QVariant symbol = QVariant::fromValue<qint64>(id);
            read.addBindValue(symbol);
            read.addBindValue(from);
            read.addBindValue(to);
            if (!read.exec()) {
                return fail(read);
            }
            folds.clear();
            std::int64_t rows = 0;
            while (read.next()) {
                const std::int64_t bucket = FloorTo(read.value(0).toLongLong(), kHistoryBucketMs);
                // Rows come ordered by time, so a bucket's rows are adjacent and comparing with
                // the last fold is enough.
                if (folds.empty() || folds.back().bucket != bucket) {
                    folds.emplace_back();
                    folds.back().bucket = bucket;
                }
                Fold& fold = folds.back();
                // The last row of the bucket gives its values; every row its extremes.
                fold.market = MarketText(read.value(1));
                fold.signal = OptionalDouble(read.value(2));
                fold.price = OptionalDouble(read.value(3));
                fold.priceDecimals = OptionalInt(read.value(6));
                // A row without stored extremes stands for its signal alone. One that has them
                // keeps them when folded again: signals 5, then 6 with extremes 2 and 9, then 4
                // give signal 4, low 2, high 9.
                const std::optional<double> low = OptionalDouble(read.value(4));
                fold.Add(low ? low : fold.signal);
                const std::optional<double> high = OptionalDouble(read.value(5));
                fold.Add(high ? high : fold.signal);
                ++rows;
            }
            // next() returns false at the end and on an error alike. Without this check a read cut
            // short would be followed by erasing rows that were never folded.
            if (read.lastError().isValid()) {
                return fail(read);
            }
            read.finish();
            if (rows == 0) {
                continue;
            }
            // Erasing must come before inserting: a folded row is stored at its bucket's start,
            // inside the same range, and would be deleted with the rest.
            erase.addBindValue(symbol);
            erase.addBindValue(from);
            erase.addBindValue(to);
            if (!erase.exec()) {
                return fail(erase);
            }
            for (const Fold& fold : folds) {
                insert.addBindValue(symbol);
                insert.addBindValue(QVariant::fromValue<qint64>(fold.bucket));
                insert.addBindValue(MarketValue(fold.market));
                insert.addBindValue(Nullable(fold.signal));
                insert.addBindValue(Nullable(fold.price));
                insert.addBindValue(Nullable(fold.low));
                insert.addBindValue(Nullable(fold.high));
                insert.addBindValue(NullableInt(fold.priceDecimals));
                if (!insert.exec()) {
                    return fail(insert);
                }
            }
            // Counts the net loss of rows: 12 rows folded into 3 buckets add 9.
            removed += rows - static_cast<std::int64_t>(folds.size());
        }
    }
    // Written in the same transaction as the folding, so the stored mark and the rows cannot
    // disagree. It is written for an empty stretch as well.
    mark.addBindValue(QVariant::fromValue<qint64>(end));
    if (!mark.exec()) {
        return fail(mark);
    }
    if (!db_.commit()) {
        const QSqlError error = db_.lastError();
        db_.rollback();
        WriteFailed(error);
        return false;
    }
    compactedUntil_ = end;
    roundFolded_ += removed;
    writeErrorReported_ = false;
    return end < cutoff;
}

// Gives back one batch of free pages and returns true while some remain. A failure returns false,
// which ends the round.
bool HistoryDatabase::VacuumStep() {
    QSqlError error;
    if (needsFullVacuum_) {
        // Once per file of the older layout: a file cannot switch to giving pages back one by one
        // without being rebuilt. By now folding has made it as small as it gets.
        needsFullVacuum_ = false;
        // On an existing database the new auto_vacuum mode takes effect only through the VACUUM
        // that follows, so the order matters.
        if (!Exec(db_, QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL"), &error) ||
            !Exec(db_, QStringLiteral("VACUUM"), &error)) {
            WriteFailed(error);
            return false;
        }
        Exec(db_, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        return false;
    }
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("PRAGMA incremental_vacuum(%1)").arg(kVacuumPagesPerStep))) {
        WriteFailed(query.lastError());
        return false;
    }
    // SQLite frees the pages as the statement is stepped, so it must be run to its end even though
    // its rows are not used.
    while (query.next()) {
    }
    query.finish();
    if (!query.exec(QStringLiteral("PRAGMA freelist_count")) || !query.next()) {
        WriteFailed(query.lastError());
        return false;
    }
    // With 5000 free pages and no other writes, three steps free 2048, 2048 and 904, and the third
    // returns false.
    const bool more = query.value(0).toLongLong() > 0;
    query.finish();
    if (!more) {
        // The pages given back leave the file at the next checkpoint; made now, the file is at
        // its size, and the log empty, when the round ends.
        Exec(db_, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    return more;
}

}  // namespace orvanel
