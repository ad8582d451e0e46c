#include "terminal/TerminalDiscovery.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThreadPool>
#include <map>

#include "FakeTerminals.h"

namespace orvanel {
namespace {

using testing::FakeTerminals;
using testing::Utf16Le;
using testing::WriteFile;
namespace fs = std::filesystem;

// name -> "kind | prefix | files folder | directory", so a whole scan compares in one go.
std::map<std::string, std::string> Rows(const DiscoveryResult& result) {
    std::map<std::string, std::string> rows;
    for (const FoundTerminal& t : result.terminals) {
        EXPECT_EQ(rows.count(t.name), 0u) << "listed twice: " << t.name;
        rows[t.name] = KindText(t.kind, t.dataFolder) + " | " + t.prefix + " | " + t.filesDir +
                       " | " + t.directory;
    }
    return rows;
}

class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tree_.valid());
        home_ = tree_.root() / "home";
    }

    FakeTerminals tree_;
    fs::path home_;
};

TEST_F(DiscoveryTest, FindsTerminalsInEveryKnownPlace) {
    // ~/.mt4: MetaTrader 4 build 1400 under Program Files (x86), its files in a data folder.
    const fs::path mt4 = home_ / ".mt4";
    fs::create_directories(mt4 / "drive_c/users/trader");
    const fs::path mt4Install =
        FakeTerminals::Install(mt4, "drive_c/Program Files (x86)/MetaTrader 4");
    const fs::path mt4Data =
        FakeTerminals::DataFolder(mt4, "8B05", Utf16Le("C:\\Program Files (x86)\\MetaTrader 4"));
    // ~/.wine: an old terminal, and a data folder whose program lies outside Program Files.
    const fs::path wine = home_ / ".wine";
    const fs::path legacy = FakeTerminals::LegacyInstall(wine, "drive_c/Program Files/Old MT4");
    const fs::path outsideData =
        FakeTerminals::DataFolder(wine, "77AA", Utf16Le("C:\\Trading\\Broker MT4"));
    FakeTerminals::Install(wine, "drive_c/Trading/Broker MT4");
    // A bottle with MetaTrader 5 deep below Program Files, terminal64.exe written in capitals.
    const fs::path bottle = home_ / ".local/share/bottles/bottles/Trading";
    const fs::path mt5Install = FakeTerminals::Install(
        bottle, "drive_c/Program Files/Brokers/Pro/MetaTrader 5", "Terminal64.EXE");
    const fs::path mt5Data = FakeTerminals::DataFolder(
        bottle, "D0E8", Utf16Le("C:\\Program Files\\Brokers\\Pro\\MetaTrader 5"), "MQL5");
    // A PlayOnLinux prefix with a portable MetaTrader 4.
    const fs::path pol = home_ / ".PlayOnLinux/wineprefix/MT4";
    const fs::path portable = FakeTerminals::Install(pol, "drive_c/Program Files/MT4 Portable");
    FakeTerminals::Mql(portable, "MQL4");
    // $WINEPREFIX pointing at ~/.wine again must not list its terminals twice; a terminal that
    // never ran is not listed.
    FakeTerminals::Install(wine, "drive_c/Program Files/Never Started");
    // A native folder given by the user.
    const fs::path native = FakeTerminals::LegacyInstall(tree_.root(), "native/MT4");

    const DiscoveryPlaces places =
        DefaultDiscoveryPlaces(home_.string(), wine.string(), {native.string()});
    const DiscoveryResult result = DiscoverTerminals(places);

    EXPECT_FALSE(result.truncated);
    EXPECT_EQ(
        Rows(result),
        (std::map<std::string, std::string>{
            {"MetaTrader 4", "MT4 data folder | " + mt4.string() + " | " +
                                 (mt4Data / "MQL4/Files").string() + " | " + mt4Install.string()},
            {"Old MT4", "MT4 (legacy) | " + wine.string() + " | " +
                            (legacy / "experts/files").string() + " | " + legacy.string()},
            {"Broker MT4", "MT4 data folder | " + wine.string() + " | " +
                               (outsideData / "MQL4/Files").string() + " | " +
                               outsideData.string()},
            {"MetaTrader 5", "MT5 data folder | " + bottle.string() + " | " +
                                 (mt5Data / "MQL5/Files").string() + " | " + mt5Install.string()},
            {"MT4 Portable", "MT4 | " + pol.string() + " | " + (portable / "MQL4/Files").string() +
                                 " | " + portable.string()},
            {"MT4",
             "MT4 (legacy) |  | " + (native / "experts/files").string() + " | " + native.string()},
        }));
}

