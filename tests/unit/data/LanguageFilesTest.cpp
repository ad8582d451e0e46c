// The language files shipped beside the executable: the window relabels itself from them and the
// running code composes alarm lines, update texts and help-file paths from them, so a missing,
// misspelt or malformed key shows up only as a silently untranslated control or an empty text.

#include <gtest/gtest.h>

#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "i18n/FontDescription.h"
#include "i18n/Language.h"
#include "i18n/LanguageFile.h"

namespace orvanel {
namespace {

// Checks the two language files CHS.txt and ENU.txt in the data directory against tables of
// expected keys and texts. The parameterised fixture loads one file twice, as raw bytes for the
// encoding and line-end checks and as a parsed LanguageFile for the value checks, so each test in
// it runs once per language. The tests at the end load both files and compare their keys,
// translations and placeholders. The key tables are shared: a new key has to be entered in one of
// them, or the unknown-key test rejects the files that carry it. File names are appended to this
// directory as they stand, so the macro must end with a separator.
const std::string kDataDir = ORVANEL_DATA_DIR;

// The text is compared with the English file byte for byte, with list items still joined by a
// literal <BR>. For the other language just its accelerator and its count of trailing blanks serve
// as the model.
struct DesignText {
    const char* key;
    const char* text;
};

// The window's own (English) design texts. The English file repeats them exactly, blanks and
// accelerators included, since the layout was made for them.
const DesignText kDesignTexts[] = {
    // What a screen reader calls the controls that have no caption of their own.
    {"TForm1.ListBox1.AccessibleName", "Symbol list"},
    {"TForm1.Memo1.AccessibleName", "Alarm Log"},
    {"TForm1.ListView1.AccessibleName", "Current positions"},
    {"TForm1.TrackBar1.AccessibleName", "Sensitivity"},
    {"TForm1.TrackBar1.AccessibleDescription",
     "Lamp signal value: further left lights lamps at weaker signals"},
    {"TForm1.Memo3.AccessibleName", "Expert advisor help"},
    {"TForm1.TerminalList.AccessibleName", "Terminals"},
    {"TForm1.Memo2.AccessibleName", "Instructions for use"},
    {"TForm1.Edit3.AccessibleName", "Mirror index"},
    {"TForm1.Memo4.AccessibleName", "Mirror list"},
    {"TForm1.HistoryChart.AccessibleName", "Signal history chart"},
    {"TForm1.Caption", "Orvanel 2.0  ---Long-term, steady earnings! "},
    {"TForm1.TabSheet1.Caption", "&Signal"},
    {"TForm1.TabSheet2.Caption", "Advanced &Settings"},
    {"TForm1.TabSheet3.Caption", "&About"},
    {"TForm1.TabSheet4.Caption", "test"},
    {"TForm1.Label1.Caption", "Symbol: "},
    {"TForm1.Label2.Caption", "Price: "},
    {"TForm1.Label3.Caption", "Market Time: "},
    {"TForm1.Label3.Hint", "That is Greenwich Mean Time"},
    {"TForm1.Label5.Caption", "Signal values: "},
    {"TForm1.Label5.Hint",
     "Positive number indicates a long, negative numbers short, the largest absolute value is 1"},
    {"TForm1.Label10.Caption", " Long signals:"},
    {"TForm1.Label11.Caption", "Short signals:"},
    {"TForm1.Image17.Hint",
     "Green up arrow for the bull market, down the red arrow for the bear market"},
    {"TForm1.Label27.Caption", "Symbol list:"},
    {"TForm1.GroupBox3.Caption", "Alarm Set"},
    {"TForm1.Label12.Caption", "Alarm Log:  "},
    {"TForm1.Label13.Caption", "Lamp number for open:"},
    {"TForm1.ComboBox1.Items.Text", "None<BR>1<BR>2<BR>3<BR>4<BR>5<BR>6<BR>7<BR>8"},
    {"TForm1.ComboBox1.Hint",
     "When the lamps is more than this number, you are prompted to open a order."},
    {"TForm1.CheckBox2.Caption", "Sound Alarm "},
    {"TForm1.AlertsButton.Caption", "Alerts..."},
    {"TForm1.AlertsButton.Hint",
     "E-mail and push messages for every alarm, for when you are away from the desk"},
    {"TForm1.ListView1.Columns.Item0.Caption", "Symbol"},
    {"TForm1.ListView1.Columns.Item1.Caption", "Type"},
    {"TForm1.ListView1.Columns.Item2.Caption", "Number"},
    {"TForm1.Label15.Caption", "Every lamp signal  value: "},
    {"TForm1.Label15.Hint", "Namely, this value is smaller then the signal more sensitive to"},
    {"TForm1.CheckBox1.Caption", "Show hint "},
    {"TForm1.CheckBox3.Caption", "Desktop notifications for alarms "},
    {"TForm1.GroupBox4.Caption", "MT4 (Meta trader 4.0) auto trade Settings  "},
    {"TForm1.Label16.Caption", "Select MT4 install directory :        "},
    {"TForm1.Button1.Caption", "Select"},
    {"TForm1.Button2.Caption", "&Call MT4"},
    {"TForm1.TerminalGroup.Caption", "Terminals"},
    {"TForm1.TerminalList.Hint",
     "The signal files go to every terminal; \"Call MT4\" starts the selected one"},
    {"TForm1.TerminalList.Columns.Item0.Caption", "Directory"},
    {"TForm1.TerminalList.Columns.Item1.Caption", "Prefix"},
    {"TForm1.TerminalList.Columns.Item2.Caption", "Suffix"},
    {"TForm1.TerminalList.Columns.Item3.Caption", "Map"},
    {"TForm1.TerminalListEmpty.Caption", "No terminal yet: click Select or Add."},
    {"TForm1.TerminalPrefixLabel.Caption", "Prefix:"},
    {"TForm1.TerminalPrefix.Hint", "Put before every symbol's file name, for example \"m.\""},
    {"TForm1.TerminalSuffixLabel.Caption", "Suffix:"},
    {"TForm1.TerminalSuffix.Hint",
     "Put after every symbol's file name, for example \"m\" for EURUSDm"},
    {"TForm1.TerminalMapLabel.Caption", "Map:"},
    {"TForm1.TerminalMap.Hint",
     "Broker names of single symbols, for example EURUSD=EURUSD.pro;GBPUSD=GBPUSDm"},
    {"TForm1.TerminalAdd.Caption", "Add"},
    {"TForm1.TerminalRemove.Caption", "Remove"},
    {"TForm1.Label21.Caption", "Instructions for use:  "},
    {"TForm1.Label24.Caption", "Product Homepage:"},
    {"TForm1.Label28.Caption", "Support: "},
    {"TForm1.Button7.Caption", "Update"},
    {"TForm1.Label32.Caption", "Lamp number for close: "},
    {"TForm1.ComboBox2.Items.Text", "None<BR>0<BR>1<BR>2<BR>3<BR>4<BR>5<BR>6<BR>7<BR>8"},
    {"TForm1.ComboBox2.Hint",
     "When the lamps is less than this number, you are prompted to close a order."},
    {"TForm1.TrayIcon1.Hint", "Orvanel 2.0"},
    {"TForm1.N1.Caption", "&Restore"},
    {"TForm1.N2.Caption", "&Exit"},
    {"TForm1.HistoryPage.Caption", "&History"},
    {"TForm1.HistoryLabel1.Caption", "Span:"},
    {"TForm1.HistorySpan.Items.Text", "Last hour<BR>Last day<BR>Last week<BR>Last 90 days"},
    {"TForm1.HistoryAllSymbols.Caption", "All symbols"},
    {"TForm1.HistoryAllSymbols.Hint", "Export every symbol instead of the selected one"},
    {"TForm1.HistoryExport.Caption", "Export CSV..."},
    {"TForm1.HistoryChart.Hint",
     "Signal (left axis) and price (right axis) against poll time; the shaded band is the alarm "
     "threshold"},
    {"TForm1.HistoryExportTrips.Caption", "Export round trips..."},
    {"TForm1.HistoryExportTrips.Hint",
     "Write the round trips of following the alarms (symbol, open and close times and prices, "
     "pips) as CSV"},
    {"TForm1.HistoryScoreCurve.Hint", "Realised pips of following the alarms over the span"},
    {"TForm1.OverviewPage.Caption", "&Overview"},
};

// Window texts whose design text is Chinese or is data of the build (links, product title).
const char* const kOtherWindowKeys[] = {
    "TForm1.Label14.Caption", "TForm1.Button6.Caption", "TForm1.Label17.Caption",
    "TForm1.Label19.Caption", "TForm1.Label20.Caption", "TForm1.Label18.Caption",
    "TForm1.Label23.Caption", "TForm1.Label22.Caption", "TForm1.Label26.Caption",
    "TForm1.Label25.Caption",
};

// Looked up by the running code.
const char* const kCodeKeys[] = {
    "acc_long",
    "acc_short",
    "acc_trend_up",
    "acc_trend_down",
    "acc_trend_none",
    "hist_acc_summary",
    "hist_acc_empty",
    "help",
    "ea_help",
    "orvanel_pro",
    "ptb",
    "pts",
    "ptc",
    "pri",
    "tm",
    "CurrVer1",
    "CurrVer2",
    "showmessage1",
    "hist_poll",
    "hist_market",
    "hist_signal",
    "hist_price",
    "hist_buy",
    "hist_sell",
    "hist_close",
    "hist_export_title",
    "hist_exported",
    "score_figures",
    "score_none",
    "score_export_title",
    "score_exported",
    "ov_table",
    "ov_table_description",
    "ov_symbol",
    "ov_signal",
    "ov_lamps",
    "ov_arrow",
    "ov_change",
    "ov_position",
    "ov_alarm",
    "ov_sparkline",
    "ov_trips",
    "ov_gained",
    "ov_realised",
    "ov_note",
    "mirror_list_hint",
    "chooser_incomplete",
    "alerts_title",
    "alerts_mail",
    "alerts_push",
    "alerts_enabled",
    "alerts_url",
    "alerts_from",
    "alerts_to",
    "alerts_user",
    "alerts_password",
    "alerts_push_url",
    "alerts_format",
    "alerts_chat_id",
    "alerts_test",
    "alerts_test_sent",
    "alerts_waiting",
    "alerts_secret_kept",
};

// These keys are checked for a value in the header test, not in the test that walks the window and
// code keys. They are listed as known so that the unknown-key test lets them pass.
const char* const kHeaderKeys[] = {
    "!LanguageID",
    "!LanguageName",
    "!TranslationAuthor",
    "!TranslationAuthorEmail",
    "!TranslationDefaultFont",
};

// Controls whose text the program sets at run time: a key for them would overwrite live values,
// and one for the marker label would even switch the build's language.
const char* const kProgramOwned[] = {
    "HistorySymbol",
    "HistoryStatus",
    "Label6",
    "Label7",
    "Label8",
    "Label9",
    "Edit1",
    "Edit2",
    "Edit3",
    "Memo1",
    "Memo4",
    "Label29",
    "Label30",
    "Label31",
    "HistoryScoreFigures",
    "HistoryScoreStatus",
};

// Binary mode keeps CR LF pairs as they are on every platform, which the line-end test depends on.
// A file that cannot be opened yields an empty string rather than an error, so callers must check
// the size.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool IsValidUtf8(const std::string& bytes) {
    // Stateless makes a character cut off at the very end count as an error. Otherwise the decoder
    // would hold the partial bytes back for a next call and report nothing.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding takes place when the result is converted to a QString, so this variable is needed
    // although its content is not used. Without it hasError() would have nothing to report.
    QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    return !decoder.hasError();
}

// Text that ends in CR LF yields a last empty part: "a\r\nb\r\n" gives "a", "b" and "". Empty
// input gives one empty part, so the result is never empty and back() may be called on it.
std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find("\r\n", start);
        // When no further CR LF is found, end is npos and the length is far too large. substr then
        // cuts it to what remains, which is the last part.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 2;
    }
}

