#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanel {

// One record of the payload, raw text up to and including its ")".
using SignalRecord = std::string;
// The records of one payload in payload order; duplicates allowed, never sorted.
using SignalList = std::vector<SignalRecord>;

// Cuts the payload after every ")". Text after the last ")" is dropped.
SignalList SplitRecords(std::string_view payload);

// The value of key in text (a record or a whole payload): first occurrence of key, skip one
// separator character, up to the first "," after the key, or the first ")" when no "," follows.
// Returns the empty text when the value would have no characters.
std::string ExtractField(std::string_view text, std::string_view key);
// The same value as a view into text, for callers that only look at it.
std::string_view ExtractFieldView(std::string_view text, std::string_view key);

// The first 6 characters of the record's "Symbol" value (all of it when shorter).
std::string ShortSymbol(std::string_view record);

}  // namespace orvanel