TEST_F(DiscoveryTest, FollowsNoLinkOutOfThePrefixAndEndsOnALoop) {
    const fs::path prefix = home_ / ".wine";
    const fs::path programs = prefix / "drive_c/Program Files";
    const fs::path inside = FakeTerminals::LegacyInstall(programs, "Vendor/MT4");
    // A loop back up the tree, and a link to a terminal outside the prefix.
    fs::create_directory_symlink(programs, programs / "Vendor/loop");
    const fs::path outside = FakeTerminals::LegacyInstall(tree_.root(), "outside/Foreign MT4");
    fs::create_directory_symlink(outside.parent_path(), programs / "escape");
    // A sibling prefix whose name starts with this one's is outside it all the same.
    const fs::path sibling =
        FakeTerminals::LegacyInstall(home_ / ".wine2", "drive_c/Program Files");
    fs::create_directory_symlink(sibling, programs / "sibling");
    // The user folders Wine links to $HOME lead out too, even to a data folder.
    fs::create_directories(prefix / "drive_c/users/trader");
    FakeTerminals::DataFolder(tree_.root() / "elsewhere", "FFFF",
                              Utf16Le("C:\\Program Files\\Vendor\\MT4"));
    fs::create_directory_symlink(tree_.root() / "elsewhere/drive_c/users/trader/AppData",
                                 prefix / "drive_c/users/trader/AppData");

    DiscoveryPlaces places;
    places.prefixes = {prefix.string()};
    // Entries looked at once each: Vendor, escape and sibling in Program Files, MT4 and loop in
    // Vendor, the terminal's two. No depth bound to speak of: the loop must end by itself, and
    // going round it even once more would pass the entry bound.
    const int entries = 3 + 2 + 2;
    const DiscoveryResult result = DiscoverTerminals(places, {1000, entries});

    EXPECT_FALSE(result.truncated);
    ASSERT_EQ(result.terminals.size(), 1u);
    EXPECT_EQ(result.terminals[0].directory, inside.string());
    EXPECT_EQ(result.terminals[0].kind, TerminalKind::Mt4Legacy);
}

TEST_F(DiscoveryTest, StopsAtTheBoundsAndStillReportsWhatItFound) {
    const fs::path prefix = home_ / ".wine";
    const fs::path programs = prefix / "drive_c/Program Files";
    FakeTerminals::LegacyInstall(programs, "A MT4");
    FakeTerminals::LegacyInstall(programs, "Z/deep/deeper/MT4");
    for (int i = 0; i < 5; ++i) {
        WriteFile(programs / ("filler" + std::to_string(i)), "");
    }
    // Entries looked at: 7 in Program Files, 2 in each terminal folder (its experts folder is not
    // entered), 1 in each of Z, deep and deeper.
    const int entries = 7 + 2 + 3 + 2;
    DiscoveryPlaces places;
    places.prefixes = {prefix.string()};

    const DiscoveryResult cut = DiscoverTerminals(places, {5, entries - 1});
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.incompletePlaces, std::vector<std::string>{prefix.string()});
    ASSERT_FALSE(cut.terminals.empty());
    EXPECT_EQ(cut.terminals[0].name, "A MT4");

    const DiscoveryResult full = DiscoverTerminals(places, {5, entries});
    EXPECT_FALSE(full.truncated);
    EXPECT_TRUE(full.incompletePlaces.empty());
    EXPECT_EQ(full.terminals.size(), 2u);

    // The terminal in Z/deep/deeper/MT4 lies at depth 4: a depth of 4 reaches it, one of 3 or 2
    // leaves it out without calling that a cut.
    for (const auto& [depth, found] : {std::pair{4, 2u}, std::pair{3, 1u}, std::pair{2, 1u}}) {
        SCOPED_TRACE(depth);
        const DiscoveryResult bounded = DiscoverTerminals(places, {depth, 1000});
        EXPECT_FALSE(bounded.truncated);
        EXPECT_TRUE(bounded.incompletePlaces.empty());
        EXPECT_EQ(bounded.terminals.size(), found);
    }

    // A folder named by the user is its own place.
    const fs::path native = tree_.root() / "native";
    FakeTerminals::LegacyInstall(native, "Vendor/MT4");
    for (int i = 0; i < 5; ++i) {
        WriteFile(native / ("filler" + std::to_string(i)), "");
    }
    const DiscoveryResult nativeCut = DiscoverTerminals({{}, {native.string()}}, {5, 3});
    EXPECT_TRUE(nativeCut.truncated);
    EXPECT_EQ(nativeCut.incompletePlaces, std::vector<std::string>{native.string()});
}

TEST_F(DiscoveryTest, ScanReportsOnTheOwningThread) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const fs::path prefix = home_ / ".wine";
    const fs::path install = FakeTerminals::LegacyInstall(prefix, "drive_c/Program Files/MT4");
    DiscoveryPlaces places;
    places.prefixes = {prefix.string()};

    TerminalDiscovery discovery;
    QSignalSpy spy(&discovery, &TerminalDiscovery::Finished);
    // The first scan is dropped by the second; only the newest reports.
    discovery.Start(DiscoveryPlaces{});
    discovery.Start(places);
    EXPECT_TRUE(discovery.IsRunning());
    ASSERT_TRUE(spy.wait(10000));
    // The dropped scan has ended too, and what it left in the queue has been handled.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();

    ASSERT_EQ(spy.count(), 1);
    const auto result = spy.at(0).at(0).value<DiscoveryResult>();
    ASSERT_EQ(result.terminals.size(), 1u);
    EXPECT_EQ(result.terminals[0].directory, install.string());
    EXPECT_EQ(discovery.LastResult().terminals.size(), 1u);
    EXPECT_FALSE(discovery.IsRunning());
}

}  // namespace
}  // namespace orvanel
