#pragma once

#include <QDateTime>
#include <string>

namespace orvanel {

// A file of the trader's (the ledger, the alarm log) that exists but could not be read at
// start-up. Writing the run's state over it would lose what it holds, so nothing is written to
// its name until the original has been renamed aside with the date: its bytes survive whatever
// this run does, and the new file is made with the user's normal permissions rather than taking
// over the unreadable one's.
class UnreadableFile {
public:
    // Remembers path (in the system's character set); the name it moves to carries when's date.
    void Keep(const std::string& path, const QDateTime& when);
    bool Kept() const { return !path_.empty(); }
    // Where the original goes: "<path>.unreadable-yyyy-MM-dd_HH-mm-ss".
    const std::string& AsidePath() const { return aside_; }
    // Run before the file is written anew: moves the kept original aside, once. Throws Error
    // when it cannot be moved; the caller then writes nothing.
    void MoveAsideBeforeWrite();

private:
    std::string path_;
    std::string aside_;
};

}  // namespace orvanel