// Counts plain spaces only, not tabs or full-width blanks. The size test comes first so that an
// empty or all-blank text stops the loop before the index would wrap below zero.
std::size_t TrailingBlanks(const std::string& text) {
    std::size_t n = 0;
    while (n < text.size() && text[text.size() - 1 - n] == ' ')
        ++n;
    return n;
}

// The letter after a single "&" (the accelerator), or 0 when there is none.
char Accelerator(const std::string& text) {
    // Comparing i + 1 with the size, rather than i with size - 1, keeps an empty text from
    // wrapping round. It also means that a "&" at the very end counts as no accelerator.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        // The letter is raised to upper case, so "&s" and "&S" compare equal. The cast is needed
        // because toupper is undefined for the negative values that bytes of a UTF-8 character can
        // have as plain char.
        if (text[i] == '&' && text[i + 1] != '&')
            return char(std::toupper((unsigned char)text[i + 1]));
        // A doubled "&&" stands for a literal ampersand, so both characters are stepped over. In
        // "A && &B" the pair at 2 and 3 is skipped and the "&" at 5 gives 'B'; without the extra
        // step, the second half of the pair would be taken for an accelerator before the blank.
        if (text[i] == '&')
            ++i;
    }
    return 0;
}

// The set drops repeated keys, so a key entered twice in a file goes unnoticed here. Its sorted
// order is what set_difference needs further down.
std::set<std::string> KeysOf(const LanguageFile& file) {
    std::set<std::string> keys;
    for (const auto& [key, value] : file.Entries())
        keys.insert(key);
    return keys;
}

