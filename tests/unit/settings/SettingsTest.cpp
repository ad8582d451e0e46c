/*
 * Exercises loading and saving of the settings file on real files in a temporary directory, along
 * with the rule that derives its path from the executable. Most tests write exact bytes, call
 * LoadSettings or SaveSettings, and then compare either the loaded fields or the whole file text.
 * Together they fix two promises: a value that cannot be read falls back to its default, and a
 * save leaves foreign sections, keys and comments in place. SaveSettings returns an empty string
 * when all was stored, a notice when a value was skipped, and throws Error when the file itself
 * fails.
 */
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/Error.h"

namespace orvanel {
namespace {

// GoogleTest builds a new fixture object for each test, so each one starts with an empty
// directory, and QTemporaryDir removes it afterwards.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    std::string Path(const std::string& name = "orvanel.INI") const {
        return dir_.path().toStdString() + "/" + name;
    }

    // Binary mode keeps CR and LF exactly as given, which the line end tests need. Existing
    // content is replaced, and the stream is closed on return, so the next load sees all the data.
    static void Write(const std::string& path, const std::string& data) {
        std::ofstream out(path, std::ios::binary);
        out << data;
    }

    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // A settings file with just one line in section "Form".
    Settings LoadWith(const std::string& line) {
        // The file is replaced on each call, so rows of a table test cannot affect one another.
        Write(Path(), "[Form]\r\n" + line + "\r\n");
        return LoadSettings(Path());
    }

    QTemporaryDir dir_;
};

// Of the terminal list only the first path is compared, and front() needs both lists to hold at
// least one entry.
void ExpectEqual(const Settings& a, const Settings& b) {
    EXPECT_EQ(a.sound, b.sound);
    EXPECT_EQ(a.hint, b.hint);
    EXPECT_EQ(a.openLamps, b.openLamps);
    EXPECT_EQ(a.closeLamps, b.closeLamps);
    EXPECT_EQ(a.serverIndex, b.serverIndex);
    EXPECT_EQ(a.sensitivity, b.sensitivity);
    EXPECT_EQ(a.terminals.front().path, b.terminals.front().path);
}

// Only a dot in the last path component starts an extension, whether the separator is a slash or a
// backslash. In "/opt/x.y/orvanel" the dot belongs to the directory, and in ".orvanel" it leads
// the name, so both just get ".INI" appended.
TEST(SettingsPath, ExtensionBecomesIni) {
    const struct {
        const char* exe;
        const char* ini;
    } cases[] = {
        {"/opt/x/orvanel", "/opt/x/orvanel.INI"},
        {"/opt/x.y/orvanel", "/opt/x.y/orvanel.INI"},
        {"/opt/x/orvanel.bin", "/opt/x/orvanel.INI"},
        {"C:\\x\\Orvanel.exe", "C:\\x\\Orvanel.INI"},
        {"C:\\a.b\\Orvanel", "C:\\a.b\\Orvanel.INI"},
        {"/opt/x/.orvanel", "/opt/x/.orvanel.INI"},
        {"orvanel", "orvanel.INI"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SettingsPathForExecutable(c.exe), c.ini) << c.exe;
    }
}

// A missing file is no error, and loading must not create it.
TEST_F(SettingsFile, NoFileGivesDefaults) {
    const Settings s = LoadSettings(Path());
    ExpectEqual(s, Settings{});
    EXPECT_FALSE(s.sound);
    EXPECT_TRUE(s.hint);
    EXPECT_EQ(s.openLamps, 4);
    EXPECT_EQ(s.closeLamps, 1);
    EXPECT_EQ(s.serverIndex, 0);
    EXPECT_EQ(s.sensitivity, 25);
    EXPECT_EQ(s.terminals.front().path, "");
    EXPECT_FALSE(std::filesystem::exists(Path()));
}

TEST_F(SettingsFile, RoundTrip) {
    const Settings cases[] = {
        Settings{},
        {true, false, 0, 8, 2, 40, true, {{"C:\\Program Files\\MetaTrader 4", "", "", ""}}},
        {false, true, 8, 0, -1, 100, true, {{"/home/trader/.wine/drive_c/MT4 = live", "", "", ""}}},
        {true, true, INT_MIN, INT_MAX, 7, 1, true, {{"  spaces around  ", "", "", ""}}},
        {false, false, 3, 3, 0, 25, true, {{"\"quoted\"", "", "", ""}}},
        {false, false, 3, 3, 0, 25, true, {{"\"half", "", "", ""}}},
        {false, false, 3, 3, 0, 25, true, {{"/终端/mt4; not a comment", "", "", ""}}},
    };
    // The paths hold what an INI reader could lose: outer spaces, whole or half quotes, "=", ";"
    // and non-ASCII text. Each save goes over the file of the previous case, so old values must be
    // replaced as well.
    for (const Settings& s : cases) {
        SCOPED_TRACE(s.terminals.front().path);
        EXPECT_EQ(SaveSettings(Path(), s), "");
        ExpectEqual(LoadSettings(Path()), s);
    }
}

