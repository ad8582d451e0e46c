/*
 * Checks the way from signal records to files in several terminals, where each terminal names the
 * files by its own broker rules and fails or succeeds by itself. The table tests look at the rules
 * alone and touch no folder. The fixture tests export to fake terminals and compare whole folders,
 * so a file too many is noticed as well as a missing one. Deleting is given the same targets as
 * exporting, because the rules are needed to work out the written names again.
 */
#include "terminal/TerminalTargets.h"

#include <gtest/gtest.h>

#include <map>

#include "FakeTerminals.h"

namespace orvanel {
namespace {

using testing::FakeTerminals;
using testing::ReadFile;
using testing::Utf16Le;
using testing::WriteFile;
namespace fs = std::filesystem;

// With prefix x, suffix m and the map EURUSD=EURUSD.pro, EURUSD is found in the map and becomes
// EURUSD.pro with nothing added, while USDJPY is not and becomes xUSDJPYm.
TEST(SymbolNameRulesTest, BrokerNamesFollowPrefixSuffixAndMap) {
    const struct {
        SymbolNameRules rules;
        std::string symbol;
        // The row with 250 letters s builds a name of 256 characters, one more than the 255 bytes
        // that common Linux file systems allow.
        std::string name;  // empty: an error is expected
    } cases[] = {
        {{}, "EURUSD", "EURUSD"},
        {{"", "m", ""}, "EURUSD", "EURUSDm"},
        {{"", ".pro", ""}, "EURUSD", "EURUSD.pro"},
        {{"", "micro", ""}, "GBPUSD", "GBPUSDmicro"},
        {{"#", "_i", ""}, "EURUSD", "#EURUSD_i"},
        // The map wins over prefix and suffix, and keeps case as written.
        {{"x", "m", "EURUSD=EURUSD.pro;GBPUSD=gbpusdM"}, "EURUSD", "EURUSD.pro"},
        {{"x", "m", "EURUSD=EURUSD.pro;GBPUSD=gbpusdM"}, "GBPUSD", "gbpusdM"},
        {{"x", "m", "EURUSD=EURUSD.pro"}, "USDJPY", "xUSDJPYm"},
        {{"", "", " EURUSD = EURUSD.pro ; ;"}, "EURUSD", "EURUSD.pro"},
        // Map keys match the symbol exactly.
        {{"", "", "eurusd=lower"}, "EURUSD", "EURUSD"},
        // A mapped or built name must still be a plain file name.
        {{"", "", "EURUSD=../EURUSD"}, "EURUSD", ""},
        {{"", "", "EURUSD=.hidden"}, "EURUSD", ""},
        {{"", "", "EURUSD=a:b"}, "EURUSD", ""},
        {{"", "/x", ""}, "EURUSD", ""},
        {{".", "", ""}, "EURUSD", ""},
        {{"", std::string(250, 's'), ""}, "EURUSD", ""},
        // A broken map writes nothing rather than guessing.
        {{"", "", "EURUSD"}, "EURUSD", ""},
        {{"", "", "EURUSD=A;EURUSD=B"}, "EURUSD", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rules.prefix + "|" + c.rules.suffix + "|" + c.rules.map + " " + c.symbol);
        const BrokerFileName file = BrokerFileNameOf(c.rules, c.symbol);
        EXPECT_EQ(file.name, c.name);
        // Exactly one of name and error is filled, so a caller can test either one.
        EXPECT_EQ(file.error.empty(), !c.name.empty()) << file.error;
    }
}

TEST(SymbolNameRulesTest, EditorIsToldWhatIsWrong) {
    const struct {
        SymbolNameRules rules;
        // Only a part of the message is compared, enough to show that it points at the wrong field
        // or quotes the bad entry. The second row ends its map with ";", which is allowed.
        const char* mentions;  // nullptr: fine
    } cases[] = {
        {{}, nullptr},
        {{"pre", "m", "EURUSD=EURUSD.pro;GBPUSD=GBPUSDm;"}, nullptr},
        {{"a/b", "", ""}, "prefix"},
        {{"", "\t", ""}, "suffix"},
        {{".x", "", ""}, "prefix"},
        {{"", "", "EURUSD=EURUSD.pro;GBPUSD"}, "GBPUSD"},
        {{"", "", "=EURUSD"}, "=EURUSD"},
        {{"", "", "EURUSD=a;EURUSD=b"}, "second time"},
        {{"", "", "EURUSD=a\\b"}, "a\\b"},
    };
    for (const auto& c : cases) {
        const std::string error = CheckSymbolNameRules(c.rules);
        if (c.mentions == nullptr) {
            EXPECT_EQ(error, "") << c.rules.map;
        } else {
            EXPECT_NE(error.find(c.mentions), std::string::npos) << c.mentions << ": " << error;
        }
    }
    // Blanks around keys and values are dropped, and the mappings keep the order in which they
    // were written.
    EXPECT_EQ(ParseSymbolMap("A=B; C = D").mappings,
              (std::vector<SymbolMapping>{{"A", "B"}, {"C", "D"}}));
}

// Being in an unnamed namespace, it does not clash with a function of the same name in another
// test file.
std::string Record(const std::string& symbol, const std::string& signal) {
    return "Symbol=" + symbol + ",Price=1.4521,Time=2011.06.07 10:30,Signal=" + signal + ")";
}

class TargetsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tree_.valid()); }

    // Maps each file name to its content. The sorted map makes the comparison independent of the
    // order in which the directory is read, which is unspecified. The folder must exist, or the
    // iterator throws.
    std::map<std::string, std::string> Files(const fs::path& dir) const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(dir)) {
            files[entry.path().filename().string()] = ReadFile(entry.path());
        }
        return files;
    }

    FakeTerminals tree_;
};