// The index selects the entry in Languages() that the file must agree with. Index and file name
// are paired by hand where the suite is instantiated, and the header test fails if they do not
// match.
struct LanguageCase {
    int index;
    const char* file;
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay beside
// LanguageCase. Reports then show the file name instead of the bytes of the struct.
void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.file;
}

class LanguageFiles : public ::testing::TestWithParam<LanguageCase> {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on
    // non-empty bytes and a loaded file.
    void SetUp() override {
        path_ = kDataDir + GetParam().file;
        bytes_ = ReadBytes(path_);
        ASSERT_FALSE(bytes_.empty()) << path_;
        ASSERT_TRUE(file_.Load(path_)) << path_;
    }
    // Turns a missing key into an empty text, so the two look alike here. Tests that must tell
    // them apart ask file_.Raw directly.
    std::string Value(const char* key) const { return file_.Raw(key).value_or(""); }

    std::string path_;
    std::string bytes_;
    LanguageFile file_;
};

TEST_P(LanguageFiles, AreUtf8WithCrLfLinesAndNoByteOrderMark) {
    EXPECT_TRUE(IsValidUtf8(bytes_));
    // rfind with position 0 can match at the start only, so it acts as a "starts with" test that
    // does not search the whole file. The same idiom is used for the prefixes below.
    EXPECT_NE(bytes_.rfind("\xEF\xBB\xBF", 0), 0u) << "byte-order mark";
    std::vector<std::string> lines = SplitCrLf(bytes_);
    // The empty part that SplitCrLf leaves after a final CR LF proves that the last line is
    // terminated.
    EXPECT_EQ(lines.back(), "") << "the last line lacks its CR LF";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // The pairs have been removed by the split, so a CR or LF still found in a line stood
        // alone.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos)
            << "bare CR or LF in line " << i + 1;
        // A non-blank line without "=" would be dropped by the reader without a word.
        if (!line.empty()) {
            EXPECT_NE(line.find('='), std::string::npos) << "line " << i + 1 << ": " << line;
        }
    }
}

