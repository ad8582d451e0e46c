#include "signal/SignalRecord.h"

#include <cstring>
#include <utility>

namespace orvanel {

SignalList::SignalList(std::initializer_list<std::string_view> records) {
    std::size_t total = 0;
    for (std::string_view record : records) {
        total += record.size();
    }
    auto text = std::make_shared<std::string>();
    text->reserve(total);
    spans_.reserve(records.size());
    for (std::string_view record : records) {
        spans_.push_back({text->size(), record.size()});
        text->append(record);
    }
    text_ = std::move(text);
}

void SignalList::clear() {
    text_.reset();
    spans_.clear();
}

void SignalList::push_back(std::string_view record) {
    // The text may be shared with copies of this list; the copies keep the text they hold.
    auto text = std::make_shared<std::string>();
    if (text_) {
        text->reserve(text_->size() + record.size());
        text->append(*text_);
    }
    spans_.push_back({text->size(), record.size()});
    text->append(record);
    text_ = std::move(text);
}

bool operator==(const SignalList& a, const SignalList& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

SignalList SplitRecords(std::shared_ptr<const std::string> payload) {
    SignalList records;
    if (!payload) {
        return records;
    }
    const std::string_view text(*payload);
    // One allocation for the list instead of a regrowth every doubling.
    std::size_t closes = 0;
    for (const char *at = text.data(), *end = text.data() + text.size();
         (at = static_cast<const char*>(
              std::memchr(at, ')', static_cast<std::size_t>(end - at)))) != nullptr;
         ++at) {
        ++closes;
    }
    records.spans_.reserve(closes);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t close = text.find(')', start);
        if (close == std::string_view::npos) {
            break;
        }
        records.spans_.push_back({start, close - start + 1});
        start = close + 1;
    }
    records.text_ = std::move(payload);
    return records;
}

SignalList SplitRecords(std::string_view payload) {
    return SplitRecords(std::make_shared<const std::string>(payload));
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

std::string_view ShortSymbolView(std::string_view record) {
    return ExtractFieldView(record, "Symbol").substr(0, 6);
}

std::string ShortSymbol(std::string_view record) {
    return std::string(ShortSymbolView(record));
}

}  // namespace orvanel
