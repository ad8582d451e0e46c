/*
 * Checks how terminals are discovered, recognised and started on Windows, using fake installs in a
 * temporary tree instead of the real machine. The fixture points the environment variables at that
 * tree before each test and restores them afterwards, so discovery reads the same variables it
 * would for a real user. Tests then place fake programs and data folders, linked by the install
 * path in origin.txt, and pass them to DefaultDiscoveryPlaces, DiscoverTerminals, DetectLayout or
 * TerminalCommand. Two path spellings run through the checks: results held as strings are compared
 * with forward slashes, while text shown to the user or given to the system is compared in the
 * native form.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "FakeTerminals.h"
#include "terminal/TerminalBridge.h"
#include "terminal/TerminalDiscovery.h"
#include "terminal/TerminalLayout.h"

using namespace orvanel;
using namespace orvanel::testing;

namespace {

// Forward slashes give one spelling to compare, however the path was built: on Windows, a\b and
// a/b both come out as a/b.
std::string Generic(const fs::path& path) {
    return path.generic_string();
}

// The Windows spelling of a folder, as a terminal writes it into origin.txt.
std::string Native(const fs::path& path) {
    return QDir::toNativeSeparators(QString::fromStdString(Generic(path))).toStdString();
}

// The environment a Windows user has, pointed at folders of a temporary directory, and put back
// as it was afterwards.
class WindowsPlacesTest : public ::testing::Test {
protected:
    // The old values are saved before the first qputenv; saving later would record the test's own
    // folders and leave them behind for other tests in the same process.
    void SetUp() override {
        // A failure here returns before anything is saved or changed. GoogleTest still calls
        // TearDown, which then finds saved_ empty and touches no variable.
        ASSERT_TRUE(tree_.valid());
        for (const char* name : kVariables) {
            // A variable that is set but empty must differ from one that is not set, and qgetenv
            // returns an empty array for both, hence the separate check and the optional.
            saved_.push_back(qEnvironmentVariableIsSet(name)
                                 ? std::optional<QByteArray>(qgetenv(name))
                                 : std::nullopt);
        }
        programFiles_ = tree_.root() / "Program Files";
        programFilesX86_ = tree_.root() / "Program Files (x86)";
        appData_ = tree_.root() / "Roaming";
        terminals_ = appData_ / "MetaQuotes" / "Terminal";
        fs::create_directories(programFiles_);
        fs::create_directories(programFilesX86_);
        fs::create_directories(terminals_);
        // As Windows hands them out: backslashes, and a trailing one now and then.
        qputenv("ProgramFiles", QByteArray::fromStdString(Native(programFiles_)));
        // The trailing backslash has to disappear on the way through discovery, since the expected
        // root is compared without one.
        qputenv("ProgramFiles(x86)", QByteArray::fromStdString(Native(programFilesX86_) + "\\"));
        qputenv("APPDATA", QByteArray::fromStdString(Native(appData_)));
    }

    void TearDown() override {
        // Runs up to saved_.size() rather than the length of kVariables, so only variables that
        // were really saved are restored.
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i]) {
                qputenv(kVariables[i], *saved_[i]);
            } else {
                qunsetenv(kVariables[i]);
            }
        }
    }

    // A data folder in %APPDATA%\MetaQuotes\Terminal\<id> naming install in its origin.txt, with
    // the MQL folder of its kind.
    fs::path DataFolder(const std::string& id, const fs::path& install, const char* mql) const {
        const fs::path data = terminals_ / id;
        // The folder for this id does not exist yet, so this step relies on WriteFile creating the
        // parents of the file it writes.
        WriteFile(data / "origin.txt", Utf16Le(Native(install)));
        fs::create_directories(data / mql / "Files");
        fs::create_directories(data / mql / "Experts");
        return data;
    }

    // The order matters: saved_[i] holds the earlier value of kVariables[i], so SetUp and TearDown
    // must walk the list the same way.
    static constexpr const char* kVariables[] = {"ProgramFiles", "ProgramFiles(x86)", "APPDATA"};
    FakeTerminals tree_;
    std::vector<std::optional<QByteArray>> saved_;
    fs::path programFiles_;
    fs::path programFilesX86_;
    fs::path appData_;
    fs::path terminals_;
};

TEST_F(WindowsPlacesTest, PlacesComeFromTheEnvironmentAndMustExist) {
    const DiscoveryPlaces places = DefaultDiscoveryPlaces({});
    EXPECT_TRUE(places.prefixes.empty());
    // Vector equality checks the order too: the ProgramFiles root comes before the x86 one.
    EXPECT_EQ(places.installRoots,
              (std::vector<std::string>{Generic(programFiles_), Generic(programFilesX86_)}));
    EXPECT_EQ(places.dataRoots, std::vector<std::string>{Generic(terminals_)});

    // No terminal ever ran for this user: no MetaQuotes folder, and no 32-bit program folder.
    fs::remove_all(appData_ / "MetaQuotes");
    fs::remove_all(programFilesX86_);
    // The variables still name the removed folders, so the shorter lists show that a place is
    // dropped because its folder is gone, not because its variable is unset.
    const DiscoveryPlaces fewer = DefaultDiscoveryPlaces({});
    EXPECT_EQ(fewer.installRoots, std::vector<std::string>{Generic(programFiles_)});
    EXPECT_TRUE(fewer.dataRoots.empty());
}

// Covers both routes to a terminal, by install root and by data root, and that one reachable by
// both is listed once: three data folders and three installs under the roots must give four rows.
TEST_F(WindowsPlacesTest, FindsEachLayoutWhereWindowsKeepsIt) {
    // Today's MetaTrader 4 (32-bit) and 5 keep their files in the data folder of %APPDATA%.
    const fs::path mt4 = FakeTerminals::Install(programFilesX86_, "Broker MetaTrader 4");
    const fs::path mt4Data = DataFolder("0A1B2C3D4E5F", mt4, "MQL4");
    const fs::path mt5 =
        FakeTerminals::Install(programFiles_, "Broker MetaTrader 5", "terminal64.exe");
    const fs::path mt5Data = DataFolder("F5E4D3C2B1A0", mt5, "MQL5");
    // The old layout keeps them in its install folder.
    const fs::path legacy = FakeTerminals::Install(programFilesX86_, "Old MT4");
    fs::create_directories(legacy / "experts" / "files");
    // A data folder whose program was installed elsewhere (C:\MT4): found through %APPDATA%.
    const fs::path elsewhere = FakeTerminals::Install(tree_.root(), "MT4");
    const fs::path elsewhereData = DataFolder("1234567890AB", elsewhere, "MQL4");

    const DiscoveryResult result = DiscoverTerminals(DefaultDiscoveryPlaces({}));
    EXPECT_FALSE(result.truncated);

    // For a terminal under an install root, directory is the install folder even when its files
    // live in a data folder; for one known only through its data folder, it is that data folder.
    struct Expected {
        std::string name;
        TerminalKind kind;
        bool dataFolder;
        fs::path filesDir;
        fs::path directory;
    };
    // The order is part of the check: the ProgramFiles root first, then the x86 root, then what
    // only the data root reveals. The last row takes its name, MT4, from the install folder
    // although its directory is the data folder.
    const std::vector<Expected> expected = {
        {"Broker MetaTrader 5", TerminalKind::Mt5, true, mt5Data / "MQL5" / "Files", mt5},
        {"Broker MetaTrader 4", TerminalKind::Mt4, true, mt4Data / "MQL4" / "Files", mt4},
        {"Old MT4", TerminalKind::Mt4Legacy, false, legacy / "experts" / "files", legacy},
        {"MT4", TerminalKind::Mt4, true, elsewhereData / "MQL4" / "Files", elsewhereData},
    };
    // Must be an ASSERT, because the loop below indexes result.terminals by the expected size and
    // would read past the end of a shorter list.
    ASSERT_EQ(result.terminals.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const FoundTerminal& row = result.terminals[i];
        EXPECT_EQ(row.name, expected[i].name);
        EXPECT_EQ(row.kind, expected[i].kind);
        EXPECT_EQ(row.dataFolder, expected[i].dataFolder);
        EXPECT_TRUE(row.prefix.empty());
        EXPECT_EQ(row.filesDir, Generic(expected[i].filesDir));
        EXPECT_EQ(row.directory, Generic(expected[i].directory));
    }
}

// Starts from the install folder, so DetectLayout has to search the data folders for the one whose
// origin.txt names it. The native spelling and the forward-slash one with a trailing slash must
// both match.
TEST_F(WindowsPlacesTest, ChosenFolderInEitherSpellingFindsItsDataFolder) {
    const fs::path mt4 = FakeTerminals::Install(programFilesX86_, "MetaTrader 4");
    const fs::path data = DataFolder("0A1B2C3D4E5F", mt4, "MQL4");
    for (const std::string& chosen : {Native(mt4), Generic(mt4) + "/"}) {
        SCOPED_TRACE(chosen);
        const TerminalLayout layout = DetectLayout(chosen);
        EXPECT_TRUE(layout.recognised);
        EXPECT_TRUE(layout.dataFolder);
        EXPECT_EQ(layout.kind, TerminalKind::Mt4);
        EXPECT_EQ(layout.filesDir, Generic(data / "MQL4" / "Files"));
        EXPECT_EQ(layout.executable, Generic(mt4 / "terminal.exe"));
        EXPECT_TRUE(layout.winePrefix.empty());
    }
    // The data folder chosen directly finds its program through origin.txt.
    const TerminalLayout direct = DetectLayout(Native(data));
    EXPECT_TRUE(direct.dataFolder);
    EXPECT_EQ(direct.installDir, Generic(mt4));
    // filesDir is held with forward slashes, and DisplayPath turns it into the backslash form a
    // Windows user expects to read.
    EXPECT_EQ(DisplayPath(direct.filesDir).toStdString(), Native(data / "MQL4" / "Files"));
}

// Uses a 32-bit, a 64-bit and an old-layout install, so the program name has to come from what is
// in the folder: terminal64.exe for one, terminal.exe for the others. The old one lies outside
// both program folders, which is no obstacle as its path is passed directly.
TEST_F(WindowsPlacesTest, TerminalStartsByItself) {
    const fs::path mt4 = FakeTerminals::Install(programFilesX86_, "MetaTrader 4");
    DataFolder("0A1B2C3D4E5F", mt4, "MQL4");
    const fs::path mt5 = FakeTerminals::Install(programFiles_, "MetaTrader 5", "terminal64.exe");
    DataFolder("F5E4D3C2B1A0", mt5, "MQL5");
    const fs::path legacy = FakeTerminals::Install(tree_.root(), "Old MT4");
    fs::create_directories(legacy / "experts" / "files");
    struct Case {
        fs::path dir;
        const char* program;
    };
    for (const Case& c :
         {Case{mt4, "terminal.exe"}, Case{mt5, "terminal64.exe"}, Case{legacy, "terminal.exe"}}) {
        // The inner parentheses build a std::string first; without them the expression would add
        // two plain char pointers, which does not compile.
        SCOPED_TRACE(c.program + (" in " + Generic(c.dir)));
        EXPECT_FALSE(FindWine());
        // A wine named anyway changes nothing: Windows runs its programs itself.
        for (const std::optional<QString>& wine :
             {std::optional<QString>(), std::optional<QString>(QStringLiteral("wine"))}) {
            const TerminalLaunch launch = TerminalCommand(Generic(c.dir), wine);
            // The program is a full native path, not a bare name, and it is started in its install
            // folder even when its files are kept in a data folder.
            EXPECT_EQ(launch.program.toStdString(), Native(c.dir / c.program));
            EXPECT_TRUE(launch.arguments.isEmpty());
            EXPECT_EQ(launch.workingDirectory.toStdString(), Native(c.dir));
            EXPECT_TRUE(launch.winePrefix.isEmpty());
        }
    }
}

}  // namespace
