/*
 * Checks what the bridge to a MetaTrader 4 directory does on disk: copying the expert advisor in,
 * writing one file per symbol, deleting such files, and starting the terminal. Most tests build a
 * small directory tree, take a snapshot of it, call one function and compare the whole tree again,
 * so a stray temporary file or a write in the wrong place fails the test as surely as wrong
 * content. Tests that depend on file permissions run the export in a child process and judge it by
 * exit code, error text and the tree it leaves.
 */
#include "terminal/TerminalBridge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/Error.h"

namespace orvanel {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Does not create parent directories; a test has to make them first, or nothing is written.
void WriteFile(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Every entry below root with what it holds, so a test can prove nothing else was touched.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        // Links are tested first because is_directory() follows them, and a link to a file would
        // otherwise be recorded with its target's content, just like a real copy.
        if (entry.is_symlink()) {
            tree[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            tree[name] = "directory";
        } else {
            tree[name] = ReadFile(entry.path());
        }
    }
    return tree;
}

// Has no opening bracket, so that tests can add what comes before it. Signal stands last and ends
// at the ")", which makes a leftover tail of a longer record visible.
std::string Record(const std::string& symbol, const std::string& signal) {
    return "Symbol=" + symbol + ",Price=1.4521,Time=2011.06.07 10:30,Signal=" + signal + ")";
}

// A temporary tree: app/ beside the executable, mt4/ the terminal, outside/ what must stay put.
class TerminalDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        // The path helpers below all build on root_, so it must be set before the first of them is
        // called.
        root_ = fs::path(temp_.path().toStdString());
        fs::create_directories(App());
        fs::create_directories(Files());
        fs::create_directories(Outside());
        WriteFile(Outside() / "target.txt", "outside content");
    }

    fs::path App() const { return root_ / "app"; }
    fs::path Mt4() const { return root_ / "mt4"; }
    fs::path Experts() const { return Mt4() / "experts"; }
    fs::path Files() const { return Experts() / "files"; }
    fs::path Outside() const { return root_ / "outside"; }
    std::string TerminalDir() const { return Mt4().string(); }

    QTemporaryDir temp_;
    fs::path root_;
};

using InstallTest = TerminalDirTest;

TEST_F(InstallTest, OutcomeFollowsTheDirectoryAndTheShippedFile) {
    struct Case {
        const char* name;
        bool hasExperts;
        bool shipsExpert;
        const char* previousExpert;  // nullptr: none installed before
        bool exeDirWithSlash;
        InstallOutcome expected;
    };
    const Case cases[] = {
        {"fresh", true, true, nullptr, true, InstallOutcome::Installed},
        {"replaces a longer one", true, true, "an older and much longer expert advisor", false,
         InstallOutcome::Installed},
        {"no experts directory", false, true, nullptr, true, InstallOutcome::NotMt4Dir},
        {"not shipped", true, false, nullptr, true, InstallOutcome::AcceptedWithoutExpert},
        {"not shipped, no experts directory", false, false, nullptr, false,
         InstallOutcome::NotMt4Dir},
    };
    // The length is given because the content holds a zero byte: 6 bytes up to \xff plus the 8 of
    // " payload" make 14. A copy that treated the file as text or as a C string would differ.
    const std::string expert = std::string("EX4\0\x01\xff payload", 14);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp has already made experts/files, and the previous case left its files, so each case
        // starts from directories built anew.
        fs::remove_all(Mt4());
        fs::remove_all(App());
        fs::create_directories(App());
        // The terminal directory itself exists in each case; what the NotMt4Dir cases lack is only
        // experts/ inside it.
        fs::create_directories(Mt4());
        if (c.hasExperts) {
            fs::create_directories(Experts());
        }
        if (c.shipsExpert) {
            WriteFile(App() / "Orvanel.ex4", expert);
        }
        if (c.previousExpert != nullptr) {
            WriteFile(Experts() / "Orvanel.ex4", c.previousExpert);
        }
        // The executable's directory must work with and without a trailing slash.
        const std::string exeDir = App().string() + (c.exeDirWithSlash ? "/" : "");

        const InstallResult result = InstallExpertAdvisor(exeDir, TerminalDir());

        EXPECT_EQ(result.outcome, c.expected) << result.detail;
        std::map<std::string, std::string> expectedTree;
        if (c.hasExperts) {
            expectedTree["experts"] = "directory";
        }
        if (c.expected == InstallOutcome::Installed) {
            expectedTree["experts/Orvanel.ex4"] = expert;
            EXPECT_TRUE(result.detail.empty());
        } else {
            EXPECT_FALSE(result.detail.empty());
        }
        // Comparing the full tree also shows that a refused install does not create experts/ and
        // that a replaced expert keeps nothing of the longer old one.
        EXPECT_EQ(Snapshot(Mt4()), expectedTree);
    }
}

