#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signal/SignalRecord.h"

// The bridge to a MetaTrader 4 terminal: installs the companion expert advisor, keeps one file per
// symbol in the terminal's experts/files directory for it to read, and starts the terminal.
// A terminal directory is the directory the user chose, in the system's character set, without a
// trailing "/"; an empty one means the bridge is off.
namespace orvanel {

// The compiled expert advisor shipped beside the executable.
inline constexpr const char* kExpertAdvisorFileName = "Orvanel.ex4";

// Texts the window shows around the "Select" button.
inline constexpr const char* kSelectFolderCaption = "Please specify the folder";
inline constexpr const char* kNotMt4DirMessage =
    "It is not a MT4 install directory, please re-select.";
inline constexpr const char* kExpertNotInstalledMessage =
    "Orvanel.ex4 was not found beside the program, so the expert advisor was not installed. "
    "The signal files will still be written; copy Orvanel.ex4 into the \"experts\" folder of the "
    "MT4 install directory to trade automatically.";

enum class InstallOutcome {
    Installed,              // the expert advisor is in <dir>/experts
    AcceptedWithoutExpert,  // <dir>/experts exists but no expert advisor ships with the program
    NotMt4Dir,              // no experts directory, or the copy failed: the choice is refused
};

struct InstallResult {
    InstallOutcome outcome = InstallOutcome::NotMt4Dir;
    // Why the copy failed or was left out, for a log; empty when installed.
    std::string detail;
};

// Copies exeDir's Orvanel.ex4 to terminalDir/experts/Orvanel.ex4, replacing an existing one
// without ever leaving half a file. exeDir may end in "/" or not.
InstallResult InstallExpertAdvisor(const std::string& exeDir, const std::string& terminalDir);

// Whether a symbol can name a file directly inside experts/files. Symbols come from the network,
// so anything that could reach another directory, hide as a dot file or carry control characters
// is refused: empty, starting with ".", containing "/", "\\", ":", a byte below 0x20 or 0x7F, or
// longer than a file name may be.
bool IsSafeSymbolFileName(std::string_view symbol);

struct ExportReport {
    // Short symbols that were not written because they are not safe file names, in record order.
    // They are raw network bytes: escape them before showing or logging them.
    std::vector<std::string> skippedSymbols;
};

// After this, terminalDir/experts/files/<short symbol> holds exactly the raw text of the symbol's
// last record in the list: each file is written beside its target and renamed over it, so the
// expert advisor never sees half a record or an old record's tail; where the directory refuses
// the rename, the file is truncated and rewritten in place instead (never through a symbolic
// link). Every record is tried, so one bad file does not hold back the others; afterwards the
// first failure is thrown as Error ("Cannot create file <path>: ..." or "Cannot open file
// <path>: ..."). Does nothing when terminalDir is empty.
ExportReport ExportSignalFiles(const std::string& terminalDir, const SignalList& records);

// Removes terminalDir/experts/files/<item> for each item; failures and unsafe items are ignored.
// Does nothing when terminalDir is empty.
void DeleteSignalFiles(const std::string& terminalDir, const std::vector<std::string>& symbolItems);

struct TerminalLaunch {
    QString program;
    QStringList arguments;
    // The terminal's own directory, so it finds its files however it is started; empty when off.
    QString workingDirectory;
};

// How to start terminalDir/terminal.exe: through wine when winePath is given, otherwise through the
// desktop's opener. The path is always one argument, never parsed by a shell.
TerminalLaunch TerminalCommand(const std::string& terminalDir,
                               const std::optional<QString>& winePath);

// The wine found on the PATH, if any.
std::optional<QString> FindWine();

// Starts the terminal detached; like a shell "open", nothing is reported when it fails.
void StartTerminal(const std::string& terminalDir);

}  // namespace orvanel
