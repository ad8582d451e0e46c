#include "settings/IniFile.h"

#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/AtomicFile.h"
#include "base/Error.h"

namespace orvanel {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

IniLoad ReadWholeFile(const std::string& path, std::string& out) {
    std::error_code ec;
    if (std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found) {
        return IniLoad::Missing;
    }
    // A file that is there but cannot be read (a directory, no permission) must not be taken
    // for "no file yet", or a save would wipe the user's other sections.
    if (std::filesystem::is_directory(path, ec)) {
        return IniLoad::Unreadable;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return IniLoad::Unreadable;
    }
    std::string data;
    char chunk[16384];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        data.append(chunk, static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) {
        return IniLoad::Unreadable;
    }
    out = std::move(data);
    return IniLoad::Ok;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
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
    while (!line.empty() && IsBlank(line.front())) {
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

// Every newline of text as a bare '\n'.
std::string WithoutLineEnd(const std::string& text, std::string_view newline) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, newline.size(), newline) == 0) {
            out += '\n';
            at += newline.size();
        } else {
            out += text[at++];
        }
    }
    return out;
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

void ConfigureIni(CSimpleIniA& ini) {
    ini.SetUnicode(false);
    ini.SetMultiKey(false);
    ini.SetMultiLine(false);
    ini.SetSpaces(false);
    ini.SetQuotes(false);
    ini.SetAllowKeyOnly(false);
}

IniLoad LoadIniFile(const std::string& path, CSimpleIniA& ini) {
    ConfigureIni(ini);
    std::string data;
    const IniLoad read = ReadWholeFile(path, data);
    if (read != IniLoad::Ok) {
        return read;
    }
    if (std::string_view(data).substr(0, kBom.size()) == kBom) {
        data.erase(0, kBom.size());
    }
    return ini.LoadData(data) < 0 ? IniLoad::Unreadable : IniLoad::Ok;
}

void UpdateIniFile(const std::string& path, const std::function<void(CSimpleIniA&)>& change) {
    std::string old;
    if (ReadWholeFile(path, old) == IniLoad::Unreadable) {
        throw Error("Cannot read file " + path);
    }
    // A byte-order mark (Notepad adds one) is no part of the first line; it is put back in front.
    const bool bom = std::string_view(old).substr(0, kBom.size()) == kBom;
    if (bom) {
        old.erase(0, kBom.size());
    }

    CSimpleIniA ini;
    ConfigureIni(ini);
    const Tail tail = TrailingComments(old);
    // A file with no entry at all (only comments or stray text) stays as it is in front of ours;
    // the INI reader would keep just its first comment block.
    if (tail.hasEntries && ini.LoadData(old) < 0) {
        throw Error("Cannot read file " + path);
    }
    change(ini);

    std::string text;
    if (ini.Save(text) < 0) {
        throw Error("Cannot write file " + path);
    }
    // SimpleIni ends its lines as the system does (CR LF where its header says so); the file's
    // line ends are chosen below, whatever the system.
    if (std::string_view(SI_NEWLINE_A) != "\n") {
        text = WithoutLineEnd(text, SI_NEWLINE_A);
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
}

std::string UnquoteIniValue(std::string value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

std::string QuoteIniValue(const std::string& value) {
    const bool needs =
        !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                           (value.size() >= 2 && value.front() == '"' && value.back() == '"'));
    return needs ? '"' + value + '"' : value;
}

}  // namespace orvanel