TEST_P(LanguageFiles, HeaderNamesTheLanguageAndAUsableFont) {
    // The expected locale ID and name come from the program's own table, so the file and the code
    // cannot drift apart unnoticed.
    const LanguageInfo& info = Languages()[GetParam().index];
    for (const char* key : kHeaderKeys)
        EXPECT_FALSE(Value(key).empty()) << key;
    EXPECT_EQ(Value("!LanguageID"), std::to_string(info.localeId));
    EXPECT_EQ(Value("!LanguageName"), info.name);
    FontDescription font = ParseFontDescription(Value("!TranslationDefaultFont"));
    // This has to be a fatal check, since the optional is dereferenced on the next line. The same
    // goes for the size below.
    ASSERT_TRUE(font.name.has_value());
    EXPECT_FALSE(font.name->empty());
    ASSERT_TRUE(font.size.has_value());
    EXPECT_GE(*font.size, 8);
    EXPECT_LE(*font.size, 12);
}

TEST_P(LanguageFiles, CarryEveryWindowAndCodeKeyWithAText) {
    std::vector<const char*> required;
    for (const DesignText& d : kDesignTexts)
        required.push_back(d.key);
    required.insert(required.end(), std::begin(kOtherWindowKeys), std::end(kOtherWindowKeys));
    required.insert(required.end(), std::begin(kCodeKeys), std::end(kCodeKeys));
    for (const char* key : required) {
        // Raw separates a key that is absent from one with an empty value. The check is fatal, so
        // the first missing key ends the test and later ones show up only once it has been added.
        ASSERT_TRUE(file_.Raw(key).has_value()) << "missing key " << key;
        EXPECT_FALSE(Value(key).empty()) << "empty value for " << key;
    }
}

