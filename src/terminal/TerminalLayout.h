#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

// Where a MetaTrader terminal keeps what the bridge needs. Three shapes are met in the wild:
//  - MetaTrader 4 before build 600: <install>/experts/ for expert advisors and
//    <install>/experts/files/ for the files they may read, <install>/terminal.exe;
//  - MetaTrader 4 from build 600 and MetaTrader 5 run portable, or a data folder chosen directly:
//    <dir>/MQL4/Experts and <dir>/MQL4/Files (MQL5/... and terminal64.exe for MetaTrader 5);
//  - the same installed under "Program Files" of a Wine prefix: the terminal keeps its MQL4/MQL5
//    folders in <prefix>/drive_c/users/<user>/AppData/Roaming/MetaQuotes/Terminal/<id>/ (older
//    prefixes: "Application Data" instead of "AppData/Roaming"), and that data folder's
//    origin.txt names the install folder as a Windows path; on Windows itself the same data folders
//    lie in %APPDATA%/MetaQuotes/Terminal/<id>/.
// All paths are in the system's character set, "/"-separated, without a trailing "/".
namespace orvanel {

enum class TerminalKind {
    Mt4Legacy,  // experts/ and experts/files/
    Mt4,        // MQL4/Experts and MQL4/Files
    Mt5,        // MQL5/Experts and MQL5/Files
};

struct TerminalLayout {
    TerminalKind kind = TerminalKind::Mt4Legacy;
    // False when nothing of a terminal was found: the legacy paths below the chosen directory are
    // assumed, so a missing folder shows up as the error it always was.
    bool recognised = false;
    // The files live in a data folder apart from the install folder (found through origin.txt,
    // or the data folder itself was chosen).
    bool dataFolder = false;
    std::string directory;   // as chosen, without a trailing "/"
    std::string installDir;  // holds the executable; may not exist for an orphaned data folder
    std::string dataDir;     // holds experts/, MQL4/ or MQL5/
    std::string expertsDir;  // where the expert advisor goes
    std::string filesDir;    // where the per-symbol files go
    std::string executable;  // the terminal's program, full path
    // The folder holding drive_c when the terminal lives in a Wine prefix, otherwise empty.
    std::string winePrefix;
    std::string expertFileName;  // "Orvanel.ex4" or "Orvanel.ex5"
};

// Works out the layout of a chosen directory. It never fails: see TerminalLayout::recognised.
TerminalLayout DetectLayout(const std::string& directory);

// "MT4 (legacy)", "MT4", "MT4 data folder", "MT5", "MT5 data folder".
std::string KindText(TerminalKind kind, bool dataFolder);

// The folder holding drive_c above path ("/home/me/.wine" for
// "/home/me/.wine/drive_c/Program Files/MT4"), or empty when path is in no Wine prefix.
std::string WinePrefixOf(const std::string& path);

// The text of an origin.txt: UTF-16 little-endian with or without a byte-order mark, UTF-8 with or
// without one, or else single-byte (Latin-1), as UTF-8 without surrounding blanks and line ends.
std::string DecodeOriginText(std::string_view bytes);

// Where a Windows path of a prefix lies on this machine: "C:\Program Files (x86)\MT4\" becomes
// "<prefix>/drive_c/Program Files (x86)/MT4"; other drive letters go through the prefix's
// dosdevices links. Empty when the path has no drive letter or the drive is unknown.
std::string PrefixPathOfWindowsPath(const std::string& prefix, std::string_view windowsPath);

// Whether two paths name the same folder as Windows sees it: without regard to case or to
// trailing separators.
bool SameWindowsFolder(std::string_view a, std::string_view b);

// The data folders of a prefix: every <prefix>/drive_c/users/<user>/{AppData/Roaming,Application
// Data}/MetaQuotes/Terminal/<id> with an origin.txt, in name order, with the install folder each
// names (as a path below the prefix, or empty when origin.txt cannot be read or mapped).
struct DataFolder {
    std::string dataDir;
    std::string installDir;
};
std::vector<DataFolder> FindDataFolders(const std::string& prefix);

// The data folders directly below terminals, a folder like %APPDATA%/MetaQuotes/Terminal of a
// terminal installed natively, the same way, with the install folder as the system names it.
std::vector<DataFolder> FindDataFoldersIn(const std::string& terminals);

// A path as the user reads it on this system: with "\\" between its parts on Windows.
QString DisplayPath(const std::string& path);

}  // namespace orvanel
