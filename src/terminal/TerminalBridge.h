#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/AtomicFile.h"
#include "platform/TerminalPlaces.h"
#include "signal/SignalRecord.h"
#include "terminal/TerminalLayout.h"

// The bridge to a MetaTrader terminal: installs the companion expert advisor, keeps one file per
// symbol in the terminal's files folder for it to read, and starts the terminal.
// A terminal directory is the directory the user chose, in the system's character set, without a
// trailing "/"; an empty one means the bridge is off. Which folders it means is DetectLayout's
// answer: experts/ and experts/files/ for the old terminals, MQL4/ or MQL5/ for today's.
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
    Installed,              // the expert advisor is in the terminal's experts folder
    AcceptedWithoutExpert,  // a terminal, but its expert advisor does not ship with the program
    NotMt4Dir,              // no terminal found there, or the copy failed: the choice is refused
};

struct InstallResult {
    InstallOutcome outcome = InstallOutcome::NotMt4Dir;
    // Why the copy failed or was left out, for a log; empty when installed.
    std::string detail;
    // For AcceptedWithoutExpert: the text to show the user once, naming the missing file and
    // where to put it. For the old layout it is kExpertNotInstalledMessage.
    std::string notice;
    TerminalLayout layout;
};

// Copies exeDir's expert advisor for the terminal's kind (Orvanel.ex4, or Orvanel.ex5 for
// MetaTrader 5) into its experts folder, replacing an existing one without ever leaving half a
// file. exeDir may end in "/" or not.
InstallResult InstallExpertAdvisor(const std::string& exeDir, const std::string& terminalDir);

// Whether a symbol can name a file directly inside experts/files. Symbols come from the network,
// so anything that could reach another directory, hide as a dot file or carry control characters
// is refused: empty, starting with ".", containing "/", "\\", ":", a byte below 0x20 or 0x7F, or
// longer than a file name may be.
bool IsSafeSymbolFileName(std::string_view symbol);

// Writes data to filesDir/fileName: written beside its target and renamed over it, so the expert
// advisor never sees half a record or an old record's tail; where the directory refuses the rename,
// the file is truncated and rewritten in place instead (never through a symbolic link). Returns
// the failure as "Cannot create file <path>: ..." and the like, or the empty text. fileName must
// be a safe file name. On success *written, when given, is the identity of the file written.
std::string WriteSignalFile(const std::string& filesDir, const std::string& fileName,
                            std::string_view data, FileIdentity* written = nullptr);

// A signal file as written: its full path and what it was the moment it was.
struct WrittenFile {
    std::string path;
    FileIdentity identity;
};

struct ExportReport {
    // Short symbols that were not written because they are not safe file names, in record order.
    // They are raw network bytes: escape them before showing or logging them.
    std::vector<std::string> skippedSymbols;
    // The files written, in record order: what may be removed again later.
    std::vector<WrittenFile> written;
};

// After this, <files folder>/<short symbol> holds exactly the raw text of the symbol's last record
// in the list (experts/files for the old layout), each file written by WriteSignalFile. Every
// record is tried, so one bad file does not hold back the others; afterwards the first failure is
// thrown as Error ("Cannot create file <path>: ..." or "Cannot open file <path>: ..."). Does
// nothing when terminalDir is empty. For several terminals and broker names: ExportToTerminals.
ExportReport ExportSignalFiles(const std::string& terminalDir, const SignalList& records);

// Removes <files folder>/<item> for each item; failures and unsafe items are ignored.
// Does nothing when terminalDir is empty.
void DeleteSignalFiles(const std::string& terminalDir, const std::vector<std::string>& symbolItems);

// How to start the terminal's program (terminal.exe, or terminal64.exe for MetaTrader 5) in its
// install folder, as TerminalLaunchOf does on this system: on Linux a terminal inside a Wine
// prefix runs through wine (winePath, or "wine" from the PATH) with WINEPREFIX set to that prefix
// and a native folder runs through wine when winePath is given, otherwise through the desktop's
// opener; on Windows the program runs by itself.
TerminalLaunch TerminalCommand(const std::string& terminalDir,
                               const std::optional<QString>& winePath);

// The wine found on the PATH, if any (never on Windows, where none is needed).
std::optional<QString> FindWine();

// Starts the terminal detached; like a shell "open", nothing is reported when it fails.
void StartTerminal(const std::string& terminalDir);

}  // namespace orvanel
