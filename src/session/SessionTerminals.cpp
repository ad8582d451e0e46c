// The terminals the records go to, and the signal files written into them.
#include "session/Session.h"

#include <algorithm>

#include "base/ControlEscape.h"
#include "feed/ErrorLogLine.h"

namespace orvanel {

namespace {

QString Text(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes);
}

TerminalTarget TargetOf(const TerminalEntry& entry) {
    return {entry.path, {entry.prefix, entry.suffix, entry.map}};
}

}  // namespace

TerminalTargets Session::Targets() const {
    TerminalTargets targets;
    for (const TerminalEntry& entry : settings_.terminals) {
        if (!entry.path.empty()) {
            targets.push_back(TargetOf(entry));
        }
    }
    return targets;
}

std::string Session::ExportTerminalFiles(const SignalList& records) {
    const TerminalTargets targets = Targets();
    const std::set<std::string> paths = SignalFilePaths(targets, records);
    std::vector<std::string> errors;
    std::vector<std::string> skipped;
    std::vector<WrittenFile> written;
    if (targets.size() == 1) {
        // With one terminal there is no doubt which one failed; its error reads as it always did.
        ExportReport report;
        if (std::string error = ExportToTerminal(targets.front(), records, report);
            !error.empty()) {
            errors.push_back(std::move(error));
        }
        skipped = std::move(report.skippedSymbols);
        written = std::move(report.written);
    } else if (targets.size() > 1) {
        TerminalExportResult result = ExportToTerminals(targets, records);
        errors = std::move(result.errors);
        skipped = std::move(result.skippedSymbols);
        written = std::move(result.written);
    }
    // Listed with what they are now, so that the next start removes them after a run killed
    // from here on, and nothing else. A symbol that left the reply must not leave its last
    // signal behind for the expert advisor.
    NoteFileListError(writtenFiles_.Record(written, paths));
    ReportSkippedSymbols(skipped);
    if (errors.empty()) {
        return {};
    }
    // One error-log line per failed terminal; the last ends the poll and writes its own.
    for (size_t i = 0; i + 1 < errors.size(); ++i) {
        LogError(errors[i], PayloadText());
    }
    return errors.back();
}

void Session::DeleteFilesOf(const TerminalEntry& entry) {
    if (!entry.path.empty()) {
        NoteFileListError(writtenFiles_.DeleteIn(SignalFilesFolder(entry.path)));
    }
}

void Session::DeleteLeftoverSignalFiles() {
    const LeftoverCleanup cleanup = writtenFiles_.DeleteLeftovers();
    if (!cleanup.kept.empty()) {
        LogError(cleanup.kept, std::string());
    }
    NoteFileListError(cleanup.error);
}

void Session::LeaveTerminalFolder(const std::string& oldPath) {
    if (oldPath.empty()) {
        return;
    }
    const std::string folder = SignalFilesFolder(oldPath);
    for (const TerminalEntry& entry : settings_.terminals) {
        if (!entry.path.empty() && SignalFilesFolder(entry.path) == folder) {
            return;
        }
    }
    NoteFileListError(writtenFiles_.DeleteIn(folder));
}

void Session::NoteFileListError(const std::string& error) {
    // Shown once until the list can be written again: it fails with the data folder, which
    // the other files' errors already report.
    if (error.empty()) {
        fileListFailing_ = false;
    } else if (!fileListFailing_) {
        fileListFailing_ = true;
        LogError(error, std::string());
    }
}

