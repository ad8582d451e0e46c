// Reading: the views' spans, both exports and the round-trip figures.
#include "history/HistoryDatabase.h"

#include <QSaveFile>
#include <algorithm>
#include <limits>

#include "history/HistoryCsv.h"
#include "history/HistorySql.h"

namespace orvanel {

using namespace history_sql;

// Reads stored history back: spans of samples and alarm steps, CSV exports, row counts and
// round-trip figures. Sample reads draw on the samples and recent tables together; folded spans
// also take closed buckets from the buckets table, so only the edges are folded from rows. Scoring
// keeps the alarm steps it has read in stepCache_, and the round-trip export is built on its
// result. With the file closed, the public reads answer at once with an error text, or with counts
// of -1. A failed statement goes to ReadFailed, which can replace a damaged file, so partial
// results are dropped rather than returned.
HistorySpanData HistoryDatabase::Query(const HistoryQuery& query) {
    HistorySpanData data;
    data.query = query;
    data.lastPollMs = lastPollMs_;
    if (!open_) {
        data.error = "History is off.";
        return data;
    }
    // Only looks the symbol up; a read must not create one. An unknown symbol gives an empty
    // answer without an error, which callers can tell from a failed read by data.error.
    const std::optional<std::int64_t> id = SymbolId(query.symbol, false);
    if (!id) {
        return data;
    }
    const QVariant symbol = QVariant::fromValue<qint64>(*id);
    const QVariant from = QVariant::fromValue<qint64>(query.fromMs);
    const QVariant to = QVariant::fromValue<qint64>(query.toMs);
    // The error is copied before ReadFailed runs, because handling a damaged file replaces the
    // connection the failed query belongs to. Clearing both lists keeps a partly read span from
    // being taken for a whole one.
    const auto fail = [&](const QSqlQuery& failed) {
        const QSqlError error = failed.lastError();
        data.samples.clear();
        data.alarms.clear();
        data.error = Describe(error);
        ReadFailed(error);
        return data;
    };

    // Rows are stored only when something changed, so the values in force at the start of the span
    // may come from a much older row. This fetches that row. seq is selected only to order rows of
    // the same poll.
    QSqlQuery before(db_);
    before.setForwardOnly(true);
    before.prepare(BothTables(
        "SELECT poll_ms, market, signal, price, signal_min, signal_max, price_decimals, seq"
        " FROM %1 WHERE symbol = ? AND poll_ms < ?",
        "ORDER BY 1 DESC, 8 DESC LIMIT 1"));
    BindBoth(before, {symbol, from});
    if (!before.exec()) {
        return fail(before);
    }
    if (before.next()) {
        data.samples.push_back(
            HistorySample{before.value(0).toLongLong(), MarketText(before.value(1)),
                          OptionalDouble(before.value(2)), OptionalDouble(before.value(3)),
                          OptionalDouble(before.value(4)), OptionalDouble(before.value(5)),
                          OptionalInt(before.value(6))});
    }
    // The statement stops at its first row, so it is ended here rather than left active while the
    // next reads run.
    before.finish();

    if (query.bucketMs > 0) {
        const std::int64_t width = query.bucketMs;
        // The end is inclusive, so to + 1 is computed below; the cap keeps that from overflowing
        // when a caller passes the largest 64-bit value for an open end. This number hides the
        // outer QVariant of the same name, which the alarm query further down still uses uncapped.
        const std::int64_t to =
            std::min(query.toMs, std::numeric_limits<std::int64_t>::max() - width);
        // Whole buckets inside the span come from those kept; the partial ones at its edges, and
        // those not yet closed, are folded from the rows, so the answer is the same either way.
        const std::int64_t first = FloorTo(query.fromMs + width - 1, width);
        // The exclusive end of the kept buckets. With a width of 60000 and an end of 250000, it is
        // 240000, so the buckets at 120000 and 180000 can be used and 240000 to 250000 is folded
        // from rows. If settledUntil_ is 200000, it drops to 180000, because the bucket starting
        // there is not written yet.
        const std::int64_t last = std::min(FloorTo(to + 1, width), FloorTo(settledUntil_, width));
        // Kept buckets serve only when they are up to date, the width is one that is stored, at
        // least one whole bucket fits, and the first one is not older than the time buckets of
        // this width are kept. Otherwise the whole span is folded from rows.
        const bool kept = bucketsKept_ && IsKeptWidth(width) && first < last &&
                          first >= lastPollMs_ - KeepMs(width);
        QSqlError error;
        // The three pieces are appended in time order and do not overlap, so the samples stay
        // oldest first without sorting. The && chain stops at the first failure, leaving its error
        // in place. An edge that falls on a boundary gives an empty range, which FoldRows accepts.
        const bool ok =
            kept ? FoldRows(symbol, query.fromMs, first - 1, width, data.samples, error) &&
                       ReadBuckets(symbol, width, first, last, data.samples, error) &&
                       FoldRows(symbol, last, to, width, data.samples, error)
                 : FoldRows(symbol, query.fromMs, to, width, data.samples, error);
        if (!ok) {
            data.samples.clear();
            data.alarms.clear();
            data.error = Describe(error);
            ReadFailed(error);
            return data;
        }
    } else {
        // Without a bucket width the rows are returned as stored, both ends included. Older rows
        // may already have been folded by the upkeep, which is why the stored lowest and highest
        // signal are read too.
        QSqlQuery samples(db_);
        samples.setForwardOnly(true);
        samples.prepare(BothTables(
            "SELECT poll_ms, market, signal, price, signal_min, signal_max, price_decimals, seq"
            " FROM %1 WHERE symbol = ? AND poll_ms >= ? AND poll_ms <= ?",
            "ORDER BY 1, 8"));
        BindBoth(samples, {symbol, from, to});
        if (!samples.exec()) {
            return fail(samples);
        }
        while (samples.next()) {
            data.samples.push_back(
                HistorySample{samples.value(0).toLongLong(), MarketText(samples.value(1)),
                              OptionalDouble(samples.value(2)), OptionalDouble(samples.value(3)),
                              OptionalDouble(samples.value(4)), OptionalDouble(samples.value(5)),
                              OptionalInt(samples.value(6))});
        }
        // next() returns false both at the end of the rows and on a failure; only lastError tells
        // them apart.
        if (samples.lastError().isValid()) {
            return fail(samples);
        }
    }

    // Alarm steps are read one by one whatever the bucket width, so no step disappears in a folded
    // view.
    QSqlQuery alarms(db_);
    alarms.setForwardOnly(true);
    alarms.prepare(
        QStringLiteral("SELECT at_ms, type, count, price, market, price_decimals, ledger_row,"
                       " side FROM alarm_steps WHERE symbol = ? AND at_ms >= ? AND at_ms <= ?"
                       " ORDER BY at_ms, seq"));
    alarms.addBindValue(symbol);
    alarms.addBindValue(from);
    alarms.addBindValue(to);
    if (!alarms.exec()) {
        return fail(alarms);
    }
    while (alarms.next()) {
        data.alarms.push_back(HistoryAlarmMark{
            alarms.value(0).toLongLong(), StoredOrderType(alarms.value(1)), alarms.value(2).toInt(),
            OptionalDouble(alarms.value(3)), ToStd(alarms.value(4).toByteArray()),
            OptionalInt(alarms.value(5)), StoredRow(alarms.value(6)), StoredSide(alarms.value(7))});
    }
    if (alarms.lastError().isValid()) {
        return fail(alarms);
    }
    return data;
}

// Two statements group the same rows by poll_ms / bucketMs: one gives each bucket's newest values,
// the other its signal extremes. Rows already appended to out stay there after a failure, so the
// caller has to discard them.
bool HistoryDatabase::FoldRows(const QVariant& symbol, std::int64_t fromMs, std::int64_t toMs,
                               std::int64_t bucketMs, std::vector<HistorySample>& out,
                               QSqlError& error) {
    if (fromMs > toMs) {
        return true;
    }
    // The newest row of each bucket gives its values: with a single max() SQLite takes the
    // other columns from the row that holds it. The extremes need a second pass, since a
    // second min() or max() would make that choice arbitrary.
    const QVariant bucket = QVariant::fromValue<qint64>(bucketMs);
    const QVariant from = QVariant::fromValue<qint64>(fromMs);
    const QVariant to = QVariant::fromValue<qint64>(toMs);
    QSqlQuery last(db_);
    last.setForwardOnly(true);
    const QString rows = BothTables(
        "SELECT poll_ms, seq, market, signal, price, signal_min, signal_max,"
        " price_decimals FROM %1 WHERE symbol = ? AND poll_ms >= ? AND poll_ms <= ?",
        "");
    // Time and seq are packed into one number so that a single max() picks the newest row, with
    // seq deciding within a poll. This needs seq to stay below 1024; a larger one would spill into
    // the next millisecond.
    last.prepare(QStringLiteral("SELECT max(poll_ms * 1024 + seq), market, signal, price,"
                                " price_decimals FROM (%1) GROUP BY poll_ms / ? ORDER BY 1")
                     .arg(rows));
    // A folded row brings its own extremes, and a row without them counts with its signal. A
    // folded row of 2 to 9 and a plain row of 5 therefore give 2 to 9, whatever the newest signal
    // is.
    QSqlQuery range(db_);
    range.setForwardOnly(true);
    range.prepare(QStringLiteral("SELECT min(coalesce(signal_min, signal)),"
                                 " max(coalesce(signal_max, signal)) FROM (%1)"
                                 " GROUP BY poll_ms / ? ORDER BY poll_ms / ?")
                      .arg(rows));
    // The width is bound as an integer, so poll_ms / ? is a whole-number division; a
    // floating-point value would put nearly every poll in a group of its own. The second statement
    // takes the width twice, once for GROUP BY and once for ORDER BY.
    BindBoth(last, {symbol, from, to}, {bucket});
    BindBoth(range, {symbol, from, to}, {bucket, bucket});
    if (!last.exec()) {
        error = last.lastError();
        return false;
    }
    if (!range.exec()) {
        error = range.lastError();
        return false;
    }
    // Both statements return one row per bucket in ascending time, so they can be walked side by
    // side. A filter or order changed in only one of them would give buckets the extremes of
    // others.
    while (last.next()) {
        // Dividing by 1024 drops seq again: poll 5000 with seq 3 was packed as 5120003 and comes
        // back as 5000. The sample thus carries the time of the bucket's newest row, not the
        // bucket's start.
        HistorySample sample{last.value(0).toLongLong() / 1024, MarketText(last.value(1)),
                             OptionalDouble(last.value(2)), OptionalDouble(last.value(3))};
        sample.priceDecimals = OptionalInt(last.value(4));
        if (range.next()) {
            sample.signalMin = OptionalDouble(range.value(0));
            sample.signalMax = OptionalDouble(range.value(1));
        }
        out.push_back(std::move(sample));
    }
    if (last.lastError().isValid()) {
        error = last.lastError();
        return false;
    }
    return true;
}

// Selects by the bucket's start, with untilMs excluded, so FoldRows can continue exactly at
// untilMs. The time returned is the stored poll_ms, as it is for rows folded on the spot.
bool HistoryDatabase::ReadBuckets(const QVariant& symbol, std::int64_t bucketMs,
                                  std::int64_t fromMs, std::int64_t untilMs,
                                  std::vector<HistorySample>& out, QSqlError& error) {
    QSqlQuery buckets(db_);
    buckets.setForwardOnly(true);
    buckets.prepare(QStringLiteral(
        "SELECT poll_ms, market, signal, price, signal_min, signal_max, price_decimals"
        " FROM buckets WHERE symbol = ? AND width = ? AND bucket >= ? AND bucket < ?"
        " ORDER BY bucket"));
    buckets.addBindValue(symbol);
    buckets.addBindValue(QVariant::fromValue<qint64>(bucketMs));
    buckets.addBindValue(QVariant::fromValue<qint64>(fromMs));
    buckets.addBindValue(QVariant::fromValue<qint64>(untilMs));
    if (!buckets.exec()) {
        error = buckets.lastError();
        return false;
    }
    while (buckets.next()) {
        out.push_back(
            HistorySample{buckets.value(0).toLongLong(), MarketText(buckets.value(1)),
                          OptionalDouble(buckets.value(2)), OptionalDouble(buckets.value(3)),
                          OptionalDouble(buckets.value(4)), OptionalDouble(buckets.value(5)),
                          OptionalInt(buckets.value(6))});
    }
    if (buckets.lastError().isValid()) {
        error = buckets.lastError();
        return false;
    }
    return true;
}

// The query runs before the target is opened, so a statement that fails at once never touches the
// file. A span or symbol without rows still produces a file, holding just the header.
HistoryExportResult HistoryDatabase::Export(const HistoryExportRequest& request) {
    HistoryExportResult result;
    result.request = request;
    if (!open_) {
        result.error = "History is off.";
        return result;
    }
    QSqlQuery rows(db_);
    rows.setForwardOnly(true);
    if (request.symbol) {
        rows.prepare(BothTables(
            "SELECT s.name, d.poll_ms, d.market, d.signal, d.price, d.signal_min, d.signal_max,"
            " d.seq FROM %1 d JOIN symbols s ON s.id = d.symbol WHERE s.name = ?"
            " AND d.poll_ms >= ? AND d.poll_ms <= ?",
            "ORDER BY 2, 8"));
        BindBoth(rows, {Bytes(*request.symbol), QVariant::fromValue<qint64>(request.fromMs),
                        QVariant::fromValue<qint64>(request.toMs)});
    } else {
        rows.prepare(BothTables(
            "SELECT s.name, d.poll_ms, d.market, d.signal, d.price, d.signal_min, d.signal_max,"
            " d.seq FROM %1 d JOIN symbols s ON s.id = d.symbol WHERE d.poll_ms >= ?"
            " AND d.poll_ms <= ?",
            "ORDER BY 1, 2, 8"));
        BindBoth(rows, {QVariant::fromValue<qint64>(request.fromMs),
                        QVariant::fromValue<qint64>(request.toMs)});
    }
    // The query is finished before ReadFailed, so it no longer holds the database file when that
    // file has to be replaced. The row count goes back to zero because nothing was exported.
    const auto readFailed = [&] {
        const QSqlError error = rows.lastError();
        result.error = "Cannot export history: " + Describe(error);
        result.rows = 0;
        rows.finish();
        ReadFailed(error);
        return result;
    };
    if (!rows.exec()) {
        return readFailed();
    }
    // QSaveFile writes to a temporary file and puts it in place of the target only on commit, so
    // an earlier export survives a failure.
    QSaveFile file(QString::fromLocal8Bit(request.path));
    if (!file.open(QIODevice::WriteOnly)) {
        result.error =
            "Cannot write " + request.path + ": " + file.errorString().toLocal8Bit().toStdString();
        return result;
    }
    std::string buffer = HistoryCsvHeader();
    while (rows.next()) {
        const HistorySample sample{rows.value(1).toLongLong(),    MarketText(rows.value(2)),
                                   OptionalDouble(rows.value(3)), OptionalDouble(rows.value(4)),
                                   OptionalDouble(rows.value(5)), OptionalDouble(rows.value(6))};
        buffer += HistoryCsvLine(ToStd(rows.value(0).toByteArray()), sample, options_.locale);
        ++result.rows;
        // Written out in pieces of about 64 KiB, so a long export does not have to fit in memory.
        if (buffer.size() >= 1 << 16) {
            file.write(buffer.data(), static_cast<qint64>(buffer.size()));
            buffer.clear();
        }
    }
    if (rows.lastError().isValid()) {
        // A half-written export must not stand for the whole span.
        file.cancelWriting();
        return readFailed();
    }
    // The results of the writes are not checked one by one: QSaveFile remembers a failed write,
    // and commit then returns false.
    file.write(buffer.data(), static_cast<qint64>(buffer.size()));
    if (!file.commit()) {
        result.error =
            "Cannot write " + request.path + ": " + file.errorString().toLocal8Bit().toStdString();
        result.rows = 0;
    }
    return result;
}

// Settling moves rows from recent to samples, so the sum counts a row once. The -1 pair keeps a
// failed count apart from an empty file.
std::pair<std::int64_t, std::int64_t> HistoryDatabase::StoredRows() {
    if (!open_) {
        return {-1, -1};
    }
    QSqlQuery count(db_);
    count.setForwardOnly(true);
    if (!count.exec(
            QStringLiteral("SELECT (SELECT count(*) FROM samples) + (SELECT count(*) FROM recent),"
                           " (SELECT count(*) FROM alarm_steps)")) ||
        !count.next()) {
        ReadFailed(count.lastError());
        return {-1, -1};
    }
    return {count.value(0).toLongLong(), count.value(1).toLongLong()};
}

// Scores the symbols one after another from their full step history, since units opened before the
// span still matter to trips closed in it. An unknown symbol gives an empty result without an
// error.
ScorecardResult HistoryDatabase::Scorecards(const ScorecardRequest& request) {
    ScorecardResult result;
    result.request = request;
    if (!open_) {
        result.error = "History is off.";
        return result;
    }
    std::vector<std::pair<std::string, std::int64_t>> symbols;
    if (request.symbol) {
        if (const std::optional<std::int64_t> id = SymbolId(*request.symbol, false)) {
            symbols.emplace_back(*request.symbol, *id);
        }
    } else {
        // A sorted copy of the map: it gives the results a steady order by name.
        symbols.assign(symbolIds_.begin(), symbolIds_.end());
        std::sort(symbols.begin(), symbols.end());
    }
    // One symbol at a time: each read is one range of a primary key.
    QSqlQuery steps(db_);
    steps.setForwardOnly(true);
    steps.prepare(
        QStringLiteral("SELECT at_ms, type, count, price, price_decimals, ledger_row, side"
                       " FROM alarm_steps WHERE symbol = ? ORDER BY at_ms, seq"));
    // The newest row that has a price, up to the end of the span; rows without a price are passed
    // over rather than ending the search.
    QSqlQuery latest(db_);
    latest.setForwardOnly(true);
    latest.prepare(
        BothTables("SELECT price, price_decimals, poll_ms, seq FROM %1 WHERE symbol = ?"
                   " AND poll_ms <= ? AND price IS NOT NULL",
                   "ORDER BY 3 DESC, 4 DESC LIMIT 1"));
    const QVariant to = QVariant::fromValue<qint64>(request.toMs);
    const auto fail = [&](const QSqlQuery& failed) {
        const QSqlError error = failed.lastError();
        result.symbols.clear();
        result.error = Describe(error);
        ReadFailed(error);
        return result;
    };
    for (const auto& [name, id] : symbols) {
        const QVariant symbol = QVariant::fromValue<qint64>(id);
        // Every step of a symbol is read once and then kept with the appends: reading 90 days
        // of steps takes many times longer than scoring them.
        auto cached = stepCache_.find(id);
        // The cached list has no time limit, so one read serves requests for any span. A symbol
        // without steps is cached as an empty list and not read again.
        if (cached == stepCache_.end()) {
            std::vector<HistoryAlarmMark> read;
            steps.addBindValue(symbol);
            if (!steps.exec()) {
                return fail(steps);
            }
            while (steps.next()) {
                read.push_back(
                    HistoryAlarmMark{steps.value(0).toLongLong(), StoredOrderType(steps.value(1)),
                                     steps.value(2).toInt(), OptionalDouble(steps.value(3)),
                                     // The market time plays no part in the figures.
                                     std::string(), OptionalInt(steps.value(4)),
                                     StoredRow(steps.value(5)), StoredSide(steps.value(6))});
            }
            // Checked before the list enters the cache; a partly read list kept there would
            // falsify later figures as well.
            if (steps.lastError().isValid()) {
                return fail(steps);
            }
            steps.finish();
            cached = stepCache_.emplace(id, std::move(read)).first;
        }
        const std::vector<HistoryAlarmMark>& marks = cached->second;
        // The steps are oldest first, so if the first one lies after the span, none can count and
        // the price lookup is spared.
        if (marks.empty() || marks.front().pollMs > request.toMs) {
            continue;
        }
        BindBoth(latest, {symbol, to});
        if (!latest.exec()) {
            return fail(latest);
        }
        std::optional<LatestPrice> price;
        if (latest.next()) {
            price = LatestPrice{latest.value(0).toDouble(), OptionalInt(latest.value(1))};
        }
        latest.finish();
        result.symbols.push_back(
            ScoreAlarmSteps(name, marks, request.fromMs, request.toMs, std::move(price)));
    }
    return result;
}

// The trips come from Scorecards, which has already dealt with a failed read, so only its message
// is passed on. The text is complete before the target is opened.
HistoryExportResult HistoryDatabase::ExportRoundTrips(const HistoryExportRequest& request) {
    HistoryExportResult result;
    result.request = request;
    const ScorecardResult cards =
        Scorecards(ScorecardRequest{request.symbol, request.fromMs, request.toMs});
    if (!cards.error.empty()) {
        result.error = "Cannot export round trips: " + cards.error;
        return result;
    }
    std::string buffer = RoundTripCsvHeader();
    for (const AlarmScorecard& card : cards.symbols) {
        for (const RoundTrip& trip : card.trips) {
            buffer += RoundTripCsvLine(trip);
            ++result.rows;
        }
    }
    QSaveFile file(QString::fromLocal8Bit(request.path));
    // Opening, a full-length write and the commit must all succeed; otherwise the old target stays
    // and the count returns to zero.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(buffer.data(), static_cast<qint64>(buffer.size())) !=
            static_cast<qint64>(buffer.size()) ||
        !file.commit()) {
        result.error =
            "Cannot write " + request.path + ": " + file.errorString().toLocal8Bit().toStdString();
        result.rows = 0;
    }
    return result;
}

}  // namespace orvanel
