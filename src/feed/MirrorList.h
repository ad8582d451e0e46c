#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvanel {

// The mirrors of the signal service, one URL per line, and the index of the one in use.
// The lines are held exactly as read or fetched: Text() gives back what was loaded.
class MirrorList {
public:
    MirrorList() = default;

    // Lines of a text; CR LF, LF and CR all end a line (the rule for reading "server.txt").
    static std::vector<std::string> SplitLinesAnyBreak(std::string_view text);
    // Lines of a text split at CR LF only (the rule for a fetched body).
    static std::vector<std::string> SplitLinesCrLf(std::string_view text);

    // Loads "server.txt"; throws Error("Cannot open file <path>") when it cannot be read.
    void LoadFile(const std::string& path);
    // Writes the list's text (lines joined by CR LF, exactly as it stands) atomically;
    // throws Error with the reason on failure.
    void SaveFile(const std::string& path) const;

    // Replaces the list from a refresh body: cut at the first "</iframe>", split at CR LF.
    // A body that after the cut has no non-empty line, or has a non-empty line that is not an
    // http:// or https:// URL, leaves the list as it is and returns the reason; otherwise
    // returns "". ServerIndex stays as it is, also when it now lies outside a shorter list.
    std::string ReplaceFromRefreshBody(std::string_view body);

    const std::vector<std::string>& Lines() const { return lines_; }
    // Each line ends with a break, so Text() of a non-empty list ends with CR LF.
    void SetLines(std::vector<std::string> lines);
    // The list's text as the diagnostics memo shows it and "server.txt" stores it.
    std::string Text() const;
    // As a memo takes a text: split at CR LF only, and Text() gives back exactly this text.
    void SetText(std::string_view text);
    int Count() const;

    int ServerIndex() const { return serverIndex_; }
    void SetServerIndex(int index) { serverIndex_ = index; }
    // Line ServerIndex, or the empty text when the index lies outside the list.
    std::string CurrentLine() const;
    // MirrorBaseUrl of the current line.
    std::string CurrentBase() const;
    // (ServerIndex + 1) modulo the number of lines, always inside the list; 0 for an empty list.
    void AdvanceMirror();

private:
    std::vector<std::string> lines_;
    // True when the text ended with a line break, so Text() ends with one too.
    bool trailingBreak_ = false;
    int serverIndex_ = 0;
};

// Text before the first "/webservice" of line, or the whole line when it has none.
std::string MirrorBaseUrl(std::string_view line);
// Text of a refresh body before its first "</iframe>" (the whole body when it has none).
std::string CutAtIframe(std::string_view body);

}  // namespace orvanel
