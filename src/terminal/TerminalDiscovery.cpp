/*
 * Searches Wine prefixes, install roots, data roots and folders the user named for MetaTrader
 * terminals, and lists each usable one once. Folder walks are bounded in depth and entries, and
 * what they find goes through DetectLayout into one collector that drops duplicates by resolved
 * files folder. Places are scanned in a fixed order, so the first path that reaches a terminal
 * gives its row. A QObject wrapper runs the blocking scan on the global thread pool and hands the
 * result back through a future watcher; replacing the watcher is what drops an older scan.
 */
#include "terminal/TerminalDiscovery.h"

#include <sys/stat.h>

#include <QFile>
#include <QPromise>
#include <QString>
#include <QThreadPool>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "platform/TerminalPlaces.h"

namespace orvanel {

namespace fs = std::filesystem;

namespace {

bool IsDirectory(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Compares decoded text without regard to case, since a Windows program may be stored as
// "Terminal.exe" on a case-sensitive file system.
bool NameIs(const std::string& name, const char* wanted) {
    return QFile::decodeName(QByteArray::fromStdString(name))
               .compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0;
}

bool NameStartsWith(const std::string& name, const char* wanted) {
    return QFile::decodeName(QByteArray::fromStdString(name))
        .startsWith(QLatin1String(wanted), Qt::CaseInsensitive);
}

std::string LastComponent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Resolves every link. A path that does not exist or cannot be resolved gives the empty text,
// which callers must test for.
std::string Resolved(const std::string& path) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    return ec ? std::string() : real.generic_string();
}

// Both paths must already be resolved, as this compares text only. The separator check keeps
// siblings out: with root "/w/pre", "/w/prefix/a" shares the first six characters but has "f"
// where "/" is needed.
bool Within(const std::string& path, const std::string& root) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

// One place's scan: the folders already entered (by their resolved path, so a loop of links ends)
// and the entries left to look at.
class Walker {
public:
    // root must be a resolved path, because Enter compares it with resolved folders.
    Walker(std::string root, const DiscoveryBounds& bounds)
        : root_(std::move(root)), bounds_(bounds) {}

    // Folders at or below start (up to the depth bound) that hold a terminal program. Terminals
    // are not nested, so a folder with a program is not looked into further.
    std::vector<std::string> FindInstallFolders(const std::string& start) {
        std::vector<std::string> found;
        std::deque<std::pair<std::string, int>> queue;
        if (Enter(start)) {
            queue.emplace_back(start, 0);
        }
        // Breadth first, so shallow folders are looked at before deep ones when the entry budget
        // runs out.
        while (!queue.empty() && !truncated_) {
            const auto [dir, depth] = queue.front();
            queue.pop_front();
            bool hasProgram = false;
            std::vector<std::string> subdirs;
            std::error_code ec;
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
                // The budget counts every entry, files included. With maxEntries 50000 the 50001st
                // entry ends the scan, while a place with exactly 50000 is complete.
                if (++entries_ > bounds_.maxEntries) {
                    truncated_ = true;
                    break;
                }
                const std::string name = it->path().filename().generic_string();
                const std::string path = it->path().generic_string();
                std::error_code statError;
                // This follows links, so a linked folder is collected too; Enter decides later
                // whether its target is inside the place.
                if (it->is_directory(statError)) {
                    subdirs.push_back(path);
                } else if ((NameIs(name, "terminal.exe") || NameIs(name, "terminal64.exe")) &&
                           it->is_regular_file(statError)) {
                    hasProgram = true;
                }
            }
            // Tested even after the budget ran out, so a program seen just before the cut still
            // counts.
            if (hasProgram) {
                found.push_back(dir);
                continue;
            }
            // start has depth 0. With maxDepth 5, folders at depth 5 are still searched for a
            // program, but their subfolders are not queued.
            if (depth >= bounds_.maxDepth) {
                continue;
            }
            // Directory order is unspecified; sorting makes the order of results repeatable, and
            // also which of two links to one folder is entered.
            std::sort(subdirs.begin(), subdirs.end());
            for (const std::string& sub : subdirs) {
                if (Enter(sub)) {
                    queue.emplace_back(sub, depth + 1);
                }
            }
        }
        return found;
    }

    bool truncated() const { return truncated_; }

private:
    // Whether dir may be looked into: it resolves inside the place and was not entered before.
    bool Enter(const std::string& dir) {
        const std::string real = Resolved(dir);
        // The insertion comes last, so only folders that resolve inside the root are recorded; it
        // fails for one already entered.
        return !real.empty() && Within(real, root_) && visited_.insert(real).second;
    }

