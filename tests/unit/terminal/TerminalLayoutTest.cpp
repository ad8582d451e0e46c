/*
 * Checks how a chosen folder is turned into the paths used for signal files, the expert, the
 * executable and the Wine prefix. The fixture tests build fake terminals under a private root,
 * hand one folder to the code and compare the paths that come back or the files that appear.
 * Origin text decoding and Windows path mapping are tested by themselves, because together they
 * tie a data folder to its install folder. Installing, exporting, deleting and launching are then
 * run on such trees, with a recording script in place of wine where a process is started.
 */
#include "terminal/TerminalLayout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FakeTerminals.h"
#include "base/Error.h"
#include "terminal/TerminalBridge.h"

namespace orvanel {
namespace {

using testing::FakeTerminals;
using testing::ReadFile;
using testing::Utf16Le;
using testing::WriteFile;
namespace fs = std::filesystem;

// Googletest builds a new fixture object for each test, so every test works on its own tree_ and
// does not depend on what another one left behind.
class LayoutTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on to
    // create folders under an unusable root.
    void SetUp() override { ASSERT_TRUE(tree_.valid()); }
    FakeTerminals tree_;
};

// The whole tree is built before the first detection. The .mt4 prefix then holds three installs
// and two data folders, so an install has to be paired with its data folder by the origin text and
// not by being the only candidate.
TEST_F(LayoutTest, EachKindOfTerminalFindsItsFolders) {
    const fs::path root = tree_.root();
    const fs::path legacy = FakeTerminals::LegacyInstall(root, "native/MT4 old");

    const fs::path mt4Prefix = tree_.Prefix(".mt4");
    // Its MQL4 folder sits beside terminal.exe and no data folder names it, so its files are
    // expected in place even though other terminals of the same prefix keep theirs elsewhere.
    const fs::path portable =
        FakeTerminals::Install(mt4Prefix, "drive_c/Program Files/MT4 Portable");
    FakeTerminals::Mql(portable, "MQL4");
    // Installed under Program Files: the data folder names it with other case and a trailing "\".
    const fs::path roamingInstall =
        FakeTerminals::Install(mt4Prefix, "drive_c/Program Files (x86)/MetaTrader 4");
    const fs::path roamingData =
        FakeTerminals::DataFolder(mt4Prefix, "8B052D0699A0083067EBF3A36123603B",
                                  Utf16Le("c:\\program files (x86)\\METATRADER 4\\\r\n"));
    // Another data folder of the same prefix, for a terminal that no longer exists.
    FakeTerminals::DataFolder(mt4Prefix, "0000", Utf16Le("C:\\Program Files\\Gone"));

    // An older prefix: "Application Data" and a single-byte origin.txt.
    const fs::path oldPrefix = tree_.Prefix("old");
    const fs::path oldInstall =
        FakeTerminals::Install(oldPrefix, "drive_c/Program Files/FXPro MT4");
    const fs::path oldData = FakeTerminals::DataFolder(
        oldPrefix, "AB12", "C:\\Program Files\\FXPro MT4", "MQL4", "Application Data");

    const fs::path mt5Prefix = tree_.Prefix(".mt5");
    const fs::path mt5Install =
        FakeTerminals::Install(mt5Prefix, "drive_c/Program Files/MetaTrader 5", "terminal64.exe");
    const fs::path mt5Data =
        FakeTerminals::DataFolder(mt5Prefix, "D0E8209F77C8CF37AD8BF550E51FF075",
                                  Utf16Le("C:\\Program Files\\MetaTrader 5"), "MQL5");

    // A folder holding both MQL4 and MQL5: MetaTrader 5 only beside terminal64.exe.
    const fs::path bothMt4 = FakeTerminals::Install(root, "native/both beside terminal.exe");
    FakeTerminals::Mql(bothMt4, "MQL4");
    FakeTerminals::Mql(bothMt4, "MQL5");
    const fs::path bothMt5 =
        FakeTerminals::Install(root, "native/both beside terminal64.exe", "terminal64.exe");
    FakeTerminals::Mql(bothMt5, "MQL4");
    FakeTerminals::Mql(bothMt5, "MQL5");

    // There is an executable here but no MQL4 folder, and neither origin text in this prefix names
    // the folder. It must come back unrecognised, though its prefix is still reported.
    const fs::path neverRun =
        FakeTerminals::Install(mt4Prefix, "drive_c/Program Files/Never Started");
    const fs::path empty = root / "empty";
    fs::create_directories(empty);

    // One row per chosen folder. The two unrecognised rows still expect filled paths, in the
    // legacy form below the chosen folder, so a caller has to look at recognised and not at
    // whether the paths are empty.
    const struct Case {
        const char* name;
        // Kept as text because the legacy row adds a trailing "/", which must not show up in the
        // expected paths.
        std::string chosen;
        bool recognised;
        TerminalKind kind;
        // True when the files live apart from the executable. It is the same whether the install
        // or the data folder was chosen, as both ways in describe one terminal.
        bool dataFolder;
        fs::path files;
        fs::path experts;
        // Stays in the install folder even when the data folder was chosen: choosing roamingData
        // must lead back through its origin text to roamingInstall / "terminal.exe".
        fs::path executable;
        // Empty for the folders under native and for the empty one, which lie in no Wine prefix.
        fs::path prefix;
    } cases[] = {
        {"legacy", legacy.string() + "/", true, TerminalKind::Mt4Legacy, false,
         legacy / "experts/files", legacy / "experts", legacy / "terminal.exe", ""},
        {"MQL4 install", portable.string(), true, TerminalKind::Mt4, false, portable / "MQL4/Files",
         portable / "MQL4/Experts", portable / "terminal.exe", mt4Prefix},
        {"install with a roaming data folder", roamingInstall.string(), true, TerminalKind::Mt4,
         true, roamingData / "MQL4/Files", roamingData / "MQL4/Experts",
         roamingInstall / "terminal.exe", mt4Prefix},
        {"roaming data folder chosen", roamingData.string(), true, TerminalKind::Mt4, true,
         roamingData / "MQL4/Files", roamingData / "MQL4/Experts", roamingInstall / "terminal.exe",
         mt4Prefix},
        {"Application Data, single-byte origin", oldInstall.string(), true, TerminalKind::Mt4, true,
         oldData / "MQL4/Files", oldData / "MQL4/Experts", oldInstall / "terminal.exe", oldPrefix},
        {"MT5 install", mt5Install.string(), true, TerminalKind::Mt5, true, mt5Data / "MQL5/Files",
         mt5Data / "MQL5/Experts", mt5Install / "terminal64.exe", mt5Prefix},
        {"MT5 data folder chosen", mt5Data.string(), true, TerminalKind::Mt5, true,
         mt5Data / "MQL5/Files", mt5Data / "MQL5/Experts", mt5Install / "terminal64.exe",
         mt5Prefix},
        {"MQL4 and MQL5 beside terminal.exe", bothMt4.string(), true, TerminalKind::Mt4, false,
         bothMt4 / "MQL4/Files", bothMt4 / "MQL4/Experts", bothMt4 / "terminal.exe", ""},
        {"MQL4 and MQL5 beside terminal64.exe", bothMt5.string(), true, TerminalKind::Mt5, false,
         bothMt5 / "MQL5/Files", bothMt5 / "MQL5/Experts", bothMt5 / "terminal64.exe", ""},
        {"never started", neverRun.string(), false, TerminalKind::Mt4Legacy, false,
         neverRun / "experts/files", neverRun / "experts", neverRun / "terminal.exe", mt4Prefix},
        {"nothing there", empty.string(), false, TerminalKind::Mt4Legacy, false,
         empty / "experts/files", empty / "experts", empty / "terminal.exe", ""},
    };
    for (const Case& c : cases) {
        // The checks below are shared by all rows, so a failure needs the row's name to be
        // traceable.
        SCOPED_TRACE(c.name);
        const TerminalLayout layout = DetectLayout(c.chosen);
        EXPECT_EQ(layout.recognised, c.recognised);
        EXPECT_EQ(layout.kind, c.kind);
        EXPECT_EQ(layout.dataFolder, c.dataFolder);
        EXPECT_EQ(layout.filesDir, c.files.string());
        EXPECT_EQ(layout.expertsDir, c.experts.string());
        EXPECT_EQ(layout.executable, c.executable.string());
        EXPECT_EQ(layout.winePrefix, c.prefix.string());
        // Follows from the kind alone, so the unrecognised rows, which carry Mt4Legacy, expect the
        // ex4 name too.
        EXPECT_EQ(layout.expertFileName,
                  c.kind == TerminalKind::Mt5 ? "Orvanel.ex5" : "Orvanel.ex4");
    }
}

// Whatever the encoding, the result is UTF-8 holding only the first line, without byte order mark,
// surrounding blanks or line end.
TEST(OriginTextTest, DecodesTheEncodingsTerminalsWrite) {
    const std::string path = "C:\\Program Files (x86)\\MetaTrader 4";
    const struct {
        const char* name;
        // A std::string because UTF-16 text contains zero bytes. The "UTF-16 letter" row passes
        // its length for the same reason: 2 bytes of mark and 4 characters of 2 bytes make 10,
        // while a plain literal would end at the first zero. Its literal is split after \xFE since
        // the C that follows is a hex digit and would be read as part of the escape.
        std::string bytes;
        // The byte F6 alone is not valid UTF-8, so it is taken as Latin-1 and becomes C3 B6. The
        // pair C3 B6 is valid already and must pass unchanged, not be converted a second time.
        std::string expected;
    } cases[] = {
        {"UTF-16 with mark", Utf16Le(path), path},
        {"UTF-16 without mark", Utf16Le(path + "\r\n", false), path},
        {"single-byte", path + "\r\n", path},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + path, path},
        {"Latin-1 letter", "C:\\Programme\\B\xF6rse", "C:\\Programme\\B\xC3\xB6rse"},
        {"UTF-8 letter", "C:\\Programme\\B\xC3\xB6rse", "C:\\Programme\\B\xC3\xB6rse"},
        {"UTF-16 letter",
         std::string("\xFF\xFE"
                     "C\0:\0\\\0\xF6\0",
                     10),
         "C:\\\xC3\xB6"},
        {"blanks and a second line", "  " + path + " \nD:\\other", path},
        {"empty", "", ""},
        {"only a mark", "\xFF\xFE", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeOriginText(c.bytes), c.expected) << c.name;
    }
}

