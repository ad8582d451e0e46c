// The signal payload as a mirror sends it: records, every field, and the value conversions.
#include <QLocale>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/Error.h"
#include "base/LocaleConvert.h"
#include "signal/SignalRecord.h"

namespace {

// The table is built on the first call and lives until the process exits, so the returned
// reference stays valid across runs.
const QLocale& PickLocale(uint8_t selector) {
    static const QLocale locales[] = {QLocale::c(), QLocale(QStringLiteral("de_DE")),
                                      QLocale(QStringLiteral("en_US")),
                                      QLocale(QStringLiteral("zh_CN"))};
    // The divisor must match the number of locales above; selector 6, for example, gives index 2,
    // en_US.
    return locales[selector % 4];
}

// Each parser has its own try, so a value the first refuses still reaches the second. An exception
// other than orvanel::Error escapes and ends the run.
void Convert(const std::string& value, const QLocale& locale) {
    try {
        (void)orvanel::ParseSignalValue(value, locale);
    } catch (const orvanel::Error&) {
    }
    try {
        (void)orvanel::ParseMarketTime(value, locale);
    } catch (const orvanel::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without a first byte there is no locale selector, and size - 1 below would wrap around.
    if (size == 0) {
        return 0;
    }
    const QLocale& locale = PickLocale(data[0]);
    const std::string_view payload(reinterpret_cast<const char*>(data) + 1, size - 1);

    // The poll reads "Time" from the whole payload before splitting it.
    Convert(orvanel::ExtractField(payload, "Time"), locale);
    for (const orvanel::SignalRecord& record : orvanel::SplitRecords(payload)) {
        (void)orvanel::ShortSymbol(record);
        (void)orvanel::ExtractField(record, "Price");
        // Convert runs both parsers, so signal text is also tried as a time, and time text as a
        // signal.
        Convert(orvanel::ExtractField(record, "Signal"), locale);
        Convert(orvanel::ExtractField(record, "Time"), locale);
    }
    return 0;
}
