/*
 * These tests pin down how language text is chosen, read and looked up, and how font, colour and
 * multi-line values are parsed. Language files are written into a temporary directory, then loaded
 * either directly or through the translator, which adds the rule for when a file is read again.
 * The remaining parsers take plain strings and are checked against tables of input and expected
 * result. An absent optional in those tables means the input gave no usable value, which is
 * distinct from an empty string.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <map>

#include "i18n/FontDescription.h"
#include "i18n/Language.h"
#include "i18n/LanguageFile.h"
#include "i18n/Translator.h"
#include "i18n/ValueLines.h"

namespace orvanel {
namespace {

class LanguageDir : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so no test writes to a
    // directory that was never created.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // The directory as the program passes it: with its trailing separator.
    std::string Dir() const { return dir_.path().toStdString() + "/"; }

    // Writing to an existing name replaces its content, which the tests use to change a language
    // file between loads. The stream closes on return, so the data is flushed before the caller
    // opens the path.
    std::string Write(const std::string& name, const std::string& data) const {
        const std::string path = Dir() + name;
        // Binary mode keeps CR and LF exactly as given; text mode on Windows would turn each LF
        // into CR LF and spoil the line-ending cases.
        std::ofstream out(path, std::ios::binary);
        out << data;
        return path;
    }

    QTemporaryDir dir_;
};

TEST(LanguageMarker, CnAnywhereMeansChinese) {
    // The match is case-sensitive and needs the two letters together, so "CN" and "c n" both fall
    // back to index 1, as does an empty marker.
    const std::map<std::string, int> cases = {
        {"en", 1}, {"cn", 0}, {"zh-cn", 0}, {"cn-x", 0}, {"CN", 1}, {"", 1}, {"c n", 1},
    };
    for (const auto& [marker, index] : cases) {
        EXPECT_EQ(LanguageIndexForMarker(marker), index) << marker;
        // The index doubles as the position in the language list, so reordering that list without
        // renumbering its entries fails here.
        EXPECT_EQ(Languages()[static_cast<size_t>(index)].index, index);
    }
}

TEST_F(LanguageDir, LinesAndKeys) {
    const struct {
        const char* name;
        std::string text;
        std::map<std::string, std::optional<std::string>> expected;
    } cases[] = {
        {"CR LF", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"LF", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
        {"CR", "a=1\rb=2\r", {{"a", "1"}, {"b", "2"}}},
        {"mixed and blank lines", "a=1\r\n\n\rb=2\n\r\nc=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {"first = splits", "TForm1.Caption=x=y==", {{"TForm1.Caption", "x=y=="}}},
        {"no trimming", " k = v \r\nk=w", {{" k ", " v "}, {"k", "w"}, {" k", std::nullopt}}},
        {"empty value and empty key",
         "TForm1.Label27.Caption=\r\n=v",
         {{"TForm1.Label27.Caption", ""}, {"", "v"}}},
        {"line without =",
         "just text\r\n[Section]\r\n;x=1",
         {{"just text", std::nullopt}, {";x", "1"}}},
        {"last occurrence wins", "help=a.txt\r\nhelp=b.txt\r\nhelp=c.txt", {{"help", "c.txt"}}},
        {"case-sensitive keys", "Help=upper", {{"Help", "upper"}, {"help", std::nullopt}}},
        {"header keys",
         "!LanguageID=1033\r\n!LanguageName=English",
         {{"!LanguageID", "1033"}, {"!LanguageName", "English"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LanguageFile file;
        ASSERT_TRUE(file.Load(Write("ENU.txt", c.text)));
        // Only the listed keys are checked; an extra entry in the table would go unnoticed.
        for (const auto& [key, value] : c.expected) {
            EXPECT_EQ(file.Raw(key), value) << "key '" << key << "'";
            // Raw tells a missing key from an empty value, while Translate gives an empty string
            // for both.
            EXPECT_EQ(file.Translate(key), value.value_or("")) << "key '" << key << "'";
        }
    }
}

TEST(LanguageFileText, BreakMarkersExpandOnLookup) {
    // Only the exact four-character marker counts, in either case. In "<<BR>>" the inner marker
    // becomes CR LF and the outer brackets stay, giving "<", a break, then ">".
    const struct {
        const char* raw;
        const char* translated;
    } cases[] = {
        {"a<br>b", "a\r\nb"},     {"a<BR>b<Br>c<bR>", "a\r\nb\r\nc\r\n"},
        {"<BR><BR>", "\r\n\r\n"}, {"<B R>< BR><BR", "<B R>< BR><BR"},
        {"<<BR>>", "<\r\n>"},
    };
    for (const auto& c : cases) {
        LanguageFile file;
        file.Parse(std::string("k=") + c.raw);
        EXPECT_EQ(file.Raw("k"), c.raw);
        EXPECT_EQ(file.Translate("k"), c.translated) << c.raw;
    }
}

TEST_F(LanguageDir, UnreadableFileLeavesEmptyTable) {
    LanguageFile file;
    // Seeding an entry first makes the next checks meaningful: a failed load must drop the old
    // table, not merely leave a new one empty.
    file.Parse("help=x");
    EXPECT_FALSE(file.Load(Dir() + "missing.txt"));
    EXPECT_TRUE(file.Entries().empty());
    EXPECT_EQ(file.Translate("help"), "");

    std::filesystem::create_directory(Dir() + "folder.txt");
    EXPECT_FALSE(file.Load(Dir() + "folder.txt"));

    // An empty file loads successfully with no entries, so the return value is what separates it
    // from an unreadable one.
    EXPECT_TRUE(file.Load(Write("empty.txt", "")));
    EXPECT_TRUE(file.Entries().empty());
}

TEST_F(LanguageDir, TranslatorAppliesEachLanguageOnce) {
    Translator t;
    EXPECT_EQ(t.CurrentLanguageIndex(), -1);
    EXPECT_EQ(t.Translate("help"), "");

    Write("ENU.txt", "help=help_en.txt\r\ntm=Time<BR>");
    ASSERT_TRUE(t.ApplyLanguage(1, Dir()));
    EXPECT_EQ(t.CurrentLanguageIndex(), 1);
    EXPECT_TRUE(t.LastLoadSucceeded());
    EXPECT_EQ(t.Translate("help"), "help_en.txt");
    EXPECT_EQ(t.Translate("tm"), "Time\r\n");
    EXPECT_EQ(t.Translate("absent"), "");

    // Applying the current language again reads nothing.
    Write("ENU.txt", "help=changed.txt");
    // False here means nothing changed, not that loading failed; the rewritten file stays unseen
    // while its language is current.
    EXPECT_FALSE(t.ApplyLanguage(1, Dir()));
    EXPECT_EQ(t.Translate("help"), "help_en.txt");

    // No CHS.txt: the language still changes, with every lookup empty.
    EXPECT_TRUE(t.ApplyLanguage(0, Dir()));
    EXPECT_EQ(t.CurrentLanguageIndex(), 0);
    EXPECT_FALSE(t.LastLoadSucceeded());
    EXPECT_EQ(t.Translate("help"), "");
    EXPECT_TRUE(t.Table().Entries().empty());

    // Switching away and back does read the file again, so the text written earlier now appears.
    EXPECT_TRUE(t.ApplyLanguage(1, Dir()));
    EXPECT_EQ(t.Translate("help"), "changed.txt");

    // An index outside the two languages is refused and the current one stays selected.
    for (int bad : {-1, 2}) {
        EXPECT_FALSE(t.ApplyLanguage(bad, Dir()));
        EXPECT_EQ(t.CurrentLanguageIndex(), 1);
    }
}

TEST(FontDescriptionParsing, Fields) {
    using S = std::optional<std::string>;
    using I = std::optional<int>;
    // Fields split on comma or semicolon and are trimmed, and those past the sixth are ignored.
    // Style letters are upper-cased in input order and unknown ones dropped: "bxUiSZ" gives
    // "BUIS", while "X" gives a present but empty style, unlike a blank field. A size must be a
    // whole number, so "9.5" gives none but -11 is kept.
    const struct {
        const char* value;
        S name;
        I size;
        S style;
        S pitch;
        S color;
        S charset;
    } cases[] = {
        {"Tahoma,8,,fpDefault,clWindowText,GB2312_CHARSET",
         "Tahoma",
         8,
         {},
         "fpDefault",
         "clWindowText",
         "GB2312_CHARSET"},
        {" MS Sans Serif ; 10 ; BI ; ; 0 ; 1 ", "MS Sans Serif", 10, "BI", {}, "0", "1"},
        {"宋体,9", "宋体", 9, {}, {}, {}, {}},
        {"", {}, {}, {}, {}, {}, {}},
        {",,,,,", {}, {}, {}, {}, {}, {}},
        {"Arial,big,bxUiSZ", "Arial", {}, "BUIS", {}, {}, {}},
        {"Arial,12,X", "Arial", 12, "", {}, {}, {}},
        {"Arial,-11,S", "Arial", -11, "S", {}, {}, {}},
        {"Arial,9.5", "Arial", {}, {}, {}, {}, {}},
        {"a,1,B,p,c,s,extra,more", "a", 1, "B", "p", "c", "s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const FontDescription f = ParseFontDescription(c.value);
        EXPECT_EQ(f.name, c.name);
        EXPECT_EQ(f.size, c.size);
        EXPECT_EQ(f.style, c.style);
        EXPECT_EQ(f.pitch, c.pitch);
        EXPECT_EQ(f.color, c.color);
        EXPECT_EQ(f.charset, c.charset);
    }
}

TEST(FontColor, NamesAndNumbersInBlueGreenRedOrder) {
    // Red sits in the lowest byte, so 255 is pure red and $FF0000 pure blue. The largest number
    // accepted is 16777215, three full bytes; one more is rejected.
    const struct {
        const char* text;
        std::optional<FontColor> color;
    } cases[] = {
        {"clRed", FontColor{255, 0, 0}},
        {"CLNAVY", FontColor{0, 0, 128}},
        {"clWhite", FontColor{255, 255, 255}},
        {"255", FontColor{255, 0, 0}},
        {"$FF0000", FontColor{0, 0, 255}},
        {"$00FF00", FontColor{0, 255, 0}},
        {"0", FontColor{0, 0, 0}},
        {"16777215", FontColor{255, 255, 255}},
        // System colours and anything unreadable keep the control's colour.
        {"clWindowText", std::nullopt},
        {"16777216", std::nullopt},
        {"$", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"12px", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseFontColor(c.text), c.color) << c.text;
    }
}

TEST(ValueLines, EveryBreakEndsALineAndAFinalOneAddsNone) {
    // CR LF counts as one break, so "one\r\r\n" holds two breaks and gives "one" and an empty
    // line. A lone break gives one empty line, whereas empty text gives none.
    const struct {
        const char* text;
        QStringList lines;
    } cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"one\ntwo\rthree", {"one", "two", "three"}},
        {"one\r\n\r\n", {"one", ""}},
        {"\n", {""}},
        {"\r", {""}},
        {"one\n\n\n", {"one", "", ""}},
        {"one\r\rtwo", {"one", "", "two"}},
        {"\r\n\n", {"", ""}},
        {"one\r\r\n", {"one", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(ValueLines(text), c.lines);
        // The joined form is the same lines without a string per line.
        EXPECT_EQ(JoinedValueLines(text), c.lines.join(u'\n'));
    }
}

TEST(ValueLines, NewestLinesKeepsTheLastAndCountsThem) {
    // Unlike ValueLines, a final break here opens one more empty line: "one\ntwo\nthree\n" with a
    // limit of 2 keeps "three\n", counted as "three" plus an empty line. The count covers the
    // lines kept, not those in the whole text.
    const struct {
        const char* text;
        int max;
        const char* newest;
        int lines;
    } cases[] = {
        {"", 3, "", 0},
        {"one", 3, "one", 1},
        {"one\ntwo\nthree", 3, "one\ntwo\nthree", 3},
        {"one\ntwo\nthree", 2, "two\nthree", 2},
        {"one\ntwo\nthree\n", 2, "three\n", 2},
        {"\n", 3, "\n", 2},
        {"\n\n", 1, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from -1, a value no row expects, exposes a call that leaves the count
        // unwritten, even for empty text where 0 is expected.
        int lines = -1;
        EXPECT_EQ(NewestLines(QString::fromLatin1(c.text), c.max, &lines),
                  QString::fromLatin1(c.newest));
        EXPECT_EQ(lines, c.lines);
    }
}

}  // namespace
}  // namespace orvanel