TEST_F(LayoutTest, WindowsPathsMapIntoThePrefix) {
    const fs::path prefix = tree_.Prefix("p");
    // Lies outside the prefix, so the D: row can only succeed by way of the dosdevices link.
    const fs::path dDrive = tree_.root() / "elsewhere";
    fs::create_directories(dDrive);
    fs::create_directories(prefix / "dosdevices");
    // The link is named in lower case while the path under test says "D:", so the drive letter has
    // to be matched regardless of case.
    fs::create_directory_symlink(dDrive, prefix / "dosdevices/d:");
    const std::string p = prefix.string();
    const struct {
        // In the row with dots, the two leading ".." stop at the drive's root, "." is dropped and
        // the last ".." cancels x, which leaves drive_c/MT4. Without that stop the path would
        // climb out of the drive.
        std::string windows;
        // Empty means there is no such place in the prefix: a drive without a link, a network
        // share, or a name without a drive.
        std::string expected;
    } cases[] = {
        {"C:\\Program Files (x86)\\MetaTrader 4\\",
         p + "/drive_c/Program Files (x86)/MetaTrader 4"},
        {"c:\\MT4", p + "/drive_c/MT4"},
        {"C:\\", p + "/drive_c"},
        {"C:\\..\\..\\MT4\\.\\x\\..", p + "/drive_c/MT4"},
        {"D:\\Trading\\MT4", dDrive.string() + "/Trading/MT4"},
        {"E:\\unknown drive", ""},
        {"\\\\server\\share", ""},
        {"MetaTrader 4", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrefixPathOfWindowsPath(p, c.windows), c.expected) << c.windows;
    }
    // Neither case nor a trailing slash makes a difference, and that holds for the drive_c part as
    // well.
    EXPECT_TRUE(
        SameWindowsFolder(p + "/drive_c/Program Files/MT4/", p + "/DRIVE_C/program files/mt4"));
    // "MT" is the beginning of "MT4", so comparing only the start of the paths would wrongly match
    // here.
    EXPECT_FALSE(
        SameWindowsFolder(p + "/drive_c/Program Files/MT4", p + "/drive_c/Program Files/MT"));
}

