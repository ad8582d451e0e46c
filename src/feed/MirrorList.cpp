#include "feed/MirrorList.h"

#include <climits>
#include <filesystem>
#include <fstream>
#include <utility>

#include "base/AtomicFile.h"
#include "base/Error.h"
#include "feed/WebAddress.h"

namespace orvanel {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr size_t kReasonExcerpt = 80;

// Splits at each break that find() locates; a break at the very end closes the last line and
// starts no new one, as in a memo.
template <typename FindBreak>
std::vector<std::string> SplitLines(std::string_view text, FindBreak findBreak) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const auto [at, length] = findBreak(text, start);
        if (at == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, at - start));
        start = at + length;
    }
    return lines;
}

bool EndsWithCrLf(std::string_view text) {
    return text.size() >= kCrLf.size() && text.substr(text.size() - kCrLf.size()) == kCrLf;
}

// The offending line as the error log shows it: short, and on one line whatever the server sent.
std::string Excerpt(std::string_view line) {
    std::string text(line.substr(0, kReasonExcerpt));
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = ' ';
        }
    }
    return text;
}

}  // namespace

std::vector<std::string> MirrorList::SplitLinesAnyBreak(std::string_view text) {
    return SplitLines(text, [](std::string_view t, size_t from) -> std::pair<size_t, size_t> {
        const size_t at = t.find_first_of("\r\n", from);
        if (at == std::string_view::npos) {
            return {at, 0};
        }
        return {at, (t[at] == '\r' && at + 1 < t.size() && t[at + 1] == '\n') ? 2 : 1};
    });
}

std::vector<std::string> MirrorList::SplitLinesCrLf(std::string_view text) {
    return SplitLines(text, [](std::string_view t, size_t from) -> std::pair<size_t, size_t> {
        return {t.find(kCrLf, from), kCrLf.size()};
    });
}

void MirrorList::LoadFile(const std::string& path) {
    std::error_code ec;
    std::ifstream in;
    if (!std::filesystem::is_directory(path, ec)) {
        in.open(path, std::ios::binary);
    }
    if (!in.is_open()) {
        throw Error("Cannot open file " + path);
    }
    std::string data;
    char chunk[16384];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        data.append(chunk, static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) {
        throw Error("Cannot open file " + path);
    }
    // Loading accepts every kind of line break and holds the lines with CR LF from then on.
    lines_ = SplitLinesAnyBreak(data);
    trailingBreak_ = !data.empty() && (data.back() == '\n' || data.back() == '\r');
}

void MirrorList::SaveFile(const std::string& path) const {
    const std::string error = WriteFileAtomically(path, Text());
    if (!error.empty()) {
        throw Error(error);
    }
}

std::string MirrorList::ReplaceFromRefreshBody(std::string_view body) {
    const std::string text = CutAtIframe(body);
    bool anyLine = false;
    for (const std::string& line : SplitLinesCrLf(text)) {
        if (line.empty()) {
            continue;
        }
        if (!IsWebAddress(line)) {
            return "The mirror list from the server has an invalid line: '" + Excerpt(line) + "'";
        }
        anyLine = true;
    }
    // Replacing the list with nothing would leave no mirror to reach the service through.
    if (!anyLine) {
        return "The mirror list from the server is empty";
    }
    SetText(text);
    return {};
}

void MirrorList::SetLines(std::vector<std::string> lines) {
    lines_ = std::move(lines);
    // Lines added one by one each end with a break, so a saved list ends with one too.
    trailingBreak_ = !lines_.empty();
}

std::string MirrorList::Text() const {
    std::string text;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0) {
            text += kCrLf;
        }
        text += lines_[i];
    }
    if (trailingBreak_) {
        text += kCrLf;
    }
    return text;
}

void MirrorList::SetText(std::string_view text) {
    // Like a memo: only CR LF breaks a line, and Text() gives back exactly this text.
    lines_ = SplitLinesCrLf(text);
    trailingBreak_ = EndsWithCrLf(text);
}

int MirrorList::Count() const {
    return lines_.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(lines_.size());
}

std::string MirrorList::CurrentLine() const {
    if (serverIndex_ < 0 || serverIndex_ >= Count()) {
        return {};
    }
    return lines_[static_cast<size_t>(serverIndex_)];
}

std::string MirrorList::CurrentBase() const {
    return MirrorBaseUrl(CurrentLine());
}

void MirrorList::AdvanceMirror() {
    const long long count = Count();
    if (count == 0) {
        serverIndex_ = 0;
        return;
    }
    // In 64 bits so that INT_MAX + 1 cannot overflow; a negative index (typed into the diagnostics
    // field) comes back into the list instead of staying outside it.
    long long next = (static_cast<long long>(serverIndex_) + 1) % count;
    if (next < 0) {
        next += count;
    }
    serverIndex_ = static_cast<int>(next);
}

std::string MirrorBaseUrl(std::string_view line) {
    const size_t at = line.find("/webservice");
    return std::string(at == std::string_view::npos ? line : line.substr(0, at));
}

std::string CutAtIframe(std::string_view body) {
    const size_t at = body.find("</iframe>");
    return std::string(at == std::string_view::npos ? body : body.substr(0, at));
}

}  // namespace orvanel
