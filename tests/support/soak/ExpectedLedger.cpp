/*
 * Runs each good payload through the alarm pass twice, once on the kept table and once on a copy,
 * and renders a table as text.
 */
#include "ExpectedLedger.h"

#include <QLocale>

#include "signal/AlarmEngine.h"
#include "signal/SignalRecord.h"

namespace orvanel::soak {

ExpectedLedger::ExpectedLedger(std::optional<double> x) : x_(x) {}

void ExpectedLedger::Accept(std::string_view goodPayload) {
    const SignalList records = SplitRecords(goodPayload);
    // The payload writes "." whatever the locale; the C locale reads it the same way.
    RunAlarmPass(records, table_, x_, AlarmTexts{}, QLocale::c());
    // The repeat steps a copy, so table_ keeps the result of exactly one pass per payload and the
    // flag alone records leftover steps.
    PositionTable again = table_;
    lastPassLeftSteps_ = RunAlarmPass(records, again, x_, AlarmTexts{}, QLocale::c()).fired;
    ++accepted_;
}

std::string DescribeLedger(const PositionTable& table) {
    std::string text;
    for (int i = 0; i < PositionTable::kEntries; ++i) {
        if (table.Count(i) != 0) {
            if (!text.empty()) {
                text += ',';
            }
            text += std::to_string(i) + ":" + std::to_string(table.Count(i));
        }
    }
    return text;
}

}  // namespace orvanel::soak