TEST_P(LanguageFiles, HoldNoUnknownKeyAndNoneForProgramOwnedControls) {
    std::set<std::string> known(std::begin(kHeaderKeys), std::end(kHeaderKeys));
    for (const DesignText& d : kDesignTexts)
        known.insert(d.key);
    known.insert(std::begin(kOtherWindowKeys), std::end(kOtherWindowKeys));
    known.insert(std::begin(kCodeKeys), std::end(kCodeKeys));
    for (const std::string& key : KeysOf(file_)) {
        // A misspelt key relabels nothing and no reader notices.
        EXPECT_TRUE(known.count(key)) << "unknown key " << key;
        // A control whose text is the program's still has a name a screen reader reads.
        if (key.ends_with(".AccessibleName") || key.ends_with(".AccessibleDescription")) {
            // Some program-owned controls do have such names in the design table, for example
            // Edit3, Memo1 and Memo4. Without this exemption they would fail the next check.
            continue;
        }
        for (const char* name : kProgramOwned) {
            // The closing dot makes the control name match as a whole, so "Label6" does not also
            // forbid a "Label60". This check is separate from the known-key test: it still fails
            // when somebody adds a program-owned key to the tables above.
            EXPECT_NE(key.rfind(std::string("TForm1.") + name + ".", 0), 0u) << key;
        }
    }
}

// The hint tells the user which buttons to click, so a renamed button must be renamed in the hint
// too. In English, "No terminal yet: click Select or Add." has to contain "Select" and "Add".
TEST_P(LanguageFiles, TheEmptyTerminalListNamesTheButtonsByTheirCaptions) {
    const std::string line = Value("TForm1.TerminalListEmpty.Caption");
    for (const char* button : {"TForm1.Button1.Caption", "TForm1.TerminalAdd.Caption"}) {
        std::string caption = Value(button);
        // The hint names the buttons without accelerator marks, so "&" is taken out before the
        // search. The rest of the caption must appear in the hint unchanged.
        caption.erase(std::remove(caption.begin(), caption.end(), '&'), caption.end());
        EXPECT_NE(line.find(caption), std::string::npos) << line << " lacks " << caption;
    }
}

TEST_P(LanguageFiles, KeepTheDesignAcceleratorsAndTrailingBlanks) {
    for (const DesignText& d : kDesignTexts) {
        std::string value = Value(d.key);
        // A design text without an accelerator gives 0, so a translation may not add one either.
        // Where there is one, the letter itself must be the same: "Advanced &Settings" requires
        // 'S' in both languages.
        EXPECT_EQ(Accelerator(value), Accelerator(d.text)) << d.key << " = '" << value << "'";
        // The number of blanks must match exactly: "Alarm Log:  " ends in two, and so must its
        // translation.
        EXPECT_EQ(TrailingBlanks(value), TrailingBlanks(d.text)) << d.key << " = '" << value << "'";
    }
}

TEST_P(LanguageFiles, LampNumberListsKeepTheirNumbers) {
    // The program reads the selected lamp number from these items; only "None" may be translated.
    struct ListCase {
        const char* key;
        // The number that follows "None": the list for opening starts at 1, the one for closing at
        // 0.
        int first;
    };
    for (ListCase list :
         {ListCase{"TForm1.ComboBox1.Items.Text", 1}, ListCase{"TForm1.ComboBox2.Items.Text", 0}}) {
        // Translate is used here because it yields the items on CR LF lines, whereas Raw would
        // leave them joined by <BR> and the split would find a single item.
        std::vector<std::string> items = SplitCrLf(file_.Translate(list.key));
        // One item for "None" plus the numbers from first to 8. A first of 1 gives 9 items and a
        // first of 0 gives 10. A wrong count stops the test before the items are indexed.
        ASSERT_EQ(items.size(), std::size_t(9 - list.first + 1)) << list.key;
        EXPECT_FALSE(items[0].empty()) << list.key;
        for (std::size_t i = 1; i < items.size(); ++i) {
            // Item 0 is "None", so item i holds first + i - 1. In the closing list item 1 is "0"
            // and item 9 is "8"; in the opening list item 8 is "8".
            EXPECT_EQ(items[i], std::to_string(list.first + int(i) - 1))
                << list.key << " item " << i;
        }
    }
}