    std::string root_;
    DiscoveryBounds bounds_;
    std::set<std::string> visited_;
    // Counts across all calls of FindInstallFolders on this walker, so the budget is for the whole
    // place.
    int entries_ = 0;
    // Never reset: once set, later calls on this walker return nothing.
    bool truncated_ = false;
};

// Gathers the rows of all places. One instance must serve the whole scan, or a terminal reachable
// from two places would be listed twice.
class Collector {
public:
    void CutShort(const std::string& place) {
        result.truncated = true;
        result.incompletePlaces.push_back(place);
    }

    void Add(const TerminalLayout& layout, std::string name, std::string prefix,
             std::string directory) {
        // An unrecognised layout is rejected before its key is recorded. For a repeated key the
        // earlier row stays as it is.
        if (!layout.recognised || !seen_.insert(Key(layout)).second) {
            return;
        }
        FoundTerminal row;
        row.name = std::move(name);
        row.kind = layout.kind;
        row.dataFolder = layout.dataFolder;
        row.prefix = std::move(prefix);
        row.filesDir = layout.filesDir;
        row.directory = std::move(directory);
        result.terminals.push_back(std::move(row));
    }

    bool Seen(const TerminalLayout& layout) const { return seen_.count(Key(layout)) != 0; }

    DiscoveryResult result;

private:
    // A terminal is its files folder, however the path to it was spelt.
    static std::string Key(const TerminalLayout& layout) {
        // A files folder that cannot be resolved is known by its spelling instead, so such layouts
        // do not all share the empty key.
        const std::string real = Resolved(layout.filesDir);
        return real.empty() ? layout.filesDir : real;
    }

