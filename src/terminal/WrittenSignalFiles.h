#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/AtomicFile.h"
#include "signal/SignalRecord.h"
#include "terminal/TerminalTargets.h"

// The signal files this client has written into the terminals' folders, kept in a small list in
// its data folder. The expert advisor trades on whatever file it finds, so a file must not outlive
// its symbol's place in the reply, its terminal's place in the list or the run that wrote it; and
// a file the client did not write is never touched. The list names each file with its identity
// as written, and a file is removed only while it still is that file, reached through no link:
// a list handed on with a portable folder, synced from another machine or written by someone
// else can name any path, and removes nothing but what this client wrote.
namespace orvanel {

// The list's file name in the data folder. Its first line is kWrittenSignalFilesHeader; each
// other line is one file: device, inode, size, modification seconds and nanoseconds, each in
// decimal and followed by one space, then the full path without links, "\" written as "\\" and
// line breaks as "\n" and "\r". Lists of older clients (paths alone) are recognised and their
// files left in place.
inline constexpr const char* kWrittenSignalFilesName = "signal_files.txt";
inline constexpr const char* kWrittenSignalFilesHeader = "orvanel signal files 2";

// The full paths ExportToTerminals writes for these records: one per terminal with a directory
// and record whose symbol is a safe file name and whose broker name the rules can make.
std::set<std::string> SignalFilePaths(const TerminalTargets& targets, const SignalList& records);

// The folder a terminal's signal files go to (see DetectLayout).
std::string SignalFilesFolder(const std::string& terminalDir);

// Removes the file at path when it still is the regular file with this identity and no part of
// path is a symbolic link; path must be absolute, without "." or ".." parts. True when removed.
bool RemoveIfStillWritten(const std::string& path, const FileIdentity& identity);

// What cleaning up after an earlier run did.
struct LeftoverCleanup {
    // The list's own write failure, or the empty text.
    std::string error;
    // One error-log message naming what the list named but was left in place (files this client
    // did not write as they are now, lines it cannot read, a list of an older client), or the
    // empty text when everything named was removed or is gone.
    std::string kept;
};

class WrittenSignalFiles {
public:
    // listPath: the list's file (data folder + kWrittenSignalFilesName).
    explicit WrittenSignalFiles(std::string listPath);

    // Removes the files the list names that a run which did not end cleanly left, in any
    // folder, fed or not, and empties the list.
    LeftoverCleanup DeleteLeftovers();
    // Lists the files just written with their identities, then removes the listed files whose
    // paths are not in keep and unlists them. Returns the list's write failure, or the empty text.
    std::string Record(const std::vector<WrittenFile>& written, const std::set<std::string>& keep);
    // Removes the listed files directly inside folder and unlists them.
    std::string DeleteIn(const std::string& folder);
    // Removes every listed file and empties the list.
    std::string DeleteAll();

    // The listed files' paths as written.
    std::set<std::string> Paths() const;

private:
    struct Entry {
        // The path with the links of its folder resolved when the file was written: what the
        // next start removes, and only while no link stands in it.
        std::string resolved;
        FileIdentity identity;
    };

    std::string Remove(const std::vector<std::string>& gone);
    std::string Save() const;

    std::string listPath_;
    // By the path as written, which is how the terminals name their files.
    std::map<std::string, Entry> entries_;
};

}  // namespace orvanel