TEST_F(InstallTest, EmptyTerminalDirectoryIsNotAnInstall) {
    WriteFile(App() / "Orvanel.ex4", "ex4");
    EXPECT_EQ(InstallExpertAdvisor(App().string() + "/", "").outcome, InstallOutcome::NotMt4Dir);
}

TEST_F(InstallTest, FailedCopyIsRefusedAndLeavesNoPartialFile) {
    WriteFile(App() / "Orvanel.ex4", "ex4");
    // Something that cannot be replaced by a file sits at the target name.
    fs::create_directories(Experts() / "Orvanel.ex4");
    const auto before = Snapshot(Mt4());

    const InstallResult result = InstallExpertAdvisor(App().string() + "/", TerminalDir());

    EXPECT_EQ(result.outcome, InstallOutcome::NotMt4Dir);
    // The detail must name the file, since the outcome alone is the same as for a directory
    // without experts/.
    EXPECT_NE(result.detail.find("Orvanel.ex4"), std::string::npos) << result.detail;
    EXPECT_EQ(Snapshot(Mt4()), before);
}

using ExportTest = TerminalDirTest;

// File names are the symbol cut to six characters, so EURUSDm goes to EURUSD. The content is not
// cut or trimmed: the opening bracket and even the line break before the second record are kept.
TEST_F(ExportTest, EachSymbolFileHoldsItsRawRecord) {
    const SignalList records = {
        "(" + Record("EURUSDm", "-0.375"),
        "\r\n(" + Record("GBPUSD", "0.5"),
        Record("JPY", "0"),
    };

    const ExportReport report = ExportSignalFiles(TerminalDir(), records);

    EXPECT_TRUE(report.skippedSymbols.empty());
    // No temporary file is left behind either.
    EXPECT_EQ(Snapshot(Files()), (std::map<std::string, std::string>{
                                     {"EURUSD", std::string(records[0])},
                                     {"GBPUSD", std::string(records[1])},
                                     {"JPY", std::string(records[2])},
                                 }));
}

TEST_F(ExportTest, ShorterRecordReplacesTheWholeFile) {
    ExportSignalFiles(TerminalDir(), {Record("EURUSD", "-0.125")});
    ExportSignalFiles(TerminalDir(), {Record("EURUSD", "0.5")});
    // Writing over the old bytes in place would have left "Signal=0.5)25)".
    EXPECT_EQ(ReadFile(Files() / "EURUSD"), Record("EURUSD", "0.5"));
}

// EURUSDx is shortened to EURUSD as well, so three records compete for one file and the third,
// with its own full symbol inside, is what remains.
TEST_F(ExportTest, LastRecordOfASymbolWins) {
    ExportSignalFiles(TerminalDir(), {Record("EURUSD", "-0.125"), Record("EURUSD", "0.5"),
                                      Record("EURUSDx", "1")});
    EXPECT_EQ(Snapshot(Files()),
              (std::map<std::string, std::string>{{"EURUSD", Record("EURUSDx", "1")}}));
}

TEST_F(ExportTest, MissingFilesDirectoryThrowsAndWritesNothing) {
    fs::remove_all(Files());
    const auto before = Snapshot(root_);
    try {
        ExportSignalFiles(TerminalDir(), {Record("EURUSD", "0.5"), Record("GBPUSD", "0.5")});
        // FAIL returns from the test, so it is reached only when the export did not throw.
        FAIL() << "no error";
    } catch (const Error& error) {
        // rfind with position 0 is a prefix test: it gives 0 only if the message starts with this
        // text. What follows the colon is left open. Both records fail here, and the message
        // starts with the first.
        EXPECT_EQ(std::string(error.what())
                      .rfind("Cannot create file " + (Files() / "EURUSD").string() + ": ", 0),
                  0u)
            << error.what();
    }
    EXPECT_EQ(Snapshot(root_), before);
}

