#pragma once

#include <QLocale>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "signal/PositionTable.h"
#include "signal/SignalRecord.h"

namespace orvanel {

// The translated prompt texts: open long, open short, close, before the price, before the time.
struct AlarmTexts {
    // The prompt that opens a long position, the one that opens a short one, the one that closes
    // either; the words before the price and before the time.
    std::string openLong, openShort, close, beforePrice, beforeTime;
};

enum class AlarmSound { Open, Close };

// What the prompt tells the trader to do, for receivers that mark it by more than the words of
// the line (an alert's title, tags and priority).
enum class AlarmOrder { Buy, Sell, Close };

// One prompt: the record it belongs to, its alarm-log line and the sound to play.
struct AlarmStep {
    int recordIndex;
    std::string line;
    AlarmSound sound;
    AlarmOrder order = AlarmOrder::Close;
};

// One row of the positions view.
struct PositionRow {
    std::string symbol;
    std::string type;
    std::string number;
};

struct AlarmPassResult {
    std::vector<AlarmStep> steps;
    std::vector<PositionRow> rows;
    // A prompt was made: the window comes to the front.
    bool fired = false;
    bool ledgerChanged = false;
    // The message of a conversion error that ended the pass early; empty when it ran through.
    std::string error;
};

// Moves count one step towards the record's signal when the signal lies more than x away from
// the level count × x. Returns the prompt, or nullopt inside the dead band (|d| <= x).
// Throws Error when the "Signal" value is not a number.
std::optional<AlarmStep> StepPosition(SignalRecord record, int recordIndex, std::int32_t& count,
                                      double x, const AlarmTexts& texts,
                                      const QLocale& locale = QLocale::system());

// One alarm pass over the records with threshold x; nullopt x (lamp number "None") does nothing
// and gives no rows. Records beyond the table never step and show no row. A conversion error
// ends the pass: what it did until then stays in the result and the table.
AlarmPassResult RunAlarmPass(const SignalList& records, PositionTable& table,
                             std::optional<double> x, const AlarmTexts& texts,
                             const QLocale& locale = QLocale::system());

// Sets the counts of the entries of the current records to 0; entries beyond them keep theirs.
void ClearPositions(PositionTable& table, std::size_t recordCount);

}  // namespace orvanel