TEST_P(LanguageFiles, NameHelpTextsThatShipBesideThem) {
    for (const char* key : {"help", "ea_help"}) {
        std::string name = Value(key);
        // Resolved against the executable's directory: a plain name can never leave it.
        ASSERT_EQ(name.find_first_of("/\\:"), std::string::npos) << key << " = " << name;
        // A leading dot is refused as well, which rules out ".." even though it contains no
        // separator.
        ASSERT_NE(name.rfind('.', 0), 0u) << key << " = " << name;
        std::string text = ReadBytes(kDataDir + name);
        // ReadBytes returns nothing for a missing file, so the size check covers both a wrong name
        // and a stub. A fault here means the file named by the key has to be added or the key
        // corrected.
        EXPECT_GT(text.size(), 500u) << name << " is missing or nearly empty";
        EXPECT_TRUE(IsValidUtf8(text)) << name;
    }
    EXPECT_NE(Value("help"), Value("ea_help"));
}

TEST_P(LanguageFiles, AlarmLinePiecesKeepTheFieldsApart) {
    // A line is prompt + symbol + "pri" + price + "tm" + time, joined with nothing in between.
    for (const char* prompt : {"ptb", "pts", "ptc"}) {
        std::string line =
            Value(prompt) + "EURUSD" + Value("pri") + "1.08421" + Value("tm") + "2026.12.15 10:30";
        // Each field must be bounded by characters that cannot be read as part of it, and the dot
        // is excluded around the numbers. Between two fields the pattern needs a boundary on
        // either side, so "pri" and "tm" must each supply at least two bytes. The bytes of a
        // Chinese character count as boundaries, so no blanks are required there.
        std::regex apart(
            R"(^.*[^A-Za-z0-9]EURUSD[^A-Za-z0-9.].*[^A-Za-z0-9.]1\.08421[^A-Za-z0-9.].*[^A-Za-z0-9.]2026\.12\.15 10:30$)");
        EXPECT_TRUE(std::regex_match(line, apart)) << line;
    }
    std::string offer = Value("CurrVer1") + "2.2" + Value("CurrVer2");
    // The version must be set off on both sides. A dot is refused before it, since "1.2.2" would
    // read as another version, but allowed after it, so the sentence may end there.
    EXPECT_TRUE(std::regex_match(offer, std::regex(R"(^.*[^0-9.]2\.2[^0-9].*$)"))) << offer;
}

TEST_P(LanguageFiles, LinksAreAddressesTheShellCanOpen) {
    for (const char* key :
         {"TForm1.Label18.Caption", "TForm1.Label23.Caption", "TForm1.Label26.Caption"}) {
        std::string url = Value(key);
        // Trailing blanks are tolerated and cut off before the match. For a text of blanks only,
        // find_last_not_of returns npos, adding 1 wraps to 0, and the whole text is erased, so the
        // match then fails.
        url.erase(url.find_last_not_of(' ') + 1);
        // Demands https, a lower-case host name and a slash after it, so a bare host without a
        // path is refused. No blank may occur anywhere in the address.
        EXPECT_TRUE(std::regex_match(url, std::regex(R"(^https://[a-z0-9.-]+\.[a-z]+/[^ ]*$)")))
            << key << " = " << url;
    }
    // The program puts "mailto:" in front itself.
    EXPECT_TRUE(std::regex_match(Value("TForm1.Label25.Caption"),
                                 std::regex(R"(^[a-z0-9.]+@[a-z0-9.-]+\.[a-z]+$)")));
}

// The match is exact, including the two blanks before the dashes. The rest of the caption is free
// to be translated.
TEST_P(LanguageFiles, WindowCaptionKeepsTheProductPrefix) {
    // scripts/run finds the main window by this prefix.
    EXPECT_EQ(Value("TForm1.Caption").rfind("Orvanel 2.0  ---", 0), 0u) << Value("TForm1.Caption");
}

