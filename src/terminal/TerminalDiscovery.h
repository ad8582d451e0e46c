#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <string>
#include <vector>

#include "terminal/TerminalLayout.h"

// Finding the MetaTrader terminals installed on this machine, so the user can pick one instead of
// hunting for a data folder with a folder dialog.
namespace orvanel {

struct FoundTerminal {
    std::string name;  // the install folder's name
    TerminalKind kind = TerminalKind::Mt4Legacy;
    bool dataFolder = false;
    std::string prefix;     // the Wine prefix, empty for a native folder
    std::string filesDir;   // where the signal files will go
    std::string directory;  // what to keep as the terminal directory when this one is chosen
};

struct DiscoveryBounds {
    // Folder levels looked into below each drive_c/Program Files* folder or native folder.
    int maxDepth = 5;
    // Directory entries looked at per place; a scan that reaches it ends with what it found.
    int maxEntries = 50000;
};

struct DiscoveryPlaces {
    std::vector<std::string> prefixes;    // folders expected to hold drive_c
    std::vector<std::string> nativeDirs;  // terminal folders named by the user
    // Folders programs are installed into natively, and those of native data folders (<root>/<id>).
    std::vector<std::string> installRoots = {};
    std::vector<std::string> dataRoots = {};
};

struct DiscoveryResult {
    std::vector<FoundTerminal> terminals;
    // Some place held more entries than maxEntries allowed to look at. Folders below maxDepth are
    // left out silently: terminals are installed near the top.
    bool truncated = false;
    // Those places, as given (a prefix or a folder named by the user), so the user can be told
    // where a missing terminal may still be.
    std::vector<std::string> incompletePlaces;
};

// The places where this system installs terminals (DefaultTerminalPlaces), read from an
// environment whose HOME is home, whose WINEPREFIX is winePrefixEnv and which has nothing else
// set, each once; nativeDirs as given. Places that do not exist are left out.
DiscoveryPlaces DefaultDiscoveryPlaces(const std::string& home, const std::string& winePrefixEnv,
                                       const std::vector<std::string>& nativeDirs);

// The same for this user, from the whole environment.
DiscoveryPlaces DefaultDiscoveryPlaces(const std::vector<std::string>& nativeDirs);

// Looks for terminal.exe/terminal64.exe below drive_c/Program Files* of each prefix and for the
// data folders of its users, below each install root, for the data folders of each data root,
// and at or below each native folder. Only usable terminals are listed
// (a terminal that never ran has no folder for files yet), each once. No link is followed out of
// the place it was found in, and no folder is looked at twice, so link loops end. Blocking: run it
// through TerminalDiscovery from a window.
DiscoveryResult DiscoverTerminals(const DiscoveryPlaces& places,
                                  const DiscoveryBounds& bounds = {});

// Runs DiscoverTerminals on a pool thread and reports the rows on the thread that owns this object.
class TerminalDiscovery : public QObject {
    Q_OBJECT
public:
    explicit TerminalDiscovery(QObject* parent = nullptr);
    ~TerminalDiscovery() override;

    // Starts a scan. A scan still running is dropped: only the newest one reports.
    void Start(const DiscoveryPlaces& places, const DiscoveryBounds& bounds = {});
    bool IsRunning() const;
    // The rows of the last finished scan; empty before the first one ends.
    const DiscoveryResult& LastResult() const { return last_; }

signals:
    void Finished(const orvanel::DiscoveryResult& result);

private:
    QFutureWatcher<DiscoveryResult>* watcher_ = nullptr;
    DiscoveryResult last_;
};

}  // namespace orvanel

Q_DECLARE_METATYPE(orvanel::DiscoveryResult)