void Session::ReportSkippedSymbols(const std::vector<std::string>& symbols) {
    // A mirror sending new bad symbols at every poll is bounded by the reply's size; the memory
    // of those reported is bounded here, after which new ones are reported at each poll.
    constexpr std::size_t kMaxRemembered = 10000;
    std::vector<std::string> fresh;
    for (const std::string& symbol : symbols) {
        if (reportedSkips_.count(symbol) != 0 ||
            std::find(fresh.begin(), fresh.end(), symbol) != fresh.end()) {
            continue;
        }
        fresh.push_back(symbol);
        if (reportedSkips_.size() < kMaxRemembered) {
            reportedSkips_.insert(symbol);
        }
    }
    if (fresh.empty()) {
        return;
    }
    std::string names;
    for (const std::string& symbol : fresh) {
        names += (names.empty() ? "" : ", ") + EscapeControls(symbol);
    }
    // One line for what one poll found, however many symbols: a reply cannot fill the log.
    const std::string message =
        (fresh.size() == 1 ? "Symbol " + names + " is not a safe file name"
                           : "Symbols " + names + " are not safe file names") +
        "; not written to the terminal";
    LogError(message, std::string());
    emit statusMessage(Text(CapLogPart(message, 200)));
}

void Session::SetTerminalDirectory(std::string directory) {
    const std::string oldPath = settings_.terminals.front().path;
    settings_.terminals.front().path = std::move(directory);
    if (oldPath != settings_.terminals.front().path) {
        LeaveTerminalFolder(oldPath);
    }
    emit terminalsChanged();
}

void Session::SelectTerminal(int row) {
    row = std::clamp(row, 0, static_cast<int>(settings_.terminals.size()) - 1);
    if (row != selectedTerminal_) {
        selectedTerminal_ = row;
        emit terminalsChanged();
    }
}

InstallResult Session::ChooseTerminal(int row, const std::string& directory) {
    if (row < 0 || row >= static_cast<int>(settings_.terminals.size())) {
        return {};
    }
    TerminalEntry& entry = settings_.terminals[static_cast<size_t>(row)];
    const std::string oldPath = entry.path;
    InstallResult result = InstallExpertAdvisor(env_.appDir, directory);
    if (result.outcome != InstallOutcome::NotMt4Dir) {
        entry.path = directory;
    } else if (row == 0) {
        entry.path.clear();
    }
    if (entry.path != oldPath) {
        // The old folder is no longer fed: its expert advisor must not trade on the last records.
        LeaveTerminalFolder(oldPath);
    }
    emit terminalsChanged();
    return result;
}

InstallResult Session::AddTerminal(const std::string& directory) {
    if (TerminalDirectory().empty()) {
        selectedTerminal_ = 0;
        return ChooseTerminal(0, directory);
    }
    InstallResult result = InstallExpertAdvisor(env_.appDir, directory);
    if (result.outcome != InstallOutcome::NotMt4Dir) {
        settings_.terminals.push_back(TerminalEntry{directory, {}, {}, {}});
        selectedTerminal_ = static_cast<int>(settings_.terminals.size()) - 1;
        emit terminalsChanged();
    }
    return result;
}

void Session::RemoveTerminal(int row) {
    if (row < 0 || row >= static_cast<int>(settings_.terminals.size())) {
        return;
    }
    const std::string oldPath = settings_.terminals[static_cast<size_t>(row)].path;
    if (row == 0) {
        settings_.terminals.front() = TerminalEntry{};
    } else {
        settings_.terminals.erase(settings_.terminals.begin() + row);
    }
    // The expert advisor of a terminal that is no longer fed must not trade on the last records.
    LeaveTerminalFolder(oldPath);
    selectedTerminal_ =
        std::min(selectedTerminal_, static_cast<int>(settings_.terminals.size()) - 1);
    emit terminalsChanged();
}

std::string Session::SetTerminalRules(int row, const SymbolNameRules& rules) {
    if (row < 0 || row >= static_cast<int>(settings_.terminals.size())) {
        return "There is no terminal in row " + std::to_string(row);
    }
    if (std::string error = CheckSymbolNameRules(rules); !error.empty()) {
        return error;
    }
    TerminalEntry& entry = settings_.terminals[static_cast<size_t>(row)];
    if (entry.prefix == rules.prefix && entry.suffix == rules.suffix && entry.map == rules.map) {
        return {};
    }
    // Files under the old names would stay behind with the last records in them.
    DeleteFilesOf(entry);
    entry.prefix = rules.prefix;
    entry.suffix = rules.suffix;
    entry.map = rules.map;
    emit terminalsChanged();
    return {};
}

}  // namespace orvanel
