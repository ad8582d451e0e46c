#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvanel {

// The table of one language file: "key=value" lines in the system's character set. Lines end
// with CR LF, LF or CR; each is split at its first "=" with nothing trimmed; a line without "="
// carries nothing; a later line wins over an earlier one with the same key; keys match exactly.
class LanguageFile {
public:
    // Reads the file in full into a fresh table; false (and an empty table) when it cannot be read.
    bool Load(const std::string& path);
    // Replaces the table with the lines of text.
    void Parse(std::string_view text);

    // The value as the file holds it.
    std::optional<std::string> Raw(std::string_view key) const;
    // The value with every "<BR>" (any letter case) turned into CR LF; "" for an absent key.
    std::string Translate(std::string_view key) const;

    const std::unordered_map<std::string, std::string>& Entries() const { return entries_; }

private:
    std::unordered_map<std::string, std::string> entries_;
};

// "<BR>" in any letter case expanded to CR LF.
std::string ExpandLineBreaks(std::string_view value);

}  // namespace orvanel
