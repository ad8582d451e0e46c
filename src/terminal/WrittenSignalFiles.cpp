/*
 * Remembers which signal files were written, in a set in memory mirrored to a list file, and
 * deletes them when they are no longer wanted. SignalFilePaths predicts what an export will write;
 * those paths go to Add before the export runs. KeepOnly, DeleteIn and DeleteAll each choose paths
 * and hand them to Remove, which deletes the files and then updates the list. DeleteLeftovers
 * belongs at the start of a run, before the first Add.
 */
#include "terminal/WrittenSignalFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "base/AtomicFile.h"
#include "terminal/TerminalLayout.h"

namespace orvanel {

namespace {

// The list holds one path per line, so a raw line break in a path would split it in two. The
// backslash is doubled to keep the escapes unambiguous.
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

std::string DecodeLine(const std::string& line) {
    std::string path;
    path.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        // A lone backslash at the end is kept as it is, so the step to the next character can't
        // run past the line.
        if (line[i] != '\\' || i + 1 == line.size()) {
            path += line[i];
            continue;
        }
        // Escapes are taken in pairs from the left: a doubled backslash followed by "n" gives one
        // backslash and an "n", not a line break.
        const char next = line[++i];
        path += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return path;
}

// Only what can still be the file that was written goes: a regular file, not a folder, and not a
// link someone put in its place, which is left as it is.
void DeleteWrittenFile(const std::string& path) {
    // lstat describes a link itself; stat would follow it and report the regular file behind it.
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        ::unlink(path.c_str());
    }
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::string SignalFilesFolder(const std::string& terminalDir) {
    return DetectLayout(terminalDir).filesDir;
}

// Makes the same decisions as ExportToTerminal. Two terminals sharing a folder and a name give one
// entry.
std::set<std::string> SignalFilePaths(const TerminalTargets& targets, const SignalList& records) {
    std::set<std::string> paths;
    for (const TerminalTarget& target : targets) {
        if (target.path.empty()) {
            continue;
        }
        const ParsedSymbolMap parsed = ParseSymbolMap(target.rules.map);
        // ExportToTerminal writes nothing for a broken map, so there is nothing to list.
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

std::string WrittenSignalFiles::DeleteLeftovers() {
    std::ifstream list(listPath_, std::ios::binary);
    if (!list) {
        return {};
    }
    std::string line;
    while (std::getline(list, line)) {
        // EncodeLine never leaves a raw carriage return, so one found here belongs to the line
        // ending, not to the path.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            // Loaded paths join those already in memory, and all of them are deleted; after an Add
            // this would take the current files too.
            paths_.insert(DecodeLine(line));
        }
    }
    return DeleteAll();
}

std::string WrittenSignalFiles::Add(const std::set<std::string>& paths) {
    const size_t before = paths_.size();
    paths_.insert(paths.begin(), paths.end());
    // Inserting can only grow the set, so an equal size means nothing new and the list isn't
    // rewritten.
    return paths_.size() == before ? std::string() : Save();
}

std::string WrittenSignalFiles::KeepOnly(const std::set<std::string>& keep) {
    // Collected first, because Remove erases from the set being walked.
    std::vector<std::string> gone;
    for (const std::string& path : paths_) {
        if (keep.count(path) == 0) {
            gone.push_back(path);
        }
    }
    return Remove(gone);
}

std::string WrittenSignalFiles::DeleteIn(const std::string& folder) {
    std::vector<std::string> gone;
    for (const std::string& path : paths_) {
        // An exact comparison: "/t/files/EURUSD" matches "/t/files", but neither "/t/files/" nor a
        // file in a subfolder does.
        if (FolderOf(path) == folder) {
            gone.push_back(path);
        }
    }
    return Remove(gone);
}

std::string WrittenSignalFiles::DeleteAll() {
    // A copy, since Remove changes paths_ as it goes.
    return Remove(std::vector<std::string>(paths_.begin(), paths_.end()));
}

std::string WrittenSignalFiles::Remove(const std::vector<std::string>& gone) {
    if (gone.empty()) {
        return {};
    }
    // Files go before the list is rewritten. A run killed in between leaves names of missing
    // files, which the next DeleteLeftovers passes over.
    for (const std::string& path : gone) {
        DeleteWrittenFile(path);
        paths_.erase(path);
    }
    if (paths_.empty()) {
        // Nothing left to clean up after: no list is the same as an empty one.
        if (::unlink(listPath_.c_str()) != 0 && errno != ENOENT) {
            // If the list can't be removed, it is overwritten with an empty one, so the next run
            // doesn't act on old names.
            return Save();
        }
        return {};
    }
    return Save();
}

std::string WrittenSignalFiles::Save() const {
    std::string text;
    for (const std::string& path : paths_) {
        text += EncodeLine(path);
        text += '\n';
    }
    AtomicWriteOptions options;
    // Rewritten whenever the symbols change; a power cut losing the newest names only costs the
    // clean-up of those few files.
    options.syncToDisk = false;
    return WriteFileAtomically(listPath_, text, options);
}

}  // namespace orvanel