INSTANTIATE_TEST_SUITE_P(Shipped, LanguageFiles,
                         ::testing::Values(LanguageCase{0, "CHS.txt"}, LanguageCase{1, "ENU.txt"}),
                         [](const auto& info) {
                             // The abbreviation becomes the suffix of the test name. GoogleTest
                             // accepts only letters, digits and underscores there, and the names
                             // must differ from each other.
                             return std::string(Languages()[info.param.index].abbreviation);
                         });

TEST(LanguageFilesTogether, HaveTheSameKeys) {
    LanguageFile chinese, english;
    ASSERT_TRUE(chinese.Load(kDataDir + "CHS.txt"));
    ASSERT_TRUE(english.Load(kDataDir + "ENU.txt"));
    std::set<std::string> zh = KeysOf(chinese), en = KeysOf(english);
    std::vector<std::string> onlyZh, onlyEn;
    // Run in both directions, since one difference shows only the keys that the other file lacks.
    // All of them are gathered into one message instead of stopping at the first.
    std::set_difference(zh.begin(), zh.end(), en.begin(), en.end(), std::back_inserter(onlyZh));
    std::set_difference(en.begin(), en.end(), zh.begin(), zh.end(), std::back_inserter(onlyEn));
    std::ostringstream diff;
    for (const auto& k : onlyZh)
        diff << " CHS-only:" << k;
    for (const auto& k : onlyEn)
        diff << " ENU-only:" << k;
    EXPECT_TRUE(onlyZh.empty() && onlyEn.empty()) << diff.str();
}

TEST(LanguageFilesTogether, EnglishRepeatsTheDesignAndChineseTranslatesIt) {
    LanguageFile chinese, english;
    ASSERT_TRUE(chinese.Load(kDataDir + "CHS.txt"));
    ASSERT_TRUE(english.Load(kDataDir + "ENU.txt"));
    int translated = 0;
    for (const DesignText& d : kDesignTexts) {
        // Raw leaves <BR> unexpanded, which is the form the design table uses. A missing key turns
        // into an empty text and fails here as a difference.
        EXPECT_EQ(english.Raw(d.key).value_or(""), d.text) << d.key;
        // The comparison adds 1 for each text that differs from the design. A key missing from the
        // Chinese file would be counted as translated too; the test for required keys catches that
        // case.
        translated += chinese.Raw(d.key).value_or("") != d.text;
    }
    // Only the tray tooltip, which is the bare product name, reads the same in both.
    EXPECT_GE(translated, int(std::size(kDesignTexts)) - 1);
    for (const char* key : {"help", "ea_help", "ptb", "pts", "ptc", "CurrVer1", "showmessage1"}) {
        // Compares the optionals themselves, so a key missing from both files is equal and fails.
        // For the two help keys it means that each language names its own help text.
        EXPECT_NE(chinese.Raw(key), english.Raw(key)) << key;
    }
}

// The code fills in %1, %2...: a translation that drops one loses a path or a count.
TEST(LanguageFilesTogether, KeepTheCodeKeysPlaceholders) {
    LanguageFile chinese, english;
    ASSERT_TRUE(chinese.Load(kDataDir + "CHS.txt"));
    ASSERT_TRUE(english.Load(kDataDir + "ENU.txt"));
    // Collects the distinct markers of a text. A set is used because a translation may change
    // their order or repeat one, and only the presence of each matters.
    const auto placeholders = [](const std::string& text) {
        std::set<std::string> found;
        for (std::size_t at = text.find('%'); at != std::string::npos;
             at = text.find('%', at + 1)) {
            // Only "%" followed by 1 to 9 counts, so a percent sign in running text is ignored.
            // The size check covers a "%" at the very end.
            if (at + 1 < text.size() && text[at + 1] >= '1' && text[at + 1] <= '9') {
                // Takes two characters, so just the first digit is looked at: "%12" is recorded as
                // "%1".
                found.insert(text.substr(at, 2));
            }
        }
        return found;
    };
    for (const char* key : kCodeKeys) {
        EXPECT_EQ(placeholders(chinese.Raw(key).value_or("")),
                  placeholders(english.Raw(key).value_or("")))
            << key;
    }
    // The loop above would also pass if both files had lost the marker. Fixing the English text to
    // exactly "%1" closes that gap, and through the loop it binds the Chinese one as well.
    EXPECT_EQ(placeholders(english.Raw("mirror_list_hint").value_or("")),
              std::set<std::string>{"%1"});
}

}  // namespace
}  // namespace orvanel
