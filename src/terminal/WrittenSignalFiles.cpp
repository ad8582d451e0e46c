/*
 * Keeps account of the signal files written, in entries_ and in a list on disk, so that they can
 * be removed later without touching something else that took their place. Record adds files with
 * their identities and drops those no longer wanted; it, DeleteIn and DeleteAll pass paths to
 * Remove, which deletes what still matches and brings the list up to date. DeleteLeftovers works
 * from a list already on disk and has to run before the first Record, whose Save would overwrite
 * that list. Entries are keyed by the path as written, but deleted and saved by the path with its
 * folder's links resolved.
 */
#include "terminal/WrittenSignalFiles.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string_view>

#include "base/ControlEscape.h"
#include "platform/Files.h"
#include "terminal/TerminalLayout.h"

namespace orvanel {

namespace {

// How many of the paths left in place the error log names; the rest are counted.
constexpr size_t kNamedInLog = 5;
// How much of one such path the error log keeps.
constexpr size_t kPathInLog = 200;

// Keeps a path on one line of the list, since a file name may hold a line break. The backslash is
// doubled so that a real backslash followed by "n" is not read back as a line break.
std::string EncodeLine(const std::string& path) {
    std::string line;
    line.reserve(path.size());
    for (const char c : path) {
        if (c == '\\') {
            line += "\\\\";
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else {
            line += c;
        }
    }
    return line;
}

std::string DecodeLine(std::string_view line) {
    std::string path;
    path.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        // A lone backslash at the end has nothing to escape and is kept, which also stops ++i from
        // stepping past the end.
        if (line[i] != '\\' || i + 1 == line.size()) {
            path += line[i];
            continue;
        }
        const char next = line[++i];
        path += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return path;
}

// "/a/b" gives "/a". Both "/b" and a bare "b" give an empty text.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads one decimal number and the space after it from the front of text.
template <typename Number>
bool TakeNumber(std::string_view& text, Number& number) {
    // from_chars skips no blanks and refuses a value too large for Number, so a damaged line fails
    // instead of being misread. A number at the very end fails too, because the path must still
    // follow. On failure text is not shortened.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end == text.data() + text.size() || *end != ' ') {
        return false;
    }
    text.remove_prefix(static_cast<size_t>(end - text.data()) + 1);
    return true;
}

// Reads the fields in the order Save writes them: "20 77 120 1000 5 /t/EURUSD" is device 20, inode
// 77, size 120, 1000 seconds, 5 nanoseconds and the path. The path comes last, so blanks in it
// need no escaping. path and identity are set only once the whole line has been read.
bool ParseEntry(std::string_view line, std::string& path, FileIdentity& identity) {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    long long seconds = 0;
    long nanoseconds = 0;
    if (!TakeNumber(line, device) || !TakeNumber(line, inode) || !TakeNumber(line, size) ||
        !TakeNumber(line, seconds) || !TakeNumber(line, nanoseconds) || line.empty()) {
        return false;
    }
    identity.device = device;
    identity.inode = inode;
    identity.size = size;
    identity.modified.tv_sec = static_cast<time_t>(seconds);
    identity.modified.tv_nsec = nanoseconds;
    path = DecodeLine(line);
    return true;
}

std::string LogPath(const std::string& path) {
    std::string text = EscapeControls(path);
    // Measured after escaping, so the limit holds for the text that is logged: at most 200 bytes
    // and "...".
    if (text.size() > kPathInLog) {
        text.resize(kPathInLog);
        text += "...";
    }
    return text;
}

}  // namespace

bool RemoveIfStillWritten(const std::string& path, const FileIdentity& identity) {
    return platform::RemoveIfStillWritten(path, identity);
}

std::string SignalFilesFolder(const std::string& terminalDir) {
    return DetectLayout(terminalDir).filesDir;
}

// Follows the same steps as ExportToTerminal without writing. Record compares paths as text, so
// both must build folder and name alike for a file to be found in its keep set.
std::set<std::string> SignalFilePaths(const TerminalTargets& targets, const SignalList& records) {
    std::set<std::string> paths;
    for (const TerminalTarget& target : targets) {
        if (target.path.empty()) {
            continue;
        }
        const ParsedSymbolMap parsed = ParseSymbolMap(target.rules.map);
        // The export writes nothing to a terminal whose map is broken, so no path is expected
        // there either.
        if (!parsed.error.empty()) {
            continue;
        }
        const std::string folder = SignalFilesFolder(target.path);
        for (const SignalRecord record : records) {
            const std::string symbol = ShortSymbol(record);
            if (!IsSafeSymbolFileName(symbol)) {
                continue;
            }
            const BrokerFileName file = BrokerFileNameOf(target.rules, parsed.mappings, symbol);
            if (file.error.empty()) {
                paths.insert(folder + "/" + file.name);
            }
        }
    }
    return paths;
}

WrittenSignalFiles::WrittenSignalFiles(std::string listPath) : listPath_(std::move(listPath)) {}

LeftoverCleanup WrittenSignalFiles::DeleteLeftovers() {
    LeftoverCleanup cleanup;
    std::ifstream list(listPath_, std::ios::binary);
    // Remove deletes the list along with its last entry, so a missing list is normal and means
    // nothing to clean up.
    if (!list) {
        return cleanup;
    }
    std::vector<std::string> kept;
    size_t keptCount = 0;
    // Stores the first few names but counts them all: with 7 kept, five are named and the text
    // ends in "and 2 more".
    const auto keep = [&kept, &keptCount](std::string text) {
        if (kept.size() < kNamedInLog) {
            kept.push_back(std::move(text));
        }
        ++keptCount;
    };
    bool older = false;
    bool first = true;
    std::string line;
    while (std::getline(list, line)) {
        // Cannot damage a path, because EncodeLine writes a carriage return in a name as a
        // backslash and "r".
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The first line alone decides the format. If it is not the header it is already a path,
        // so it goes on to be handled as an entry.
        if (first) {
            first = false;
            if (line == kWrittenSignalFilesHeader) {
                continue;
            }
            // An older client's list names paths alone: nothing tells whether what is there now
            // is what it wrote, so nothing it names is removed.
            older = true;
        }
        if (line.empty()) {
            continue;
        }
        if (older) {
            keep(LogPath(DecodeLine(line)));
            continue;
        }
        std::string path;
        FileIdentity identity;
        if (!ParseEntry(line, path, identity)) {
            keep("the unreadable line \"" + LogPath(line) + "\"");
        } else if (!RemoveIfStillWritten(path, identity) && platform::PathExists(path)) {
            keep(LogPath(path));
        }
    }
    // Closed before the list is removed below, since some systems refuse to delete an open file.
    list.close();
    if (keptCount > 0) {
        std::string names;
        for (const std::string& name : kept) {
            names += (names.empty() ? "" : ", ") + name;
        }
        if (keptCount > kept.size()) {
            names += " and " + std::to_string(keptCount - kept.size()) + " more";
        }
        cleanup.kept = older ? "The list of signal files " + listPath_ +
                                   " is an older client's, which does not tell what it wrote; "
                                   "left in place what it names: " +
                                   names
                             : "The list of signal files " + listPath_ +
                                   " names what this client did not write as it is now; left in "
                                   "place: " +
                                   names;
    }
    // Each line was acted on or reported once; the list starts again empty.
    entries_.clear();
    // If the list cannot be removed, Save overwrites it with the header alone, so the next run
    // does not go through the same lines again.
    if (!platform::RemoveFile(listPath_)) {
        cleanup.error = Save();
    }
    return cleanup;
}

// Takes in the new files first and drops what is not in keep afterwards, so a file in written but
// missing from keep is deleted in the same call.
std::string WrittenSignalFiles::Record(const std::vector<WrittenFile>& written,
                                       const std::set<std::string>& keep) {
    bool changed = false;
    // Resolves each folder once per call, as many files share few folders. An empty result is
    // remembered too.
    std::map<std::string, std::string> resolvedFolders;
    for (const WrittenFile& file : written) {
        // An inode of 0 is taken as no identity: there would be nothing to compare the file with
        // later.
        if (file.identity.inode == 0) {
            continue;
        }
        const std::string folder = FolderOf(file.path);
        auto found = resolvedFolders.find(folder);
        if (found == resolvedFolders.end()) {
            found = resolvedFolders.emplace(folder, platform::ResolvedFolder(folder)).first;
        }
        if (found->second.empty()) {
            // Not known where it lies without links, so it could never be removed: not listed.
            continue;
        }
        // Only the folder is resolved, not the file name, so a link later put under that name is
        // judged itself and not followed here.
        Entry entry{found->second + "/" + NameOf(file.path), file.identity};
        // An existing entry is left alone by try_emplace, so old and new can be compared. A
        // rewritten file has to get its new identity, or clean-up would take it for a stranger's;
        // an unchanged one spares a Save.
        auto [at, added] = entries_.try_emplace(file.path, entry);
        if (added || !(at->second.identity == entry.identity) ||
            at->second.resolved != entry.resolved) {
            at->second = std::move(entry);
            changed = true;
        }
    }
    // Paths are collected first because Remove erases from entries_, which would break a loop
    // running over it.
    std::vector<std::string> gone;
    for (const auto& [path, entry] : entries_) {
        if (keep.count(path) == 0) {
            gone.push_back(path);
        }
    }
    // Remove updates the list itself, so entries changed above reach the disk on either way out,
    // with one write.
    if (gone.empty()) {
        return changed ? Save() : std::string();
    }
    return Remove(gone);
}

// Compares the folder as text, so it must be spelled as SignalFilesFolder gives it. Files in
// folders below it do not match.
std::string WrittenSignalFiles::DeleteIn(const std::string& folder) {
    std::vector<std::string> gone;
    for (const auto& [path, entry] : entries_) {
        if (FolderOf(path) == folder) {
            gone.push_back(path);
        }
    }
    return Remove(gone);
}

std::string WrittenSignalFiles::DeleteAll() {
    std::vector<std::string> gone;
    for (const auto& [path, entry] : entries_) {
        gone.push_back(path);
    }
    return Remove(gone);
}

// Gives the paths as they were written, not the resolved ones, so they can be compared with those
// of SignalFilePaths.
std::set<std::string> WrittenSignalFiles::Paths() const {
    std::set<std::string> paths;
    for (const auto& [path, entry] : entries_) {
        paths.insert(path);
    }
    return paths;
}

std::string WrittenSignalFiles::Remove(const std::vector<std::string>& gone) {
    if (gone.empty()) {
        return {};
    }
    for (const std::string& path : gone) {
        const auto found = entries_.find(path);
        if (found != entries_.end()) {
            // Only what still is the file written goes: not a folder, not a link someone put in
            // its place, not another file under its name.
            RemoveIfStillWritten(found->second.resolved, found->second.identity);
            // Dropped whether or not the file was removed: one that has changed is given up for
            // good and not tried again.
            entries_.erase(found);
        }
    }
    if (entries_.empty()) {
        // Nothing left to clean up after: no list is the same as an empty one.
        if (!platform::RemoveFile(listPath_)) {
            // A list left behind would still name files already dealt with, so it is overwritten
            // with the header alone. An error is returned only if that fails too.
            return Save();
        }
        return {};
    }
    return Save();
}

// Writes the whole list anew. ParseEntry depends on this field order and DeleteLeftovers on the
// header, so they change together. The key is not saved, as clean-up needs only the resolved path.
std::string WrittenSignalFiles::Save() const {
    std::string text = std::string(kWrittenSignalFilesHeader) + '\n';
    for (const auto& [path, entry] : entries_) {
        const FileIdentity& id = entry.identity;
        text += std::to_string(static_cast<unsigned long long>(id.device)) + ' ' +
                std::to_string(static_cast<unsigned long long>(id.inode)) + ' ' +
                std::to_string(static_cast<long long>(id.size)) + ' ' +
                std::to_string(static_cast<long long>(id.modified.tv_sec)) + ' ' +
                std::to_string(static_cast<long>(id.modified.tv_nsec)) + ' ';
        text += EncodeLine(entry.resolved);
        text += '\n';
    }
    AtomicWriteOptions options;
    // Rewritten whenever the files are; a power cut losing the newest entries only costs the
    // clean-up of those few files, which are then left in place.
    options.syncToDisk = false;
    return WriteFileAtomically(listPath_, text, options);
}

}  // namespace orvanel