// The symbol in the first field names the exported file, and the whole returned text is that
// file's expected content.
std::string Record(const std::string& symbol, const std::string& signal) {
    return "Symbol=" + symbol + ",Price=1.4521,Time=2011.06.07 10:30,Signal=" + signal + ")";
}

// Each call is given the install folder, yet everything has to land in the data folder that names
// it.
TEST_F(LayoutTest, ModernTerminalGetsTheExpertAndTheFilesInItsDataFolder) {
    const fs::path app = tree_.root() / "app";
    WriteFile(app / "Orvanel.ex4", "ex4 payload");
    const fs::path prefix = tree_.Prefix(".mt4");
    const fs::path install =
        FakeTerminals::Install(prefix, "drive_c/Program Files (x86)/MetaTrader 4");
    const fs::path data =
        FakeTerminals::DataFolder(prefix, "8B05", Utf16Le("C:\\Program Files (x86)\\MetaTrader 4"));

    const InstallResult result = InstallExpertAdvisor(app.string(), install.string());
    EXPECT_EQ(result.outcome, InstallOutcome::Installed) << result.detail;
    EXPECT_EQ(ReadFile(data / "MQL4/Experts/Orvanel.ex4"), "ex4 payload");

    ExportSignalFiles(install.string(), {Record("EURUSD", "0.5")});
    EXPECT_EQ(ReadFile(data / "MQL4/Files/EURUSD"), Record("EURUSD", "0.5"));
    // A legacy experts folder here would mean that something was written by the old layout as
    // well.
    EXPECT_FALSE(fs::exists(install / "experts"));
    // Deleting takes bare symbols, where exporting took whole records.
    DeleteSignalFiles(install.string(), {"EURUSD"});
    EXPECT_FALSE(fs::exists(data / "MQL4/Files/EURUSD"));
}

