#include "terminal/WrittenSignalFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>

#include "FakeTerminals.h"

namespace orvanel {
namespace {

using testing::FakeTerminals;
using testing::ReadFile;
using testing::WriteFile;
namespace fs = std::filesystem;

std::string Record(const std::string& symbol) {
    return "Symbol=" + symbol + ",Price=1.4521,Time=2011.06.07 10:30,Signal=0.5)";
}

FileIdentity IdentityOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

// A line of the list as the client writes it.
std::string ListLine(const fs::path& path, const FileIdentity& id) {
    return std::to_string(id.device) + ' ' + std::to_string(id.inode) + ' ' +
           std::to_string(id.size) + ' ' + std::to_string(id.modified.tv_sec) + ' ' +
           std::to_string(id.modified.tv_nsec) + ' ' + path.string() + '\n';
}

void Append(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// A run of the client over real terminal folders in a temporary directory: it writes the
// records, lists them, and is killed (the list object dropped without its clean-up) or ends.
class WrittenSignalFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tree_.valid());
        fs::create_directories(tree_.root() / "data");
    }

    fs::path List() const { return tree_.root() / "data" / kWrittenSignalFilesName; }

    // Writes the records into every target and lists them as the session does.
    void Poll(WrittenSignalFiles& list, const TerminalTargets& targets,
              const std::vector<std::string>& symbols) {
        SignalList records;
        for (const std::string& symbol : symbols) {
            records.push_back(Record(symbol));
        }
        const TerminalExportResult result = ExportToTerminals(targets, records);
        ASSERT_TRUE(result.errors.empty()) << result.errors.front();
        ASSERT_EQ(list.Record(result.written, SignalFilePaths(targets, records)), "");
    }

    std::vector<std::string> Names(const fs::path& dir) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    FakeTerminals tree_;
};

// A list that names files anywhere: what a portable folder handed on, a data folder synced from
// another machine or someone else's hand put in it. Only the files this client wrote go, in
// a terminal no longer in the settings too; everything else stays and is reported once.
TEST_F(WrittenSignalFilesTest, TheNextStartRemovesWhatTheKilledRunWroteAndNothingElse) {
    const fs::path terminal = FakeTerminals::LegacyInstall(tree_.root(), "terminal");
    const fs::path files = terminal / "experts/files";
    // A terminal the user reached through a link of their own: its files are still the client's.
    const fs::path other = FakeTerminals::LegacyInstall(tree_.root(), "real-other");
    fs::create_directory_symlink(other, tree_.root() / "other");
    const fs::path elsewhere = tree_.root() / "elsewhere";
    WriteFile(elsewhere / "notes.txt", "the user's notes");
    WriteFile(elsewhere / "thesis.tex", "the user's thesis");
    WriteFile(elsewhere / "EURUSD", "another program's file");
    fs::create_directory_symlink(elsewhere, files / "shared");
    {
        WrittenSignalFiles killed(List().string());
        Poll(killed, {{terminal.string(), {}}, {(tree_.root() / "other").string(), {"", "m", ""}}},
             {"EURUSD", "GBPUSD", "USDJPY"});
        // Gone without its shutdown: the files and their list stay.
    }
    ASSERT_EQ(Names(files), (std::vector<std::string>{"EURUSD", "GBPUSD", "USDJPY", "shared"}));
    ASSERT_EQ(Names(other / "experts/files"),
              (std::vector<std::string>{"EURUSDm", "GBPUSDm", "USDJPYm"}));
    // USDJPY was replaced after the client wrote it: same name, another file.
    fs::remove(files / "USDJPY");
    WriteFile(files / "USDJPY", "the user's own USDJPY");
    const struct {
        const char* what;
        std::string line;
    } planted[] = {
        {"an absolute path elsewhere", ListLine(elsewhere / "notes.txt",
                                                [&] {
                                                    // Its identity as another machine would have
                                                    // recorded it.
                                                    FileIdentity id =
                                                        IdentityOf(elsewhere / "notes.txt");
                                                    id.inode += 1;
                                                    return id;
                                                }())},
        {"a ../ path, with the file's own identity",
         ListLine(files.string() + "/../../../elsewhere/thesis.tex",
                  IdentityOf(elsewhere / "thesis.tex"))},
        {"a file reached through a linked folder, with its own identity",
         ListLine(files / "shared/EURUSD", IdentityOf(elsewhere / "EURUSD"))},
        {"an unreadable line", "12 not a number /etc/hostname\n"},
    };
    for (const auto& line : planted) {
        Append(List(), line.line);
    }

    // The next start, with no terminal in its settings.
    WrittenSignalFiles next(List().string());
    const LeftoverCleanup cleanup = next.DeleteLeftovers();
    EXPECT_EQ(cleanup.error, "");
    EXPECT_EQ(Names(files), (std::vector<std::string>{"USDJPY", "shared"}));
    EXPECT_EQ(ReadFile(files / "USDJPY"), "the user's own USDJPY");
    EXPECT_TRUE(fs::is_empty(other / "experts/files"));
    EXPECT_EQ(ReadFile(elsewhere / "notes.txt"), "the user's notes");
    EXPECT_EQ(ReadFile(elsewhere / "thesis.tex"), "the user's thesis");
    EXPECT_EQ(ReadFile(elsewhere / "EURUSD"), "another program's file");
    EXPECT_TRUE(fs::is_symlink(files / "shared"));
    // One message names what was left, each once.
    for (const std::string& named :
         {(elsewhere / "notes.txt").string(), files.string() + "/../../../elsewhere/thesis.tex",
          (files / "shared/EURUSD").string(), (files / "USDJPY").string(),
          std::string("12 not a number /etc/hostname")}) {
        EXPECT_NE(cleanup.kept.find(named), std::string::npos) << named << "\n" << cleanup.kept;
    }
    EXPECT_FALSE(fs::exists(List()));
    // Reported once: the next start has nothing left to say.
    EXPECT_EQ(WrittenSignalFiles(List().string()).DeleteLeftovers().kept, "");
}

