#include "settings/Settings.h"

#include <SimpleIni.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "signal/AtomicFile.h"
#include "signal/Error.h"
#include "signal/SignalConvert.h"

namespace orvanel {
namespace {

constexpr const char* kSection = "Form";
constexpr const char* kNotificationsSection = "Notifications";

enum class ReadResult { Ok, Missing, Unreadable };

ReadResult ReadWholeFile(const std::string& path, std::string& out) {
    std::error_code ec;
    if (std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found) {
        return ReadResult::Missing;
    }
    // A file that is there but cannot be read (a directory, no permission) must not be taken
    // for "no file yet", or a save would wipe the user's other sections.
    if (std::filesystem::is_directory(path, ec)) {
        return ReadResult::Unreadable;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return ReadResult::Unreadable;
    }
    std::string data;
    char chunk[16384];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        data.append(chunk, static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) {
        return ReadResult::Unreadable;
    }
    out = std::move(data);
    return ReadResult::Ok;
}

// Windows profile files are edited by hand: keep what a human wrote (raw values, quotes, the
// order of keys) and never add spaces around "=" or a byte-order mark of our own.
void Configure(CSimpleIniA& ini) {
    ini.SetUnicode(false);
    ini.SetMultiKey(false);
    ini.SetMultiLine(false);
    ini.SetSpaces(false);
    ini.SetQuotes(false);
    ini.SetAllowKeyOnly(false);
}

int ReadInt(const CSimpleIniA& ini, const char* key, int fallback, const char* section = kSection) {
    const char* value = ini.GetValue(section, key, nullptr);
    if (value == nullptr) {
        return fallback;
    }
    return ParseWholeNumber(value).value_or(fallback);
}

bool ReadBool(const CSimpleIniA& ini, const char* key, bool fallback,
              const char* section = kSection) {
    return ReadInt(ini, key, fallback ? 1 : 0, section) != 0;
}

std::string StripOneQuotePair(std::string value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The value written so that LoadSettings gives it back unchanged: the reader trims blanks and
// strips one pair of quotes, so a value that would lose either is wrapped in quotes.
std::string QuoteIfNeeded(const std::string& value) {
    const bool needs =
        !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                           (value.size() >= 2 && value.front() == '"' && value.back() == '"'));
    return needs ? '"' + value + '"' : value;
}

std::vector<std::string_view> SplitAnyBreak(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start =
            end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

std::string_view TrimLeft(std::string_view line) {
    while (!line.empty() && (IsBlank(line.front()))) {
        line.remove_prefix(1);
    }
    return line;
}

bool IsCommentLine(std::string_view line) {
    line = TrimLeft(line);
    return !line.empty() && (line.front() == ';' || line.front() == '#');
}

// A line the INI reader turns into a section or a key.
bool IsEntryLine(std::string_view line) {
    line = TrimLeft(line);
    if (line.empty() || IsCommentLine(line)) {
        return false;
    }
    return line.front() == '[' || line.find('=') != std::string_view::npos;
}

struct Tail {
    bool hasEntries = false;
    std::vector<std::string_view> comments;
};

// The INI reader attaches a comment to the entry after it, so comment lines after the last entry
// would vanish from a rewritten file; they are collected here and written back at the end.
Tail TrailingComments(std::string_view text) {
    const std::vector<std::string_view> lines = SplitAnyBreak(text);
    Tail tail;
    size_t first = 0;
    for (size_t i = lines.size(); i > 0; --i) {
        if (IsEntryLine(lines[i - 1])) {
            tail.hasEntries = true;
            first = i;
            break;
        }
    }
    for (size_t i = first; i < lines.size(); ++i) {
        if (IsCommentLine(lines[i])) {
            tail.comments.push_back(lines[i]);
        }
    }
    return tail;
}

std::string WithLineEnds(const std::string& text, bool crlf) {
    if (!crlf) {
        return text;
    }
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

}  // namespace

std::string SettingsPathForExecutable(const std::string& exePath) {
    const size_t nameStart = exePath.find_last_of("/\\:");
    const size_t base = nameStart == std::string::npos ? 0 : nameStart + 1;
    const size_t dot = exePath.rfind('.');
    // A dot in a directory name or the leading dot of a hidden file is no extension.
    if (dot == std::string::npos || dot <= base) {
        return exePath + ".INI";
    }
    return exePath.substr(0, dot) + ".INI";
}

Settings LoadSettings(const std::string& path) {
    Settings s;
    std::string data;
    if (ReadWholeFile(path, data) != ReadResult::Ok) {
        return s;
    }
    CSimpleIniA ini;
    Configure(ini);
    if (ini.LoadData(data) < 0) {
        return s;
    }
    s.sound = ReadBool(ini, "sound", s.sound);
    s.hint = ReadBool(ini, "hint", s.hint);
    s.openS = ReadInt(ini, "OpenS", s.openS);
    s.closeS = ReadInt(ini, "CloseS", s.closeS);
    s.serverIndex = ReadInt(ini, "serverindex", s.serverIndex);
    s.maxS = ReadInt(ini, "MaxS", s.maxS);
    s.mt4Path = StripOneQuotePair(ini.GetValue(kSection, "mt4-path", ""));
    s.notifications = ReadBool(ini, "enabled", s.notifications, kNotificationsSection);
    return s;
}

std::string SaveSettings(const std::string& path, const Settings& s) {
    // A line break would end the value early and start a line of its own, so the path could not
    // be read back; the key keeps what the file holds and the other six are saved all the same.
    const bool mt4PathSavable =
        s.mt4Path.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
    std::string old;
    const ReadResult read = ReadWholeFile(path, old);
    if (read == ReadResult::Unreadable) {
        throw Error("Cannot read file " + path);
    }

    // A byte-order mark (Notepad adds one) is no part of the first line; it is put back in front.
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    const bool bom = std::string_view(old).substr(0, kBom.size()) == kBom;
    if (bom) {
        old.erase(0, kBom.size());
    }

    CSimpleIniA ini;
    Configure(ini);
    const Tail tail = TrailingComments(old);
    // A file with no entry at all (only comments or stray text) stays as it is in front of ours;
    // the INI reader would keep just its first comment block.
    if (tail.hasEntries && ini.LoadData(old) < 0) {
        throw Error("Cannot read file " + path);
    }

    const auto setInt = [&ini](const char* key, int value) {
        ini.SetValue(kSection, key, std::to_string(value).c_str());
    };
    ini.SetValue(kSection, "sound", s.sound ? "1" : "0");
    ini.SetValue(kSection, "hint", s.hint ? "1" : "0");
    setInt("OpenS", s.openS);
    setInt("CloseS", s.closeS);
    setInt("MaxS", s.maxS);
    setInt("serverindex", s.serverIndex);
    if (mt4PathSavable) {
        ini.SetValue(kSection, "mt4-path", QuoteIfNeeded(s.mt4Path).c_str());
    }
    ini.SetValue(kNotificationsSection, "enabled", s.notifications ? "1" : "0");

    std::string text;
    if (ini.Save(text) < 0) {
        throw Error("Cannot write file " + path);
    }
    std::string kept;
    if (!tail.hasEntries) {
        for (std::string_view line : SplitAnyBreak(old)) {
            kept.append(line);
            kept += '\n';
        }
    } else {
        for (std::string_view comment : tail.comments) {
            text.append(comment);
            text += '\n';
        }
    }
    // A file that came from Windows keeps its CR LF line ends.
    const bool crlf = old.find("\r\n") != std::string::npos;
    const std::string error = WriteFileAtomically(
        path, (bom ? std::string(kBom) : std::string()) + WithLineEnds(kept + text, crlf));
    if (!error.empty()) {
        throw Error(error);
    }
    return mt4PathSavable ? std::string()
                          : "Cannot save the terminal directory: it contains a line break";
}

}  // namespace orvanel