TEST_F(TargetsTest, FailingTerminalHoldsBackNoOther) {
    // The first terminal lost its files folder; the second is a modern one with broker names.
    const fs::path broken = FakeTerminals::LegacyInstall(tree_.root(), "broken");
    // The experts folder stays, so the failure comes from creating the first file, as the expected
    // message shows.
    fs::remove(broken / "experts/files");
    const fs::path prefix = tree_.Prefix(".mt4");
    const fs::path install =
        FakeTerminals::Install(prefix, "drive_c/Program Files (x86)/MetaTrader 4");
    const fs::path data =
        FakeTerminals::DataFolder(prefix, "8B05", Utf16Le("C:\\Program Files (x86)\\MetaTrader 4"));
    const fs::path legacy = FakeTerminals::LegacyInstall(tree_.root(), "legacy");
    // The broken terminal comes first on purpose: an export that stopped at the first failure
    // would leave the two working ones empty.
    const TerminalTargets targets = {
        {broken.string(), {}},
        {install.string(), {"", "m", "GBPUSD=GBPUSD.pro"}},
        {"", {}},  // a row without a directory is off
        {legacy.string(), {}},
    };
    // The last symbol would lead out of the files folder if it were used as a file name.
    const SignalList records = {Record("EURUSD", "0.5"), Record("GBPUSD", "-0.25"),
                                Record("../x", "1")};

    const TerminalExportResult result = ExportToTerminals(targets, records);

    // Two usable symbols go to the broken terminal, but it reports once, for EURUSD, the first of
    // them.
    ASSERT_EQ(result.errors.size(), 1u);
    // rfind with position 0 tests whether the message starts with this text; what follows it is
    // left open.
    EXPECT_EQ(result.errors[0].rfind("Terminal " + broken.string() + ": Cannot create file " +
                                         (broken / "experts/files/EURUSD").string(),
                                     0),
              0u)
        << result.errors[0];
    // Listed once although several terminals were served, and kept apart from the errors.
    EXPECT_EQ(result.skippedSymbols, std::vector<std::string>{"../x"});
    // The file holds the record as received; only its name follows the broker.
    EXPECT_EQ(Files(data / "MQL4/Files"), (std::map<std::string, std::string>{
                                              {"EURUSDm", std::string(records[0])},
                                              {"GBPUSD.pro", std::string(records[1])},
                                          }));
    EXPECT_EQ(Files(legacy / "experts/files"), (std::map<std::string, std::string>{
                                                   {"EURUSD", std::string(records[0])},
                                                   {"GBPUSD", std::string(records[1])},
                                               }));

    // Shutdown removes every terminal's files under the names they were written with.
    WriteFile(data / "MQL4/Files/USDJPYm", "not ours");
    // Plain symbols go in and the rules turn them into EURUSDm and GBPUSD.pro again. The broken
    // terminal is still first in the list and must not hold back the rest.
    DeleteTerminalFiles(targets, {"EURUSD", "GBPUSD"});
    EXPECT_EQ(Files(data / "MQL4/Files"),
              (std::map<std::string, std::string>{{"USDJPYm", "not ours"}}));
    EXPECT_TRUE(fs::is_empty(legacy / "experts/files"));
}

TEST_F(TargetsTest, BadNameFailsOnlyItsSymbol) {
    const fs::path legacy = FakeTerminals::LegacyInstall(tree_.root(), "legacy");

    const TerminalExportResult result =
        ExportToTerminals({{legacy.string(), {"", "", "EURUSD=../../escape"}}},
                          {Record("EURUSD", "0.5"), Record("GBPUSD", "-0.25")});

    // A bad mapping counts as an error of the terminal that carries it, unlike a bad symbol in a
    // record, which the test above expects among the skipped ones.
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_NE(result.errors[0].find("../../escape"), std::string::npos) << result.errors[0];
    // GBPUSD has no mapping and is written as usual, though the symbol before it failed.
    EXPECT_EQ(Files(legacy / "experts/files"),
              (std::map<std::string, std::string>{{"GBPUSD", Record("GBPUSD", "-0.25")}}));
    EXPECT_FALSE(fs::exists(tree_.root() / "escape"));
}

}  // namespace
}  // namespace orvanel
