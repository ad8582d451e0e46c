#include "app/AlarmNotice.h"

namespace orvanel {

namespace {

QString Text(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

AlarmNotice MakeAlarmNotice(const std::string& line, const std::string& symbol,
                            const std::string& priceText) {
    AlarmNotice notice;
    notice.symbol = Text(symbol);
    notice.body = Text(line);
    std::string::size_type end = std::string::npos;
    if (!priceText.empty()) {
        // The price text follows the symbol; searching after the symbol keeps a prompt text that
        // happens to contain the price text from cutting the summary short.
        const std::string::size_type at = symbol.empty() ? std::string::npos : line.find(symbol);
        end = line.find(priceText, at == std::string::npos ? 0 : at + symbol.size());
    }
    notice.summary = end == std::string::npos ? notice.body : Text(line.substr(0, end)).trimmed();
    return notice;
}

}  // namespace orvanel