// A list of an older client names paths without identities: nothing tells what it wrote, so
// nothing it names is removed, and that is said once.
TEST_F(WrittenSignalFilesTest, AnOlderListWithoutIdentitiesRemovesNothing) {
    const fs::path terminal = FakeTerminals::LegacyInstall(tree_.root(), "terminal");
    WriteFile(terminal / "experts/files/EURUSD", Record("EURUSD"));
    WriteFile(tree_.root() / "elsewhere/notes.txt", "the user's notes");
    WriteFile(List(), (terminal / "experts/files/EURUSD").string() + "\n" +
                          (tree_.root() / "elsewhere/notes.txt").string() + "\n");

    const LeftoverCleanup cleanup = WrittenSignalFiles(List().string()).DeleteLeftovers();
    EXPECT_EQ(ReadFile(terminal / "experts/files/EURUSD"), Record("EURUSD"));
    EXPECT_EQ(ReadFile(tree_.root() / "elsewhere/notes.txt"), "the user's notes");
    EXPECT_NE(cleanup.kept.find("older client"), std::string::npos) << cleanup.kept;
    EXPECT_NE(cleanup.kept.find((terminal / "experts/files/EURUSD").string()), std::string::npos)
        << cleanup.kept;
    EXPECT_FALSE(fs::exists(List()));
    EXPECT_EQ(WrittenSignalFiles(List().string()).DeleteLeftovers().kept, "");
}

// What stands at a listed name in place of the file written, a folder or a link (to that very
// file, moved away), is left as it is with what it points at, during a run and at the next start.
TEST_F(WrittenSignalFilesTest, OnlyRegularFilesGoNeverAFolderOrALinksTarget) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "next start" : "shutdown");
        const fs::path terminal =
            FakeTerminals::LegacyInstall(tree_.root(), killed ? "killed" : "ended");
        const fs::path files = terminal / "experts/files";
        const fs::path moved = tree_.root() / (killed ? "moved-killed" : "moved-ended");
        fs::create_directories(moved);
        auto list = std::make_unique<WrittenSignalFiles>(List().string());
        Poll(*list, {{terminal.string(), {}}}, {"EURUSD", "GBPUSD", "USDJPY"});
        fs::rename(files / "EURUSD", moved / "EURUSD");
        fs::create_directory(files / "EURUSD");
        WriteFile(files / "EURUSD/kept", "inside");
        fs::rename(files / "GBPUSD", moved / "GBPUSD");
        fs::create_symlink(moved / "GBPUSD", files / "GBPUSD");

        if (killed) {
            list = std::make_unique<WrittenSignalFiles>(List().string());
            EXPECT_NE(list->DeleteLeftovers().kept, "");
        } else {
            EXPECT_EQ(list->DeleteAll(), "");
        }
        EXPECT_EQ(Names(files), (std::vector<std::string>{"EURUSD", "GBPUSD"}));
        EXPECT_EQ(ReadFile(files / "EURUSD/kept"), "inside");
        EXPECT_TRUE(fs::is_symlink(files / "GBPUSD"));
        EXPECT_EQ(ReadFile(moved / "GBPUSD"), Record("GBPUSD"));
        EXPECT_EQ(ReadFile(moved / "EURUSD"), Record("EURUSD"));
        EXPECT_FALSE(fs::exists(List()));
    }
}

// The check itself, for paths that name the right file in the wrong way.
TEST(RemoveIfStillWrittenTest, RefusesPathsThatAreNotPlainAndAbsolute) {
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / "EURUSD";
    WriteFile(file, "x");
    const FileIdentity id = IdentityOf(file);
    for (const std::string& path :
         {std::string("EURUSD"), fs::path(dir.path().toStdString()).string() + "/./EURUSD",
          fs::path(dir.path().toStdString()).string() + "//EURUSD", file.string() + "/"}) {
        EXPECT_FALSE(RemoveIfStillWritten(path, id)) << path;
    }
    EXPECT_FALSE(RemoveIfStillWritten(file.string(), FileIdentity{}));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(RemoveIfStillWritten(file.string(), id));
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace orvanel
