#pragma once

#include <set>
#include <string>
#include <vector>

#include "signal/SignalRecord.h"
#include "terminal/TerminalTargets.h"

// The signal files this client has written into the terminals' folders, kept in a small list in
// its data folder. The expert advisor trades on whatever file it finds, so a file must not outlive
// its symbol's place in the reply, its terminal's place in the list or the run that wrote it; and
// a file the client did not write is never touched, so only listed files are ever deleted.
namespace orvanel {

// The list's file name in the data folder: one full path per line, "\" written as "\\" and line
// breaks as "\n" and "\r".
inline constexpr const char* kWrittenSignalFilesName = "signal_files.txt";

// The full paths ExportToTerminals writes for these records: one per terminal with a directory
// and record whose symbol is a safe file name and whose broker name the rules can make.
std::set<std::string> SignalFilePaths(const TerminalTargets& targets, const SignalList& records);

// The folder a terminal's signal files go to (see DetectLayout).
std::string SignalFilesFolder(const std::string& terminalDir);

class WrittenSignalFiles {
public:
    // listPath: the list's file (data folder + kWrittenSignalFilesName).
    explicit WrittenSignalFiles(std::string listPath);

    // Deletes the files the list names (those a run that did not end cleanly left) and empties
    // it. Returns the list's own write failure, or the empty text.
    std::string DeleteLeftovers();
    // Lists paths before they are written, so that a run killed while writing them still leaves
    // them named. Returns the list's write failure, or the empty text.
    std::string Add(const std::set<std::string>& paths);
    // Deletes the listed files that are not in keep and unlists them.
    std::string KeepOnly(const std::set<std::string>& keep);
    // Deletes the listed files directly inside folder and unlists them.
    std::string DeleteIn(const std::string& folder);
    // Deletes every listed file and empties the list.
    std::string DeleteAll();

    const std::set<std::string>& Paths() const { return paths_; }

private:
    std::string Remove(const std::vector<std::string>& gone);
    std::string Save() const;

    std::string listPath_;
    std::set<std::string> paths_;
};

}  // namespace orvanel