// A directory at GBPUSD blocks that one file. USDJPY comes after it in the list and must still be
// written, so the error may be thrown only once the whole list has been worked through.
TEST_F(ExportTest, OneFailingFileDoesNotHoldBackTheOthers) {
    fs::create_directories(Files() / "GBPUSD");
    try {
        ExportSignalFiles(TerminalDir(), {Record("EURUSD", "0.5"), Record("GBPUSD", "0.5"),
                                          Record("USDJPY", "-1")});
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("GBPUSD"), std::string::npos) << error.what();
    }
    EXPECT_EQ(Snapshot(Files()), (std::map<std::string, std::string>{
                                     {"EURUSD", Record("EURUSD", "0.5")},
                                     {"GBPUSD", "directory"},
                                     {"USDJPY", Record("USDJPY", "-1")},
                                 }));
}

TEST_F(ExportTest, EmptyTerminalDirectoryWritesNothing) {
    EXPECT_TRUE(ExportSignalFiles("", {Record("EURUSD", "0.5")}).skippedSymbols.empty());
    DeleteSignalFiles("", {"EURUSD"});
    // Joining an empty directory with "/experts" would give a path at the file system root, so an
    // empty setting has to stop both calls before any path is built.
    EXPECT_FALSE(fs::exists("/experts"));
}

TEST_F(ExportTest, HostileSymbolsStayInsideTheFilesDirectory) {
    // Bait at the places an unchecked name would reach.
    WriteFile(Experts() / "x", "experts bait");
    // The symbol .hidden is cut to .hidde before it becomes a file name, so the bait carries the
    // short form.
    WriteFile(Files() / ".hidde", "hidden bait");
    const std::string longSymbol(300, 'L');
    const SignalList records = {
        Record("../x", "1"),     Record("..\\x", "1"), Record("a/b", "1"),
        Record(".hidden", "1"),  Record("a:b", "1"),   Record(std::string("A\x01Z"), "1"),
        Record("A\x7F", "1"),    Record("", "1"),      Record("CON", "1"),
        Record(longSymbol, "1"),
    };
    // Taken from the root and not just from experts/files, so that a name climbing out with ".."
    // is noticed wherever it lands.
    auto expected = Snapshot(root_);

    const ExportReport report = ExportSignalFiles(TerminalDir(), records);

    // Skipped symbols are reported in record order and in their short form, the empty one
    // included. They do not raise an error.
    EXPECT_EQ(report.skippedSymbols,
              (std::vector<std::string>{"../x", "..\\x", "a/b", ".hidde", "a:b",
                                        std::string("A\x01Z"), "A\x7F", ""}));
    // Plain names are written inside experts/files, a long one cut to the short symbol.
    expected["mt4/experts/files/CON"] = Record("CON", "1");
    expected["mt4/experts/files/LLLLLL"] = Record(longSymbol, "1");
    EXPECT_EQ(Snapshot(root_), expected);

    // Deleting the same names removes only what export wrote.
    DeleteSignalFiles(TerminalDir(), {"../x", "..\\x", "a/b", ".hidde", "a:b", "A\x01Z", "", "..",
                                      "../../outside/target.txt", longSymbol, "CON", "LLLLLL"});
    expected.erase("mt4/experts/files/CON");
    expected.erase("mt4/experts/files/LLLLLL");
    EXPECT_EQ(Snapshot(root_), expected);
}

TEST_F(ExportTest, SymlinkAtTheSymbolNameIsReplacedNotFollowed) {
    fs::create_symlink(Outside() / "target.txt", Files() / "EURUSD");

    ExportSignalFiles(TerminalDir(), {Record("EURUSD", "0.5")});

    EXPECT_EQ(ReadFile(Outside() / "target.txt"), "outside content");
    // ReadFile follows links, so the content check below could not tell a replaced link from a
    // followed one without this.
    EXPECT_FALSE(fs::is_symlink(Files() / "EURUSD"));
    EXPECT_EQ(ReadFile(Files() / "EURUSD"), Record("EURUSD", "0.5"));
}

// The rules these cases fix: 1 to 255 bytes, no leading dot, no slash, backslash or colon, and no
// control character, DEL included. Spaces and "#" are allowed. The last case needs its explicit
// length, or the string would end at the zero byte and pass as "A".
TEST(SafeSymbolFileNameTest, AcceptsOnlyPlainNames) {
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"EURUSD", true},
        {"XAU US", true},
        {"CON", true},
        {"#US30", true},
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
        {"", false},
        {".", false},
        {"..", false},
        {".EURUS", false},
        {"a/b", false},
        {"a\\b", false},
        {"C:x", false},
        {"A\tB", false},
        {"A\x1F", false},
        {"A\x7F", false},
        {std::string("A\0B", 3), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSafeSymbolFileName(c.name), c.safe) << '"' << c.name << '"';
    }
}