TEST_F(SettingsFile, NewFileHasKeysInSaveOrder) {
    Settings s;
    s.sound = true;
    s.hint = false;
    s.sensitivity = 40;
    s.serverIndex = 2;
    s.terminals.front().path = "C:\\MT4";
    EXPECT_EQ(SaveSettings(Path(), s), "");
    // The two lamp keys were not set above and appear with their defaults 4 and 1. A new file gets
    // LF line ends and two blank lines between sections.
    EXPECT_EQ(Read(Path()),
              "[Form]\nsound=1\nhint=0\nOpenS=4\nCloseS=1\nMaxS=40\nserverindex=2\n"
              "mt4-path=C:\\MT4\n\n\n[Notifications]\nenabled=1\n");
}

TEST_F(SettingsFile, StoredMaxS) {
    EXPECT_EQ(LoadWith("MaxS=40").sensitivity, 40);
}

// The whole value must be one decimal integer that fits an int, with outer spaces and a single
// sign allowed. Anything else gives the default 25: 2147483647 is kept, but 2147483648 becomes 25
// instead of wrapping round.
TEST_F(SettingsFile, IntegerValues) {
    const struct {
        const char* value;
        int expected;
    } cases[] = {
        {"40", 40},
        {"-3", -3},
        {"+7", 7},
        {"  12  ", 12},
        {"", 25},
        {"abc", 25},
        {"12abc", 25},
        {"0x10", 25},
        {"1.5", 25},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", 25},
        {"-2147483649", 25},
        {"+-1", 25},
        {"+", 25},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoadWith(std::string("MaxS=") + c.value).sensitivity, c.expected) << c.value;
    }
}

// Flags are read as integers and any listed non-zero number means true. Text that is no integer
// gives the field's own default, so "sound=true" is false while "hint=yes" is true.
TEST_F(SettingsFile, BooleanValues) {
    const struct {
        const char* line;
        bool sound;
        bool hint;
    } cases[] = {
        {"sound=1", true, true},  {"sound=2", true, true},     {"sound=-1", true, true},
        {"sound=0", false, true}, {"sound=true", false, true}, {"sound=", false, true},
        {"hint=0", false, false}, {"hint=yes", false, true},   {"hint=00", false, false},
    };
    for (const auto& c : cases) {
        const Settings s = LoadWith(c.line);
        EXPECT_EQ(s.sound, c.sound) << c.line;
        EXPECT_EQ(s.hint, c.hint) << c.line;
    }
}

// The line splits at its first "=", key and value lose their outer spaces, and the key ignores
// case. One pair of quotes is removed only when both ends have one: three quotes leave one, and a
// lone quote stays.
TEST_F(SettingsFile, PathValues) {
    const struct {
        const char* line;
        const char* path;
    } cases[] = {
        {"mt4-path=C:\\Program Files\\MT4", "C:\\Program Files\\MT4"},
        {"mt4-path=\"C:\\Program Files\\MT4\"", "C:\\Program Files\\MT4"},
        {"mt4-path=\"\"\"", "\""},
        {"mt4-path=\"", "\""},
        {"mt4-path=a=b=c", "a=b=c"},
        {"mt4-path =  /opt/mt4  ", "/opt/mt4"},
        {"MT4-PATH=/any/case", "/any/case"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoadWith(c.line).terminals.front().path, c.path) << c.line;
    }
}

TEST_F(SettingsFile, OnlySectionFormCounts) {
    Write(Path(), "[Other]\nMaxS=40\nsound=1\n[Form]\nOpenS=6\n");
    const Settings s = LoadSettings(Path());
    EXPECT_EQ(s.sensitivity, 25);
    EXPECT_FALSE(s.sound);
    EXPECT_EQ(s.openLamps, 6);
}

TEST_F(SettingsFile, WindowsLineEndsAreReadAndKept) {
    Write(Path(),
          "; written on Windows\r\n\r\n[Form]\r\nsound=1\r\nmt4-path=C:\\MT4\r\nMaxS=40\r\n"
          "[Window]\r\nLeft=10\r\n");
    const Settings s = LoadSettings(Path());
    EXPECT_TRUE(s.sound);
    EXPECT_EQ(s.terminals.front().path, "C:\\MT4");
    EXPECT_EQ(s.sensitivity, 40);

    EXPECT_EQ(SaveSettings(Path(), s), "");
    const std::string text = Read(Path());
    // A doubled CR would mean that a value kept its old CR and then got a new line end.
    EXPECT_EQ(text.find("\r\r"), std::string::npos);
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        // Must stop the test on failure, because the next line reads the character before the LF.
        ASSERT_GT(at, 0u);
        EXPECT_EQ(text[at - 1], '\r') << "bare LF at " << at;
    }
    EXPECT_NE(text.find("Left=10\r\n"), std::string::npos);
}

