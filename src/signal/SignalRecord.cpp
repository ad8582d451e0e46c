#include "signal/SignalRecord.h"

#include <cstring>

namespace orvanel {

SignalList SplitRecords(std::string_view payload) {
    SignalList records;
    // One allocation for the list instead of a regrowth every doubling.
    size_t closes = 0;
    for (const char *at = payload.data(), *end = payload.data() + payload.size();
         (at = static_cast<const char*>(std::memchr(at, ')', static_cast<size_t>(end - at)))) !=
         nullptr;
         ++at) {
        ++closes;
    }
    records.reserve(closes);
    size_t start = 0;
    // Views into the payload: the remainder is never copied, so a large payload stays linear.
    while (start < payload.size()) {
        const size_t close = payload.find(')', start);
        if (close == std::string_view::npos) {
            break;
        }
        records.emplace_back(payload.substr(start, close - start + 1));
        start = close + 1;
    }
    return records;
}

namespace {

// A plain first-occurrence search: memchr finds candidates for the first character and a short
// inline loop checks the rest, which beats a memcmp call per candidate on records this short.
size_t FindKey(std::string_view text, std::string_view key) {
    if (key.size() > text.size()) {
        return std::string_view::npos;
    }
    const char* const begin = text.data();
    const char* const last = begin + (text.size() - key.size());
    const char* at = begin;
    while (at <= last) {
        const void* hit = std::memchr(at, key.front(), static_cast<size_t>(last - at) + 1);
        if (hit == nullptr) {
            break;
        }
        at = static_cast<const char*>(hit);
        size_t k = 1;
        while (k < key.size() && at[k] == key[k]) {
            ++k;
        }
        if (k == key.size()) {
            return static_cast<size_t>(at - begin);
        }
        ++at;
    }
    return std::string_view::npos;
}

}  // namespace

std::string_view ExtractFieldView(std::string_view text, std::string_view key) {
    // 1-based p; an absent key gives p = 0, so the rest starts at 1-based position length(key),
    // which is 0-based index length(key) - 1 (clamped to the text).
    const size_t found = key.empty() ? 0 : FindKey(text, key);
    size_t restStart;
    if (found == std::string_view::npos) {
        restStart = key.empty() ? 0 : key.size() - 1;
    } else {
        restStart = found + key.size();
    }
    if (restStart > text.size()) {
        return {};
    }
    const std::string_view rest = text.substr(restStart);
    size_t delimiter = rest.find(',');
    if (delimiter == std::string_view::npos) {
        delimiter = rest.find(')');
    }
    // q is 1-based; q = 0 when neither delimiter exists. Length q - 2 from the second character.
    const long long q =
        delimiter == std::string_view::npos ? 0 : static_cast<long long>(delimiter) + 1;
    const long long length = q - 2;
    if (length <= 0 || rest.size() < 2) {
        return {};
    }
    return rest.substr(1, static_cast<size_t>(length));
}

std::string ExtractField(std::string_view text, std::string_view key) {
    return std::string(ExtractFieldView(text, key));
}

std::string ShortSymbol(std::string_view record) {
    return std::string(ExtractFieldView(record, "Symbol").substr(0, 6));
}

}  // namespace orvanel