using DeleteTest = TerminalDirTest;

// MISSING has nothing to delete and ADIR is a directory; neither may stop the items around them.
// For LINKED the link goes while its target stays, which the snapshot of the whole root confirms.
TEST_F(DeleteTest, RemovesOnlyListedItemsAndIgnoresFailures) {
    for (const char* symbol : {"EURUSD", "GBPUSD", "USDJPY"}) {
        WriteFile(Files() / symbol, Record(symbol, "0.5"));
    }
    fs::create_symlink(Outside() / "target.txt", Files() / "LINKED");
    fs::create_directories(Files() / "ADIR");
    auto expected = Snapshot(root_);

    DeleteSignalFiles(TerminalDir(), {"EURUSD", "MISSING", "USDJPY", "LINKED", "ADIR"});

    expected.erase("mt4/experts/files/EURUSD");
    expected.erase("mt4/experts/files/USDJPY");
    expected.erase("mt4/experts/files/LINKED");
    EXPECT_EQ(Snapshot(root_), expected);
}

// The fallback for directories that refuse the rename only shows for a user without the power to
// override permissions, so the export runs in a child process that gives up root where it has it.
class RefusedRenameTest : public TerminalDirTest {
protected:
    void SetUp() override {
        TerminalDirTest::SetUp();
        // The fast style only forks, so the child works on the tree this test has prepared. The
        // threadsafe style would run the test again from its start in a new process, with another
        // temporary directory.
        GTEST_FLAG_SET(death_test_style, "fast");
        // The child may run as another user, who needs to get through each directory on the way;
        // QTemporaryDir creates its own for the owner alone. The mode of experts/files is left to
        // each test, as that is what they vary.
        for (const fs::path& dir : {root_, Mt4(), Experts(), Outside()}) {
            fs::permissions(dir, fs::perms(0755));
        }
        // Writable by everyone, so that a write through a link would succeed and show up, not be
        // stopped by the file's own mode.
        fs::permissions(Outside() / "target.txt", fs::perms(0666));
    }

    static bool IsRoot() { return ::geteuid() == 0; }

    // Runs the export as an unprivileged user and exits with 0, or prints the error and exits 1.
    [[noreturn]] static void ExportAsUser(const std::string& terminalDir,
                                          const SignalList& records) {
        // The group has to go first: once the user id is changed, the process no longer has the
        // right to change its group. Exit code 2 keeps a failure here apart from the export's own
        // 0 and 1.
        if (IsRoot() && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            std::fprintf(stderr, "cannot drop root\n");
            ::_exit(2);
        }
        try {
            ExportSignalFiles(terminalDir, records);
        } catch (const Error& error) {
            std::fprintf(stderr, "%s\n", error.what());
            ::_exit(1);
        }
        ::_exit(0);
    }
};

TEST_F(RefusedRenameTest, ReadOnlyDirectoryRewritesExistingFilesInPlace) {
    WriteFile(Files() / "EURUSD", Record("EURUSD", "-0.125"));
    fs::permissions(Files() / "EURUSD", fs::perms(0666));
    // Without write permission on the directory no entry can be created or renamed, but a file in
    // it with mode 0666 can still be opened and written. So EURUSD succeeds through the fallback,
    // while NEWSYM, which does not exist yet, gives the error and exit code 1.
    fs::permissions(Files(), fs::perms(0555));
    const SignalList records = {Record("EURUSD", "0.5"), Record("NEWSYM", "1")};

    EXPECT_EXIT(ExportAsUser(TerminalDir(), records), ::testing::ExitedWithCode(1),
                "Cannot create file .*/NEWSYM: ");

    // The new record is shorter than the old one, so this also shows that rewriting in place cuts
    // the file to its new length.
    EXPECT_EQ(Snapshot(Files()),
              (std::map<std::string, std::string>{{"EURUSD", Record("EURUSD", "0.5")}}));
}

TEST_F(RefusedRenameTest, FallbackNeverWritesThroughASymlink) {
    fs::create_symlink(Outside() / "target.txt", Files() / "EURUSD");
    // The refused rename leads to the fallback, which opens the existing name. There a link must
    // be an error, unlike in a writable directory, where the link is simply replaced.
    fs::permissions(Files(), fs::perms(0555));

    EXPECT_EXIT(ExportAsUser(TerminalDir(), {Record("EURUSD", "0.5")}),
                ::testing::ExitedWithCode(1), "Cannot open file .*/EURUSD: .*symbolic link");

    EXPECT_EQ(ReadFile(Outside() / "target.txt"), "outside content");
    EXPECT_TRUE(fs::is_symlink(Files() / "EURUSD"));
}