// Keys already in the file are updated where they stand, and missing ones are added at the end of
// their section. Spacing is made uniform, while the quotes around the foreign value of Extra stay.
TEST_F(SettingsFile, RewriteKeepsEverythingElse) {
    Write(Path(),
          "; settings of Orvanel\n"
          "\n"
          "[Window]\n"
          "; position on screen\n"
          "Left=10\n"
          "Note=a=b ; not a comment\n"
          "[Form]\n"
          "mt4-path=C:\\Old\\MT4\n"
          "sound=0\n"
          "Extra=\"kept quoted\"\n"
          "[Later]\n"
          "Path=D:\\data\\x\n"
          "; the end\n");
    Settings s;
    s.sound = true;
    s.terminals.front().path = "C:\\New\\MT4";
    EXPECT_EQ(SaveSettings(Path(), s), "");
    // The closing comment stays last, so the new section goes in before it.
    EXPECT_EQ(Read(Path()),
              "; settings of Orvanel\n"
              "\n"
              "\n"
              "[Window]\n"
              "\n"
              "; position on screen\n"
              "Left=10\n"
              "Note=a=b ; not a comment\n"
              "\n"
              "\n"
              "[Form]\n"
              "mt4-path=C:\\New\\MT4\n"
              "sound=1\n"
              "Extra=\"kept quoted\"\n"
              "hint=1\n"
              "OpenS=4\n"
              "CloseS=1\n"
              "MaxS=25\n"
              "serverindex=0\n"
              "\n"
              "\n"
              "[Later]\n"
              "Path=D:\\data\\x\n"
              "\n"
              "\n"
              "[Notifications]\n"
              "enabled=1\n"
              "; the end\n");
}

TEST_F(SettingsFile, FileOfCommentsOnlyIsKept) {
    Write(Path(), "; first\n\n; second\r\n");
    EXPECT_EQ(SaveSettings(Path(), Settings{}), "");
    const std::string text = Read(Path());
    // Searching backwards from position 0 tests that the text starts with this prefix. The input
    // mixes LF and CRLF, and the saved lines use CRLF.
    EXPECT_EQ(text.rfind("; first\r\n\r\n; second\r\n[Form]\r\n", 0), 0u) << text;
}

TEST_F(SettingsFile, ByteOrderMarkStaysInFront) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string keys =
        "sound=1\r\nhint=1\r\nOpenS=4\r\nCloseS=1\r\nMaxS=25\r\n"
        "serverindex=0\r\nmt4-path=\r\n";
    // The mark must not hide the section header behind it, or the save would add a second [Form].
    // Both starts, with a key to replace and with none, have to end in the same file.
    for (const std::string& before : {bom + "[Form]\r\nsound=0\r\n", bom + "[Form]\r\n"}) {
        Write(Path(), before);
        Settings s;
        s.sound = true;
        EXPECT_EQ(SaveSettings(Path(), s), "");
        EXPECT_EQ(Read(Path()),
                  bom + "[Form]\r\n" + keys + "\r\n\r\n[Notifications]\r\nenabled=1\r\n");
    }
}

TEST_F(SettingsFile, FailuresThrowAndKeepTheFile) {
    const std::string blocker = Path("not-a-directory");
    Write(blocker, "x");
    // The parent is an ordinary file, so nothing can be created below it.
    EXPECT_THROW((void)SaveSettings(blocker + "/orvanel.INI", Settings{}), Error);

    // A path that is a directory cannot be read, so it is not overwritten as if it were empty.
    std::filesystem::create_directory(Path("dir.INI"));
    EXPECT_THROW((void)SaveSettings(Path("dir.INI"), Settings{}), Error);

    EXPECT_TRUE(std::filesystem::is_directory(Path("dir.INI")));
}

TEST_F(SettingsFile, PathWithABreakKeepsItsOldValueAndTheRestIsSaved) {
    // Written as it is, the LF path would put a second [Form] with sound=0 into the file. The NUL
    // row gives its length of 10 because a plain literal would end at the NUL.
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"LF", "/opt/mt4\n[Form]\nsound=0"},
        {"CR", "/opt/mt4\rsound=0"},
        {"NUL", std::string("/opt/mt4\0x", 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(Path(), "[Form]\nmt4-path=C:\\MT4\nExtra=1\n");
        Settings s;
        s.sound = true;
        s.sensitivity = 40;
        s.terminals.front().path = c.path;
        const std::string skipped = SaveSettings(Path(), s);
        // A skipped value is reported in the returned text and not thrown, so the other fields
        // still reach the file.
        EXPECT_NE(skipped.find("line break"), std::string::npos);
        const Settings back = LoadSettings(Path());
        EXPECT_EQ(back.terminals.front().path, "C:\\MT4");
        EXPECT_TRUE(back.sound);
        EXPECT_EQ(back.sensitivity, 40);
        EXPECT_NE(Read(Path()).find("Extra=1"), std::string::npos);
    }
}

}  // namespace
}  // namespace orvanel
