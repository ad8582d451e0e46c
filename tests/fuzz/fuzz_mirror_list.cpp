// Mirror lists from outside: the refresh body a mirror sends at start-up and a "server.txt" that
// anyone may have edited. The first byte picks a ServerIndex, the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzTempFile.h"
#include "base/Error.h"
#include "feed/MirrorList.h"

namespace {

bool IsWebUrl(std::string_view line) {
    const auto startsNoCase = [&line](std::string_view prefix) {
        if (line.size() <= prefix.size()) {
            return false;
        }
        for (size_t i = 0; i < prefix.size(); ++i) {
            char c = line[i];
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
            if (c != prefix[i]) {
                return false;
            }
        }
        return true;
    };
    return startsNoCase("http://") || startsNoCase("https://");
}

// Whatever the index, the current line is a line of the list or empty, and stepping on lands
// inside the list.
void CheckIndex(orvanel::MirrorList& list, int index) {
    list.SetServerIndex(index);
    const std::string line = list.CurrentLine();
    const bool inside = index >= 0 && index < list.Count();
    if (inside ? line != list.Lines()[static_cast<size_t>(index)] : !line.empty()) {
        __builtin_trap();
    }
    (void)list.CurrentBase();
    list.AdvanceMirror();
    const int next = list.ServerIndex();
    if (list.Count() == 0 ? next != 0 : (next < 0 || next >= list.Count())) {
        __builtin_trap();
    }
}

void CheckRefresh(std::string_view body, int index) {
    orvanel::MirrorList list;
    list.SetText("http://127.0.0.1:8080\r\nhttp://127.0.0.1:8081\r\n");
    const std::string before = list.Text();
    const std::string reason = list.ReplaceFromRefreshBody(body);
    if (!reason.empty()) {
        // A refused body leaves the list as it was.
        if (list.Text() != before) {
            __builtin_trap();
        }
    } else {
        // An accepted body is held exactly as it stands up to "</iframe>", and every line in it
        // is a web address (blank lines aside).
        const std::string kept = list.Text();
        constexpr std::string_view kIframe = "</iframe>";
        if (!body.starts_with(kept) || kept.find(kIframe) != std::string::npos) {
            __builtin_trap();
        }
        if (kept.size() != body.size() && !body.substr(kept.size()).starts_with(kIframe)) {
            __builtin_trap();
        }
        bool any = false;
        for (const std::string& line : list.Lines()) {
            if (line.empty()) {
                continue;
            }
            any = true;
            if (!IsWebUrl(line)) {
                __builtin_trap();
            }
        }
        if (!any) {
            __builtin_trap();
        }
    }
    CheckIndex(list, index);
}

void CheckMemoText(std::string_view text) {
    // The diagnostics memo gives back exactly what it was given.
    orvanel::MirrorList list;
    list.SetText(text);
    if (list.Text() != text) {
        __builtin_trap();
    }
}

// The lines, each followed by the break it had in the file (CR LF, CR or LF; none after a last
// line without one), give back the file's bytes exactly.
bool JoinsBackTo(const std::vector<std::string>& lines, std::string_view bytes) {
    std::string_view rest = bytes;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.find_first_of("\r\n") != std::string::npos || !rest.starts_with(line)) {
            return false;
        }
        rest.remove_prefix(line.size());
        if (rest.starts_with("\r\n")) {
            rest.remove_prefix(2);
        } else if (rest.starts_with('\r') || rest.starts_with('\n')) {
            rest.remove_prefix(1);
        } else if (i + 1 != lines.size() || !rest.empty()) {
            return false;
        }
    }
    return rest.empty();
}

void CheckFile(std::string_view bytes, int index) {
    static const std::string path = fuzz::ScratchPath("server.txt");
    fuzz::WriteScratch(path, bytes);
    orvanel::MirrorList list;
    list.LoadFile(path);
    if (!JoinsBackTo(list.Lines(), bytes)) {
        __builtin_trap();
    }
    // Saved at exit and loaded at the next start, the list comes back line for line.
    list.SaveFile(path);
    orvanel::MirrorList again;
    again.LoadFile(path);
    if (again.Lines() != list.Lines() || again.Text() != list.Text()) {
        __builtin_trap();
    }
    CheckIndex(again, index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // Small and negative indexes matter most; the extremes stand for any out-of-range value.
    const int8_t selector = static_cast<int8_t>(data[0]);
    const int index = selector == 127 ? 2147483647 : selector == -128 ? -2147483647 - 1 : selector;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    CheckRefresh(text, index);
    CheckMemoText(text);
    try {
        CheckFile(text, index);
    } catch (const orvanel::Error& error) {
        // The file was just written into a private directory, so nothing excuses a refusal.
        std::fprintf(stderr, "server.txt refused: %s\n", error.what());
        __builtin_trap();
    }
    return 0;
}
