/*
 * Checks how the list of terminals is stored in the settings file next to the other settings. Row
 * 0 is split: its path is mt4-path in [Form], and its remaining fields come from [Terminal0].
 * Later rows have numbered sections of their own, which a load reads in number order and a save
 * writes afresh. The tests write a file, go through LoadSettings and SaveSettings, and compare the
 * list or the exact bytes.
 */
#include "settings/TerminalSettings.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include "base/Error.h"
#include "settings/Settings.h"

namespace orvanel {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Binary mode matters here, since the tests compare CRLF files byte by byte.
void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

class TerminalSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Only the name is set. The file does not exist until a test writes it.
        path_ = dir_.filePath("orvanel.INI").toStdString();
    }

    QTemporaryDir dir_;
    std::string path_;
};

// The list is never empty after this load, so callers may use front() even without a file.
TEST_F(TerminalSettingsTest, NoFileGivesAnEmptyFirstRow) {
    EXPECT_EQ(LoadSettings(path_).terminals, std::vector<TerminalEntry>(1));
}

TEST_F(TerminalSettingsTest, ReadsRowZeroFromFormAndTheRestInNumberOrder) {
    WriteFile(path_,
              "[Form]\r\nsound=1\r\nmt4-path=\"/home/me/.mt4/drive_c/Program Files/MT4\"\r\n"
              "[Terminal3]\r\npath=/three\r\nmap=EURUSD=EURUSD.pro;GBPUSD=GBPUSDm\r\n"
              "[terminal1]\r\npath=/one\r\nprefix=\r\nsuffix=\" m\"\r\n"
              "[Terminal0]\r\nsuffix=micro\r\n"
              "[Terminal2]\r\nprefix=unused, no path\r\n"
              "[TerminalX]\r\npath=/not a terminal row\r\n");

    // Section names ignore case, and gaps close up: Terminal2 has no path and is dropped, so
    // Terminal3 becomes the third entry. The quotes around the suffix " m" protect its leading
    // space, and TerminalX is ignored because it has no number.
    EXPECT_EQ(LoadSettings(path_).terminals,
              (std::vector<TerminalEntry>{
                  {"/home/me/.mt4/drive_c/Program Files/MT4", "", "micro", ""},
                  {"/one", "", " m", ""},
                  {"/three", "", "", "EURUSD=EURUSD.pro;GBPUSD=GBPUSDm"},
              }));
}

TEST_F(TerminalSettingsTest, SaveRenumbersKeepsTheRestAndReadsBack) {
    WriteFile(path_,
              "; my terminals\r\n\r\n\r\n[Form]\r\nsound=1\r\nhint=1\r\nOpenS=4\r\nCloseS=1\r\n"
              "MaxS=25\r\nserverindex=0\r\nmt4-path=/zero\r\n[Notifications]\r\nenabled=1\r\n"
              "[Terminal0]\r\nsuffix=old\r\n"
              "[Terminal5]\r\npath=/stale\r\n"
              "[Other]\r\nkey=value\r\n; trailing note\r\n");
    const std::vector<TerminalEntry> entries = {
        {"/zero", "", "", ""},
        {"/one", "pre", "", "EURUSD=EURUSD.pro"},
        {"", "dropped", "", ""},
        {"/two with \"quotes\"", " ", "", ""},
    };

    // Loading first keeps the other settings equal to those in the file, so that the list is all
    // that changes.
    Settings saving = LoadSettings(path_);
    saving.terminals = entries;
    EXPECT_EQ(SaveSettings(path_, saving), "");

    // The entry without a path is dropped and the next one takes number 2. Terminal0 disappears
    // because row 0 now has only a path, and the stale Terminal5 goes too. A prefix of one space
    // is written in quotes, or it would be trimmed away on reading.
    EXPECT_EQ(
        ReadFile(path_),
        "; my "
        "terminals\r\n\r\n\r\n[Form]\r\nsound=1\r\nhint=1\r\nOpenS=4\r\nCloseS=1\r\nMaxS=25\r\n"
        "serverindex=0\r\nmt4-path=/zero\r\n\r\n\r\n[Notifications]\r\nenabled=1\r\n\r\n\r\n"
        "[Other]\r\nkey=value\r\n\r\n\r\n"
        "[Terminal1]\r\npath=/one\r\nprefix=pre\r\nsuffix=\r\nmap=EURUSD=EURUSD.pro\r\n\r\n\r\n"
        "[Terminal2]\r\npath=/two with \"quotes\"\r\nprefix=\" \"\r\nsuffix=\r\nmap=\r\n"
        "; trailing note\r\n");
    EXPECT_EQ(LoadSettings(path_).terminals, (std::vector<TerminalEntry>{
                                                 {"/zero", "", "", ""},
                                                 {"/one", "pre", "", "EURUSD=EURUSD.pro"},
                                                 {"/two with \"quotes\"", " ", "", ""},
                                             }));
    // Settings and the terminal list share the file without losing each other's keys.
    Settings settings = LoadSettings(path_);
    settings.terminals.front().path = "/new zero";
    EXPECT_EQ(SaveSettings(path_, settings), "");
    EXPECT_EQ(LoadSettings(path_).terminals[1].path, "/one");
    EXPECT_EQ(LoadSettings(path_).terminals[0].path, "/new zero");
}

TEST_F(TerminalSettingsTest, ATerminalWithALineBreakIsLeftOutAndTheRestIsSaved) {
    WriteFile(path_, "[Form]\nmt4-path=/zero\n");
    Settings settings = LoadSettings(path_);
    settings.terminals = {{"/zero", "", "", ""}, {"/one", "", "a\nb", ""}, {"/two", "", "", ""}};
    const std::string notice = SaveSettings(path_, settings);
    // One bad field leaves out the whole row, and the notice names it by its path. "/two" then
    // moves up to second place.
    EXPECT_NE(notice.find("/one"), std::string::npos) << notice;
    EXPECT_NE(notice.find("line break"), std::string::npos) << notice;
    EXPECT_EQ(LoadSettings(path_).terminals,
              (std::vector<TerminalEntry>{{"/zero", "", "", ""}, {"/two", "", "", ""}}));
}

}  // namespace
}  // namespace orvanel
