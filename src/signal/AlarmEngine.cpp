/*
 * Compares each record's signal with the level its ledger count stands for, and turns a gap wider
 * than x into one prompt and a count moved by one. RunAlarmPass pairs records with table entries
 * by index, writes stepped counts back and gathers prompts and position rows; StepPosition does
 * the same for one count the caller holds. Both go through Step, which changes the count only
 * after the line is built, so a throw leaves it as it was.
 */
#include "signal/AlarmEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/ControlEscape.h"
#include "base/Error.h"
#include "base/LocaleConvert.h"

namespace orvanel {

namespace {

// One call moves at most one step, so a wide gap takes several calls. With x = 0.5, count 1 and
// signal 1.7 the level is 0.5 and the gap 1.2: a buy, count 2. The next call (gap 0.7) gives count
// 3, and the one after (gap 0.2) stays silent.
std::optional<AlarmStep> Step(SignalRecord record, int recordIndex, std::int32_t& count, double x,
                              const AlarmTexts& texts, std::string_view decimalPoint) {
    const double s = ReadDecimal(ExtractFieldView(record, "Signal"), decimalPoint);
    const double c = count * x;
    const double d = s - c;
    // Written as "not greater" so that a NaN threshold never prompts.
    if (!(std::fabs(d) > x)) {
        return std::nullopt;
    }
    const std::string* prompt = nullptr;
    AlarmSound sound = AlarmSound::Open;
    AlarmOrder order = AlarmOrder::Close;
    int direction = 0;
    // A move away from zero opens, a move back towards zero closes. A level of 0 counts as an
    // opening on either side, so a long position is closed step by step before a short one opens.
    if (d > 0 && c >= 0) {
        prompt = &texts.openLong;
        order = AlarmOrder::Buy;
        direction = 1;
    } else if (d > 0 && c < 0) {
        prompt = &texts.close;
        sound = AlarmSound::Close;
        direction = 1;
    } else if (d < 0 && c <= 0) {
        prompt = &texts.openShort;
        order = AlarmOrder::Sell;
        direction = -1;
    } else if (d < 0 && c > 0) {
        prompt = &texts.close;
        sound = AlarmSound::Close;
        direction = -1;
    } else {
        // Only d == 0 gets here, and it passes the test above only when x is negative.
        return std::nullopt;
    }
    // A count already at the edge of its range (only a damaged ledger holds one) cannot step on.
    if ((direction > 0 && count == std::numeric_limits<std::int32_t>::max()) ||
        (direction < 0 && count == std::numeric_limits<std::int32_t>::min())) {
        return std::nullopt;
    }
    // The line goes to log.txt as it stands: what came from the mirror may not break it.
    const std::string symbol = EscapeControls(ExtractFieldView(record, "Symbol"));
    const std::string price = EscapeControls(ExtractFieldView(record, "Price"));
    const std::string time = EscapeControls(ExtractFieldView(record, "Time"));
    std::string line;
    line.reserve(prompt->size() + symbol.size() + texts.beforePrice.size() + price.size() +
                 texts.beforeTime.size() + time.size());
    line += *prompt;
    line += symbol;
    line += texts.beforePrice;
    line += price;
    line += texts.beforeTime;
    line += time;
    count += direction;
    return AlarmStep{recordIndex, std::move(line), sound, order};
}

}  // namespace

std::optional<AlarmStep> StepPosition(SignalRecord record, int recordIndex, std::int32_t& count,
                                      double x, const AlarmTexts& texts, const QLocale& locale) {
    return Step(record, recordIndex, count, x, texts, DecimalPointOf(locale));
}

AlarmPassResult RunAlarmPass(const SignalList& records, PositionTable& table,
                             std::optional<double> x, const AlarmTexts& texts,
                             const QLocale& locale) {
    AlarmPassResult result;
    if (!x) {
        return result;
    }
    const std::string decimalPoint = DecimalPointOf(locale);
    const std::size_t covered = std::min<std::size_t>(records.size(), PositionTable::kEntries);
    result.rows.reserve(covered);
    for (std::size_t r = 0; r < records.size(); ++r) {
        const int i = static_cast<int>(r);
        // Records past the table have no entry to step or show.
        if (!PositionTable::HasEntry(i)) {
            break;
        }
        // A local copy: Step moves it, and the row below shows the count after the step. A
        // position just closed to 0 therefore gives a prompt but no row.
        std::int32_t count = table.Count(i);
        try {
            if (auto step = Step(records[r], i, count, *x, texts, decimalPoint)) {
                if (result.steps.empty()) {
                    // A pass that steps at all usually steps many records (a fresh ledger).
                    result.steps.reserve(covered - r);
                }
                table.SetCount(i, count);
                result.steps.push_back(std::move(*step));
                result.fired = true;
                result.ledgerChanged = true;
            }
        } catch (const Error& e) {
            // The failing record adds neither a prompt nor a row, and the records after it are not
            // looked at.
            result.error = e.what();
            break;
        }
        if (count != 0) {
            // Widened before the sign changes, because the smallest 32-bit count has no positive
            // 32-bit counterpart.
            const std::int64_t magnitude = count < 0 ? -std::int64_t{count} : std::int64_t{count};
            result.rows.push_back({std::string(ShortSymbolView(records[r])),
                                   count < 1 ? "Sell" : "Buy", std::to_string(magnitude)});
        }
    }
    return result;
}

void ClearPositions(PositionTable& table, std::size_t recordCount) {
    // Limited before the loop, so the index always fits the int that SetCount takes.
    const std::size_t limit =
        recordCount < PositionTable::kEntries ? recordCount : PositionTable::kEntries;
    for (std::size_t i = 0; i < limit; ++i) {
        table.SetCount(static_cast<int>(i), 0);
    }
}

}  // namespace orvanel