TEST_F(RefusedRenameTest, StickyDirectoryRewritesAnotherUsersFileInPlace) {
    // Only root can create the file as one user and run the export as another. Otherwise the child
    // would own the file, the sticky bit would not stop the rename, and the fallback would not be
    // reached.
    if (!IsRoot()) {
        // CI runs as root; there a skip would hide the only check of this fallback.
        if (std::getenv("CI") != nullptr) {
            FAIL() << "needs root to own a file another user then rewrites (CI is set)";
        }
        GTEST_SKIP() << "needs a file owned by another user";
    }
    // Anyone may create files here, but only a file's owner may replace it.
    WriteFile(Files() / "EURUSD", Record("EURUSD", "-0.125"));
    fs::permissions(Files() / "EURUSD", fs::perms(0666));
    // The leading 1 is the sticky bit: the child can create its own files here but cannot rename
    // one over a file of another user. The snapshot below therefore also shows that no temporary
    // file stays behind.
    fs::permissions(Files(), fs::perms(01777));

    EXPECT_EXIT(ExportAsUser(TerminalDir(), {Record("EURUSD", "0.5")}),
                ::testing::ExitedWithCode(0), "");

    EXPECT_EQ(Snapshot(Files()),
              (std::map<std::string, std::string>{{"EURUSD", Record("EURUSD", "0.5")}}));
}

// An empty wine value stands for no wine found and selects xdg-open. The path goes in as a single
// list element, so spaces, ";" and "$(x)" reach the program as they are, without quoting.
TEST(TerminalCommandTest, PathIsOneArgumentForWineOrTheOpener) {
    const struct {
        std::string dir;
        std::optional<QString> wine;
        QString program;
        QString path;
    } cases[] = {
        {"/opt/mt4", QString("/usr/bin/wine"), "/usr/bin/wine", "/opt/mt4/terminal.exe"},
        {"/opt/mt4", std::nullopt, "xdg-open", "/opt/mt4/terminal.exe"},
        {"/home/me/My MT4; rm -rf ~ $(x)", QString("/usr/bin/wine"), "/usr/bin/wine",
         "/home/me/My MT4; rm -rf ~ $(x)/terminal.exe"},
        {"/home/me/\xe4\xba\xa4\xe6\x98\x93", std::nullopt, "xdg-open",
         QString::fromUtf8("/home/me/\xe4\xba\xa4\xe6\x98\x93/terminal.exe")},
        {"", std::nullopt, "xdg-open", "/terminal.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        const TerminalLaunch launch = TerminalCommand(c.dir, c.wine);
        EXPECT_EQ(launch.program, c.program);
        EXPECT_EQ(launch.arguments, QStringList{c.path});
    }
}

TEST_F(TerminalDirTest, StartTerminalRunsWineFromThePath) {
    // A stand-in wine that records how it was called.
    const fs::path bin = root_ / "bin";
    fs::create_directories(bin);
    // Writes the working directory and then one argument per line, so a path split at its space
    // would show as two lines. The log gets its final name only when complete, so the wait below
    // cannot see half of it.
    WriteFile(bin / "wine",
              "#!/bin/sh\npwd > \"$0.tmp\"\nprintf '%s\\n' \"$@\" >> \"$0.tmp\"\n"
              "mv \"$0.tmp\" \"$0.log\"\n");
    fs::permissions(bin / "wine", fs::perms(0755));
    const fs::path terminal = root_ / "My MT4";
    fs::create_directories(terminal);
    const QByteArray oldPath = qgetenv("PATH");
    // Put in front of the old value, not in its place, because the script itself still needs to
    // find mv.
    qputenv("PATH", QByteArray::fromStdString(bin.string()) + ":" + oldPath);

    StartTerminal(terminal.string());

    qputenv("PATH", oldPath);
    // The log may appear only after StartTerminal has returned, so the test polls for it. If the
    // ten seconds run out, the missing log reads as empty and the comparison fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(bin / "wine.log") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ReadFile(bin / "wine.log"),
              terminal.string() + "\n" + (terminal / "terminal.exe").string() + "\n");
}

}  // namespace
}  // namespace orvanel