TEST_F(LayoutTest, MissingMt5ExpertIsNamedOnceAndFilesAreStillWritten) {
    const fs::path app = tree_.root() / "app";
    // Only the ex4 file is supplied, while a MetaTrader 5 layout asks for Orvanel.ex5.
    WriteFile(app / "Orvanel.ex4", "ex4 payload");
    const fs::path prefix = tree_.Prefix(".mt5");
    const fs::path install =
        FakeTerminals::Install(prefix, "drive_c/Program Files/MetaTrader 5", "terminal64.exe");
    const fs::path data = FakeTerminals::DataFolder(
        prefix, "D0E8", Utf16Le("C:\\Program Files\\MetaTrader 5"), "MQL5");

    // The application folder has a trailing slash here and none in the test above; both forms have
    // to work.
    const InstallResult result = InstallExpertAdvisor(app.string() + "/", install.string());

    EXPECT_EQ(result.outcome, InstallOutcome::AcceptedWithoutExpert);
    EXPECT_NE(result.notice.find("Orvanel.ex5"), std::string::npos) << result.notice;
    EXPECT_NE(result.notice.find((data / "MQL5/Experts").string()), std::string::npos)
        << result.notice;
    // The ex4 file must not be copied as a substitute. The folder itself has to exist, since
    // is_empty throws on a missing path.
    EXPECT_TRUE(fs::is_empty(data / "MQL5/Experts"));
    ExportSignalFiles(install.string(), {Record("EURUSD", "0.5")});
    EXPECT_EQ(ReadFile(data / "MQL5/Files/EURUSD"), Record("EURUSD", "0.5"));
}

TEST_F(LayoutTest, FolderWithoutATerminalIsRefused) {
    const fs::path app = tree_.root() / "app";
    WriteFile(app / "Orvanel.ex4", "ex4 payload");
    const fs::path prefix = tree_.Prefix("p");
    // An executable alone is not enough: with neither an MQL4 folder nor a data folder, the
    // install has to be refused.
    const fs::path neverRun = FakeTerminals::Install(prefix, "drive_c/Program Files/MT4");

    const InstallResult result = InstallExpertAdvisor(app.string(), neverRun.string());

    EXPECT_EQ(result.outcome, InstallOutcome::NotMt4Dir);
    EXPECT_TRUE(result.notice.empty());
    EXPECT_EQ(fs::directory_iterator(neverRun)->path().filename(), "terminal.exe");
}