    std::set<std::string> seen_;
};

// Walks the program folders first, then the users' data folders, so a terminal found both ways
// keeps its install folder as its directory.
void ScanPrefix(const std::string& prefix, const DiscoveryBounds& bounds, Collector& out) {
    const std::string root = Resolved(prefix);
    const std::string driveC = prefix + "/drive_c";
    if (root.empty() || !IsDirectory(driveC)) {
        return;
    }
    // One walker for all program folders, so they share the entry budget and the set of folders
    // entered.
    Walker walker(root, bounds);
    std::vector<std::string> programFolders;
    std::error_code ec;
    for (fs::directory_iterator it(driveC, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().generic_string();
        if (NameStartsWith(name, "Program Files")) {
            programFolders.push_back(it->path().generic_string());
        }
    }
    std::sort(programFolders.begin(), programFolders.end());
    for (const std::string& folder : programFolders) {
        for (const std::string& install : walker.FindInstallFolders(folder)) {
            const TerminalLayout layout = DetectLayout(install);
            out.Add(layout, LastComponent(install), prefix, install);
        }
    }
    // Reported before the data folder pass, which does not use the entry budget and may still find
    // terminals the walk missed.
    if (walker.truncated()) {
        out.CutShort(prefix);
    }
    // Data folders whose program lies elsewhere (C:\MT4, another drive) or was not reached.
    for (const DataFolder& data : FindDataFolders(prefix)) {
        const TerminalLayout layout = DetectLayout(data.dataDir);
        // DetectLayout leads an install folder to the data folder that names it, so both give the
        // same files folder and the second is skipped here.
        if (out.Seen(layout)) {
            continue;
        }
        const std::string name =
            data.installDir.empty() ? LastComponent(data.dataDir) : LastComponent(data.installDir);
        out.Add(layout, name, prefix, data.dataDir);
    }
}

// Tries the cheapest reading first: a Wine prefix, then a terminal folder itself, and only then a
// bounded walk below it.
void ScanNative(const std::string& dir, const DiscoveryBounds& bounds, Collector& out) {
    if (IsDirectory(dir + "/drive_c")) {
        ScanPrefix(dir, bounds, out);
        return;
    }
    const TerminalLayout layout = DetectLayout(dir);
    if (layout.recognised) {
        out.Add(layout, LastComponent(layout.installDir), layout.winePrefix, layout.directory);
        return;
    }
    const std::string root = Resolved(dir);
    if (root.empty()) {
        return;
    }
    Walker walker(root, bounds);
    for (const std::string& install : walker.FindInstallFolders(dir)) {
        const TerminalLayout found = DetectLayout(install);
        out.Add(found, LastComponent(install), found.winePrefix, install);
    }
    if (walker.truncated()) {
        out.CutShort(dir);
    }
}

// The candidates that exist, each once however it is spelt.
DiscoveryPlaces FromCandidates(const TerminalPlaceCandidates& candidates,
                               const std::vector<std::string>& nativeDirs) {
    DiscoveryPlaces places;
    // Shared by the three lists, so a folder kept as a prefix is not kept again as an install or
    // data root.
    std::set<std::string> seen;
    const auto keep = [&seen](const std::vector<std::string>& from, std::vector<std::string>& to) {
        for (const std::string& candidate : from) {
            const std::string real = Resolved(candidate);
            if (!real.empty() && IsDirectory(real) && seen.insert(real).second) {
                // The candidate is kept as spelt; the resolved path serves only for comparison.
                to.push_back(candidate);
            }
        }
    };
    keep(candidates.prefixes, places.prefixes);
    keep(candidates.installRoots, places.installRoots);
    keep(candidates.dataRoots, places.dataRoots);
    // Passed on without the existence and duplicate checks; repeated terminals are dropped later
    // by the collector.
    places.nativeDirs = nativeDirs;
    return places;
}

// The data folders of a root whose programs lie elsewhere or were not reached.
void ScanDataRoot(const std::string& root, Collector& out) {
    for (const DataFolder& data : FindDataFoldersIn(root)) {
        const TerminalLayout layout = DetectLayout(data.dataDir);
        if (out.Seen(layout)) {
            continue;
        }
        const std::string name =
            data.installDir.empty() ? LastComponent(data.dataDir) : LastComponent(data.installDir);
        out.Add(layout, name, layout.winePrefix, data.dataDir);
    }
}

}  // namespace

DiscoveryPlaces DefaultDiscoveryPlaces(const std::string& home, const std::string& winePrefixEnv,
                                       const std::vector<std::string>& nativeDirs) {
    return FromCandidates(DefaultTerminalPlaces([&](const char* name) {
                              if (std::string_view(name) == "HOME") {
                                  return home;
                              }
                              return std::string_view(name) == "WINEPREFIX" ? winePrefixEnv
                                                                            : std::string();
                          }),
                          nativeDirs);
}

DiscoveryPlaces DefaultDiscoveryPlaces(const std::vector<std::string>& nativeDirs) {
    return FromCandidates(DefaultTerminalPlaces([](const char* name) {
                              // Encoded back to the system's file name bytes, the form the path
                              // functions here expect. An unset variable gives the empty text.
                              return QFile::encodeName(qEnvironmentVariable(name)).toStdString();
                          }),
                          nativeDirs);
}

DiscoveryResult DiscoverTerminals(const DiscoveryPlaces& places, const DiscoveryBounds& bounds) {
    Collector out;
    for (const std::string& prefix : places.prefixes) {
        ScanPrefix(prefix, bounds, out);
    }
    for (const std::string& root : places.installRoots) {
        ScanNative(root, bounds, out);
    }
    for (const std::string& root : places.dataRoots) {
        ScanDataRoot(root, out);
    }
    for (const std::string& dir : places.nativeDirs) {
        ScanNative(dir, bounds, out);
    }
    // A member of a local is not moved implicitly on return, so without std::move the rows would
    // be copied.
    return std::move(out.result);
}

TerminalDiscovery::TerminalDiscovery(QObject* parent) : QObject(parent) {}

// A scan still on the pool may outlive this object: its task holds its own copies and the shared
// promise, and never touches this.
TerminalDiscovery::~TerminalDiscovery() = default;

void TerminalDiscovery::Start(const DiscoveryPlaces& places, const DiscoveryBounds& bounds) {
    if (watcher_ != nullptr) {
        // The old scan runs to its end on the pool; nobody listens to it any more.
        watcher_->disconnect(this);
        watcher_->deleteLater();
    }
    // QPromise cannot be copied; the shared pointer lets the task hold it and keeps it alive until
    // the scan ends.
    auto promise = std::make_shared<QPromise<DiscoveryResult>>();
    watcher_ = new QFutureWatcher<DiscoveryResult>(this);
    // The handler compares this copy with watcher_ to tell its own scan from a newer one.
    QFutureWatcher<DiscoveryResult>* watcher = watcher_;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        if (watcher != watcher_) {
            return;
        }
        last_ = watcher->future().result();
        // Cleared before the signal, so a slot sees IsRunning as false and may call Start at once.
        watcher_ = nullptr;
        watcher->deleteLater();
        emit Finished(last_);
    });
    // Set after connecting, so that the finished signal cannot be missed.
    watcher->setFuture(promise->future());
    promise->start();
    // places and bounds are captured by value, since the caller's objects may be gone when the
    // task runs.
    QThreadPool::globalInstance()->start([promise, places, bounds] {
        promise->addResult(DiscoverTerminals(places, bounds));
        promise->finish();
    });
}

bool TerminalDiscovery::IsRunning() const {
    return watcher_ != nullptr;
}

}  // namespace orvanel
