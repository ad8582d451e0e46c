#pragma once

#include <string>
#include <string_view>

#include "i18n/LanguageFile.h"

namespace orvanel {

// The language in use and its table. Lookups never give the key itself: a missing key, an
// unreadable file or no language at all gives "".
class Translator {
public:
    // -1 until a language has been applied.
    int CurrentLanguageIndex() const { return index_; }

    // Makes language index current and reads directory + its file name + ".txt" into a fresh
    // table (an unreadable file leaves it empty). directory ends with its separator. Does nothing
    // and returns false when index is already current or names no language.
    bool ApplyLanguage(int index, const std::string& directory);

    // Whether the last applied language's file was read.
    bool LastLoadSucceeded() const { return loaded_; }

    std::string Translate(std::string_view key) const { return table_.Translate(key); }
    const LanguageFile& Table() const { return table_; }

private:
    int index_ = -1;
    bool loaded_ = false;
    LanguageFile table_;
};

}  // namespace orvanel