// A stand-in wine that records its arguments, working directory and WINEPREFIX.
class FakeWineTest : public LayoutTest {
protected:
    void SetUp() override {
        LayoutTest::SetUp();
        bin_ = tree_.root() / "bin";
        // The log holds the working directory, then WINEPREFIX, then one argument per line. It is
        // written under another name and renamed when complete, so a reader that waits for
        // wine.log to exist never gets half of it.
        WriteFile(bin_ / "wine",
                  "#!/bin/sh\n{ pwd; printf 'WINEPREFIX=%s\\n' \"$WINEPREFIX\"; "
                  "printf '%s\\n' \"$@\"; } > \"$0.tmp\"\nmv \"$0.tmp\" \"$0.log\"\n");
        fs::permissions(bin_ / "wine", fs::perms(0755));
        oldPath_ = qgetenv("PATH");
        oldPrefix_ = qgetenv("WINEPREFIX");
        // The script's folder goes first so that it is found before an installed wine. The old
        // PATH stays behind it because the script itself needs mv.
        qputenv("PATH", QByteArray::fromStdString(bin_.string()) + ":" + oldPath_);
        // A value no test uses as a prefix, so the log shows whether the launch replaced it or
        // passed it on.
        qputenv("WINEPREFIX", "/somewhere/else");
    }

    // The environment belongs to the whole process, so later tests would otherwise still find the
    // script and the made-up prefix.
    void TearDown() override {
        qputenv("PATH", oldPath_);
        qputenv("WINEPREFIX", oldPrefix_);
    }

    // Looks every 20 ms, so the test need not know whether the child has finished when
    // StartTerminal returns. The 10 second limit keeps a launch that never happens from hanging
    // the run.
    std::string WaitForLog() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(bin_ / "wine.log") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ReadFile(bin_ / "wine.log");
    }

    fs::path bin_;
    QByteArray oldPath_;
    QByteArray oldPrefix_;
};

TEST_F(FakeWineTest, TerminalInAPrefixStartsInThatPrefix) {
    // The blank, the semicolon and $(x) would be split or expanded if the command went through a
    // shell; the path has to arrive as one unchanged argument.
    const fs::path prefix = tree_.Prefix("My Bottle; $(x)");
    const fs::path install =
        FakeTerminals::Install(prefix, "drive_c/Program Files/MetaTrader 5", "terminal64.exe");
    FakeTerminals::DataFolder(prefix, "D0E8", Utf16Le("C:\\Program Files\\MetaTrader 5"), "MQL5");

    StartTerminal(install.string());

    EXPECT_EQ(WaitForLog(), install.string() + "\nWINEPREFIX=" + prefix.string() + "\n" +
                                (install / "terminal64.exe").string() + "\n");
}

// The folder lies in no prefix, so there is nothing to set and the child must inherit the value
// from SetUp.
TEST_F(FakeWineTest, NativeFolderKeepsTheEnvironmentsPrefix) {
    const fs::path install = FakeTerminals::LegacyInstall(tree_.root(), "MT4");

    StartTerminal(install.string());

    EXPECT_EQ(WaitForLog(), install.string() + "\nWINEPREFIX=/somewhere/else\n" +
                                (install / "terminal.exe").string() + "\n");
}

TEST_F(LayoutTest, LaunchWithoutWineStillNamesWineForAPrefix) {
    const fs::path prefix = tree_.Prefix(".wine");
    const fs::path install = FakeTerminals::Install(prefix, "drive_c/MT4");
    FakeTerminals::Mql(install, "MQL4");

    // Only builds the command and starts nothing. Without a wine path the program falls back to
    // the bare name "wine" instead of running terminal.exe itself.
    const TerminalLaunch launch = TerminalCommand(install.string(), std::nullopt);

    EXPECT_EQ(launch.program, "wine");
    EXPECT_EQ(launch.arguments,
              QStringList{QString::fromStdString((install / "terminal.exe").string())});
    EXPECT_EQ(launch.workingDirectory, QString::fromStdString(install.string()));
    EXPECT_EQ(launch.winePrefix, QString::fromStdString(prefix.string()));
}

}  // namespace
}  // namespace orvanel
