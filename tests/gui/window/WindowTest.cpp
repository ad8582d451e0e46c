/*
 * Drives a whole TForm1 against a local SoapMirror and checks what the user would see in the
 * controls and what lands on disk. A typical test sets the mirror's payload and the files of a
 * temporary folder, starts the window, which polls once by itself, then works controls found by
 * object name or asks for further polls. Message boxes and sounds go into recorders instead of the
 * desktop, so a test can count them. Files and payload must be in place before the window starts,
 * because it reads them while starting, and the saved files are checked after close(). The last
 * tests run the program's entry function and the single-instance lock, partly with a raised signal
 * or a child process.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QWidget>
#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "GuiFixture.h"
#include "SoapMirror.h"
#include "app/AppEntry.h"
#include "app/HistoryPage.h"
#include "app/MessageSink.h"
#include "app/TForm1.h"
#include "feed/PollEngine.h"
#include "platform/app/DesktopNotifier.h"
#include "platform/app/SingleInstance.h"
#include "session/Session.h"
#include "settings/Settings.h"

namespace orvanel {
namespace {

using guitest::LedgerCount;

using guitest::Control;
using guitest::LongLamps;
using guitest::ShortLamps;

using guitest::RecordingSink;
using guitest::SoapMirror;

// Each entry exercises a different path of the translation: plain captions, an empty value, a
// hint, a list split at <BR>, one column heading, a menu action, the tray and a font. The trailing
// blanks of the last five lines matter, because alarm lines are joined from them: "BUY " +
// "EURUSD" + " at " + "1.2345" + " on " + time.
constexpr const char* kLanguageFile =
    "!LanguageID=1033\r\n"
    "!TranslationDefaultFont=DejaVu Sans,10,,,clBlack,ANSI_CHARSET\r\n"
    "TForm1.Caption=Orvanel under test\r\n"
    "TForm1.Label27.Caption=Symbols:\r\n"
    "TForm1.Label13.Caption=\r\n"
    "TForm1.TabSheet2.Caption=Settings page\r\n"
    "TForm1.GroupBox3.Caption=Alarms\r\n"
    "TForm1.Label3.Hint=GMT<BR>time\r\n"
    "TForm1.ComboBox1.Items.Text=None<BR>one<BR>two<BR>three<BR>four<BR>five<BR>six<BR>seven<BR>"
    "eight\r\n"
    "TForm1.ListView1.Columns.Item1.Caption=Side\r\n"
    "TForm1.N1.Caption=&Show\r\n"
    "TForm1.TrayIcon1.Hint=Orvanel tray\r\n"
    "TForm1.Label22.!Font=,14,B\r\n"
    "help=help.txt\r\n"
    "ea_help=ea.txt\r\n"
    "orvanel_pro=Orvanel Test Title\r\n"
    "ptb=BUY \r\n"
    "pts=SELL \r\n"
    "ptc=CLOSE \r\n"
    "pri= at \r\n"
    "tm= on \r\n";

std::string ReadFile(const std::string& path) {
    return guitest::ReadBytes(path);
}

// The image number is kept as a dynamic property on the label, so a test reads it without
// comparing pixels. A label that never got the property reads as 0, which counts as unlit for both
// rows.
int LampImage(const QLabel* label) {
    return label->property(TForm1::kImageIndexProperty).toInt();
}

// Lit lamps of a row as a string of 0 and 1, L1 first.
std::string LitPattern(const std::array<QLabel*, 8>& row, int litImage) {
    // With litImage 1, lamps holding images 1, 1, 0, 0, 0, 0, 0, 0 give "11000000". The long row
    // is read with 1 and the short row with 2, so a lamp lit in the wrong colour shows as 0.
    std::string pattern;
    for (const QLabel* lamp : row) {
        pattern += LampImage(lamp) == litImage ? '1' : '0';
    }
    return pattern;
}

// Gives each test a fresh folder, mirror and recorders. Tests hold the window in a local variable,
// so it is gone before these members, which the environment refers to by pointer and by captured
// this.
class WindowTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test starts a window on a
    // half-made folder.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The slash at the end is needed: Path() and WriteFile() append the bare file name.
        appDir_ = dir_.path().toStdString() + "/";
        ASSERT_TRUE(guitest::WriteAppFiles(appDir_, kLanguageFile, "Help line 1\r\nHelp line 2\r\n",
                                           mirror_.BaseUrl()));
        // A default reply for tests that set none. A signal of 0 lights no lamp and opens no
        // position, so the start-up poll leaves the alarm log as it was loaded.
        mirror_.SetPayload(Payload({{"EURUSD", "0"}}));
    }

    // Returns void because the ASSERT macros need it. A failure leaves this helper, not the
    // calling test, though the test is still marked as failed.
    void WriteFile(const std::string& name, const std::string& content) {
        ASSERT_TRUE(guitest::WriteBytes(appDir_ + name, content));
    }
    std::string Path(const std::string& name) const { return appDir_ + name; }

    // Points the program and its data at the same folder, so Path() finds what the window reads as
    // well as what it writes. Tests that need another sink or a notifier change the returned copy
    // before they start the window.
    AppEnvironment Env() {
        AppEnvironment env;
        env.appDir = appDir_;
        env.dataDir = appDir_;
        env.settingsPath = Path("orvanel.INI");
        env.messages = &sink_;
        env.playSound = [this](const std::string& path) { sounds_.push_back(path); };
        env.fetchTimeouts = {2000, 2000, 2000};
        env.pollTimeouts = {2000, 2000, 2000};
        return env;
    }

    // A payload of one record per (symbol, signal); every call moves the market time on by a
    // minute, so no poll looks stale.
    std::string Payload(const std::vector<std::pair<std::string, std::string>>& records) {
        // SetUp makes the first payload, which carries 10:01:00, so a first reply set by a test
        // itself is already at least a minute later.
        return clock_.Payload(records);
    }

    // Creates and shows the window and waits until its start-up poll has ended.
    std::unique_ptr<TForm1> Start() { return guitest::StartWindow(Env(), 10000); }

    void Poll(TForm1& form) { ASSERT_TRUE(guitest::PollOnce(form, 10000)); }

    // The payload is exchanged before the poll is asked for, and it stays on the mirror
    // afterwards, so a later plain Poll() gets the same records and the same market time again.
    void PollWith(TForm1& form, const std::vector<std::pair<std::string, std::string>>& records) {
        mirror_.SetPayload(Payload(records));
        Poll(form);
    }

    // Declared first and so destroyed last: the folder outlives the mirror and the recorders.
    QTemporaryDir dir_;
    std::string appDir_;
    SoapMirror mirror_;
    RecordingSink sink_;
    // Paths of the sounds the window asked for, in order; nothing is played.
    std::vector<std::string> sounds_;
    guitest::SignalClock clock_;
};

TEST_F(WindowTest, StartsWithAllFilesAndShowsTheFirstPoll) {
    WriteFile("log.txt", "old line 1\r\nold line 2\r\n");
    // Two addresses, while the fixture's server.txt holds one, so a count of 2 below can come only
    // from the mirror's reply.
    mirror_.SetMirrorList(mirror_.BaseUrl() + "\r\n" + mirror_.BaseUrl() + "/webservice/x\r\n");
    auto form = Start();

    EXPECT_TRUE(sink_.errors.isEmpty()) << sink_.errors.join(u'|').toStdString();
    EXPECT_FALSE(Control<QTabWidget>(form, "PageControl1")
                     ->isTabVisible(Control<QTabWidget>(form, "PageControl1")
                                        ->indexOf(Control<QWidget>(form, "TabSheet4"))));
    EXPECT_TRUE(form->SessionState().PollTimer()->isActive());
    EXPECT_EQ(form->SessionState().PollTimer()->interval(), 15000);
    EXPECT_EQ(form->StatusText(), QStringLiteral("Connected!"));
    EXPECT_EQ(Control<QPlainTextEdit>(form, "Memo2")->toPlainText(),
              QStringLiteral("Help line 1\nHelp line 2"));
    EXPECT_EQ(Control<QPlainTextEdit>(form, "Memo3")->toPlainText(), QStringLiteral("Expert help"));
    EXPECT_EQ(Control<QLabel>(form, "Label22")->text(), QStringLiteral("Orvanel Test Title"));
    // The mirror list follows the server's reply; the alarm log continues the saved one.
    EXPECT_EQ(form->Mirrors().Count(), 2);
    // Two line breaks for two addresses: the text shown keeps the break after the last one.
    EXPECT_EQ(Control<QPlainTextEdit>(form, "Memo4")->toPlainText().count(u'\n'), 2);
    // The memo can be compared as a whole because the first poll's signal is 0 and so adds no
    // alarm line.
    EXPECT_EQ(Control<QPlainTextEdit>(form, "Memo1")->toPlainText(),
              QStringLiteral("old line 1\nold line 2"));

    ASSERT_EQ(Control<QListWidget>(form, "ListBox1")->count(), 1);
    EXPECT_EQ(Control<QListWidget>(form, "ListBox1")->currentRow(), 0);
    EXPECT_EQ(Control<QLabel>(form, "Label6")->text(), QStringLiteral("EURUSD"));
    EXPECT_EQ(Control<QLabel>(form, "Label7")->text(), QStringLiteral("1.2345"));
    EXPECT_EQ(Control<QLabel>(form, "Label8")->text(), QStringLiteral("2026.12.15 10:01:00"));
    EXPECT_EQ(Control<QLabel>(form, "Label9")->text(), QStringLiteral("0"));
    EXPECT_EQ(form->TrayHint(), QStringLiteral("Orvanel--EURUSD"));
}

// Without a list there is no address to call, hence no SOAP call and a disconnected status, yet
// the timer must keep running.
TEST_F(WindowTest, MissingMirrorListIsReportedOnceAndPollingGoesOn) {
    QFile::remove(QString::fromStdString(Path("server.txt")));
    auto form = Start();

    ASSERT_EQ(sink_.errors.size(), 1);
    EXPECT_TRUE(sink_.errors[0].startsWith(QStringLiteral("Cannot open file ")));
    EXPECT_TRUE(sink_.errors[0].contains(QStringLiteral("server.txt")));
    EXPECT_TRUE(form->SessionState().PollTimer()->isActive());
    EXPECT_EQ(form->StatusText(), QStringLiteral("Disconnect!"));
    EXPECT_NE(ReadFile(Path("error_log.txt")), "");
    EXPECT_EQ(mirror_.SoapCalls(), 0);
}

TEST_F(WindowTest, FailedMirrorRefreshIsLoggedWithoutAMessageBox) {
    mirror_.SetRedirectMirrorList(true);
    auto form = Start();

    EXPECT_TRUE(sink_.errors.isEmpty());
    const std::string log = ReadFile(Path("error_log.txt"));
    // rfind with position 0 tests only the start of the text, so this is a "starts with" check;
    // the same idiom comes back in later tests.
    EXPECT_EQ(log.rfind("302 Found, , ", 0), 0u) << log;
    // The list stays as loaded and the first poll still runs on it.
    EXPECT_EQ(form->Mirrors().Count(), 1);
    EXPECT_EQ(mirror_.SoapCalls(), 1);
    EXPECT_EQ(form->StatusText(), QStringLiteral("Connected!"));
    EXPECT_TRUE(form->SessionState().PollTimer()->isActive());
}

// The language file is optional for running: its loss costs one message, while the captions built
// into the form stay and polling starts as usual.
TEST_F(WindowTest, MissingLanguageFileKeepsDesignTextsAndIsReportedOnce) {
    QFile::remove(QString::fromStdString(Path("ENU.txt")));
    auto form = Start();

    ASSERT_EQ(sink_.errors.size(), 1);
    EXPECT_TRUE(sink_.errors[0].contains(QStringLiteral("ENU.txt")));
    EXPECT_EQ(Control<QLabel>(form, "Label27")->text(), QStringLiteral("Symbol list:"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Orvanel 2.0  ---Long-term, steady earnings! "));
    EXPECT_TRUE(form->SessionState().PollTimer()->isActive());
}

// The texts are loaded independently of each other. The missing help.txt must not keep the expert
// help or the title, which come from other entries of the same language file, from being shown.
TEST_F(WindowTest, MissingHelpFileIsReportedOnce) {
    QFile::remove(QString::fromStdString(Path("help.txt")));
    auto form = Start();

    ASSERT_EQ(sink_.errors.size(), 1);
    EXPECT_TRUE(sink_.errors[0].endsWith(QStringLiteral("help.txt.")));
    EXPECT_EQ(Control<QPlainTextEdit>(form, "Memo3")->toPlainText(), QStringLiteral("Expert help"));
    EXPECT_EQ(Control<QLabel>(form, "Label22")->text(), QStringLiteral("Orvanel Test Title"));
}

TEST_F(WindowTest, LanguageFileRelabelsNamedParts) {
    // An empty payload leaves the display, and so the tray tooltip, as the language set it.
    mirror_.SetPayload("");
    auto form = Start();

    EXPECT_EQ(form->windowTitle(), QStringLiteral("Orvanel under test"));
    EXPECT_EQ(Control<QLabel>(form, "Label27")->text(), QStringLiteral("Symbols:"));
    // An empty value keeps the design text.
    EXPECT_EQ(Control<QLabel>(form, "Label13")->text(), QStringLiteral("Lamp number for open:"));
    EXPECT_EQ(Control<QTabWidget>(form, "PageControl1")
                  ->tabText(Control<QTabWidget>(form, "PageControl1")
                                ->indexOf(Control<QWidget>(form, "TabSheet2"))),
              QStringLiteral("Settings page"));
    EXPECT_EQ(Control<QGroupBox>(form, "GroupBox3")->title(), QStringLiteral("Alarms"));
    // <BR> in the file becomes a carriage return and line feed in the tooltip.
    EXPECT_EQ(Control<QLabel>(form, "Label3")->toolTip(), QStringLiteral("GMT\r\ntime"));
    // Eight <BR> marks give nine entries, "None" at index 0 and "eight" at index 8, so that the
    // index is the number of lamps.
    ASSERT_EQ(Control<QComboBox>(form, "ComboBox1")->count(), 9);
    EXPECT_EQ(Control<QComboBox>(form, "ComboBox1")->itemText(8), QStringLiteral("eight"));
    // Putting translated items into the box must not lose the selection, which a cleared QComboBox
    // would; the default of four lamps is still chosen.
    EXPECT_EQ(Control<QComboBox>(form, "ComboBox1")->currentIndex(), 4);
    EXPECT_EQ(Control<QTreeWidget>(form, "ListView1")->headerItem()->text(1),
              QStringLiteral("Side"));
    // Only Item1 is translated, so the column beside it keeps its built-in heading.
    EXPECT_EQ(Control<QTreeWidget>(form, "ListView1")->headerItem()->text(0),
              QStringLiteral("Symbol"));
    EXPECT_EQ(Control<QAction>(form, "N1")->text(), QStringLiteral("&Show"));
    EXPECT_EQ(Control<QSystemTrayIcon>(form, "TrayIcon1")->toolTip(),
              QStringLiteral("Orvanel tray"));
    EXPECT_EQ(form->TrayHint(), QStringLiteral("Orvanel tray"));
    EXPECT_EQ(form->font().pointSize(), 10);
    // The font entry leaves the family name blank and sets only size and style, and it overrides
    // the form-wide size of 10 for this one label.
    EXPECT_EQ(Control<QLabel>(form, "Label22")->font().pointSize(), 14);
    EXPECT_TRUE(Control<QLabel>(form, "Label22")->font().bold());
    EXPECT_EQ(form->Language().CurrentLanguageIndex(), 1);
}

// One row of the table below: slider position and signal go in, the two lamp rows, the arrow image
// and the tray image come out. An arrow of -1 means that no arrow is shown.
struct LampCase {
    int slider;
    const char* signal;
    const char* longLit;
    const char* shortLit;
    int arrow;
    int tray;
};

TEST_F(WindowTest, PollPaintsLampsArrowTrayAndSignalColour) {
    // The slider value divided by 800 is the signal per lamp, and part lamps are cut off. At 25
    // that is 0.03125, so 0.09375 lights exactly 3 and 0.0937 only 2, while 0.3 would give 9 and
    // stops at 8. At 100 it is 0.125, so 0.99 gives 7.92 and lights 7. The sign picks the row.
    const LampCase cases[] = {
        {25, "0.09375", "11100000", "00000000", 4, 1},
        {25, "0.0937", "11000000", "00000000", 4, 1},
        {25, "0.3", "11111111", "00000000", 4, 1},
        {25, "-0.0625", "00000000", "11000000", 3, 2},
        {25, "0", "00000000", "00000000", -1, 0},
        {100, "1", "11111111", "00000000", 4, 1},
        {100, "0.99", "11111110", "00000000", 4, 1},
    };
    auto form = Start();
    // Index 0 is "None", which prompts no alarms, so the strong signals below leave the ledger and
    // the alarm log alone.
    Control<QComboBox>(form, "ComboBox1")->setCurrentIndex(0);
    // The colour for a zero signal is that of the theme, so it is read from a widget that is not
    // recoloured rather than written as a constant.
    const QColor windowText =
        Control<QGroupBox>(form, "GroupBox1")->palette().color(QPalette::WindowText);
    for (const LampCase& c : cases) {
        SCOPED_TRACE(c.signal);
        // The slider has to move before the poll: the lamps are painted by the refresh that the
        // poll brings, not by the slider.
        Control<QSlider>(form, "TrackBar1")->setValue(c.slider);
        PollWith(*form, {{"EURUSD", c.signal}});
        EXPECT_EQ(LitPattern(LongLamps(form), 1), c.longLit);
        EXPECT_EQ(LitPattern(ShortLamps(form), 2), c.shortLit);
        EXPECT_EQ(LampImage(Control<QLabel>(form, "Image17")), c.arrow);
        EXPECT_EQ(form->TrayIndex(), c.tray);
        const double signal = std::atof(c.signal);
        const QColor expected = signal > 0   ? QColor(0, 128, 0)
                                : signal < 0 ? QColor(255, 0, 0)
                                             : windowText;
        EXPECT_EQ(Control<QLabel>(form, "Label9")->palette().color(QPalette::WindowText), expected);
    }
}

// At 25 a signal of 0.1 lights 0.1 / 0.03125 = 3.2, so 3 lamps. At 40 a lamp stands for 0.05 and
// the same signal lights 2, but only once a refresh has run.
TEST_F(WindowTest, SliderChangesThePerLampValueAtOnceAndTheLampsOnRefresh) {
    auto form = Start();
    Control<QComboBox>(form, "ComboBox1")->setCurrentIndex(0);
    PollWith(*form, {{"EURUSD", "0.1"}});
    EXPECT_EQ(LitPattern(LongLamps(form), 1), "11100000");

    Control<QSlider>(form, "TrackBar1")->setValue(40);
    EXPECT_EQ(Control<QLineEdit>(form, "Edit1")->text(), QStringLiteral("0.05"));
    EXPECT_EQ(LitPattern(LongLamps(form), 1), "11100000");
    form->ListBox1Click();
    EXPECT_EQ(LitPattern(LongLamps(form), 1), "11000000");
}

TEST_F(WindowTest, ClickingASymbolShowsItAndAnEmptyListDoesNothing) {
    auto form = Start();
    // Clearing the list leaves the session's records as they are, so the click handler meets a
    // view without a current row and must simply return.
    Control<QListWidget>(form, "ListBox1")->clear();
    form->ListBox1Click();
    EXPECT_TRUE(sink_.errors.isEmpty()) << sink_.errors.join(u'|').toStdString();

    Control<QComboBox>(form, "ComboBox1")->setCurrentIndex(0);
    // The second name carries a suffix, "GBPUSDm", and the label and the tray hint below show it
    // as "GBPUSD".
    PollWith(*form, {{"EURUSD", "0.1"}, {"GBPUSDm", "-0.2"}});
    ASSERT_EQ(Control<QListWidget>(form, "ListBox1")->count(), 2);
    EXPECT_EQ(Control<QLabel>(form, "Label6")->text(), QStringLiteral("EURUSD"));
    // Item views take mouse events on their viewport, and visualItemRect() gives viewport
    // coordinates, so the click is sent there and not to the list itself.
    const QRect second = Control<QListWidget>(form, "ListBox1")
                             ->visualItemRect(Control<QListWidget>(form, "ListBox1")->item(1));
    QTest::mouseClick(Control<QListWidget>(form, "ListBox1")->viewport(), Qt::LeftButton, {},
                      second.center());
    EXPECT_EQ(Control<QLabel>(form, "Label6")->text(), QStringLiteral("GBPUSD"));
    EXPECT_EQ(Control<QLabel>(form, "Label9")->text(), QStringLiteral("-0.2"));
    EXPECT_EQ(form->TrayHint(), QStringLiteral("Orvanel--GBPUSD"));
    EXPECT_EQ(form->TrayIndex(), 2);

    // The same symbols again keep the user's choice.
    PollWith(*form, {{"EURUSD", "0.1"}, {"GBPUSDm", "-0.3"}});
    EXPECT_EQ(Control<QListWidget>(form, "ListBox1")->currentRow(), 1);
    EXPECT_EQ(Control<QLabel>(form, "Label9")->text(), QStringLiteral("-0.3"));
    // Another set of symbols starts again at the first.
    PollWith(*form, {{"EURUSD", "0.1"}, {"USDJPY", "0.4"}});
    // One symbol changed, so row 1 would now mean something else; the selection goes back to row
    // 0.
    EXPECT_EQ(Control<QListWidget>(form, "ListBox1")->currentRow(), 0);
    EXPECT_EQ(Control<QLabel>(form, "Label6")->text(), QStringLiteral("EURUSD"));
}

// A reply whose records cannot reach the terminal is not taken: the list, the records and the
// view stay those of the last good poll, so a click on a symbol shows that symbol's own values.
TEST_F(WindowTest, AReplyTheTerminalCannotTakeLeavesListRecordsAndViewTogether) {
    // The terminal's files folder must exist before the window starts, as the record files are
    // written into it by the polls.
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("mt4/experts/files")));
    WriteFile("orvanel.INI", "[Form]\r\nOpenS=0\r\nmt4-path=" + appDir_ + "mt4\r\n");
    auto form = Start();
    PollWith(*form, {{"EURUSD", "0.1"}, {"GBPUSD", "-0.2"}});
    auto* list = Control<QListWidget>(form, "ListBox1");
    ASSERT_EQ(list->count(), 2);

    // From here on the record files cannot be created, while the mirror itself still answers
    // correctly.
    ASSERT_TRUE(QDir(QString::fromStdString(appDir_ + "mt4/experts/files")).removeRecursively());
    // Three symbols in another order, one of them known but with a new signal. If the list were
    // taken without the records, or the other way round, the count, the name at row 1 or the value
    // shown for it would differ.
    PollWith(*form, {{"USDJPY", "0.5"}, {"AUDUSD", "-0.6"}, {"EURUSD", "0.7"}});
    EXPECT_EQ(form->StatusText(), QStringLiteral("Disconnect!"));
    const std::string log = ReadFile(Path("error_log.txt"));
    EXPECT_NE(log.find("Cannot create file"), std::string::npos) << log;
    // First and last occurrence are the same, so the failure is logged once although the reply
    // holds three records.
    EXPECT_EQ(log.find("Cannot create file"), log.rfind("Cannot create file")) << log;
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("GBPUSD"));
    EXPECT_EQ(form->SessionState().Records().size(), 2u);

    // Clicking after the refused reply proves that row and record still belong together: row 1
    // must give the old -0.2, not the -0.6 of the new reply's second record.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    EXPECT_EQ(Control<QLabel>(form, "Label6")->text(), QStringLiteral("GBPUSD"));
    EXPECT_EQ(Control<QLabel>(form, "Label9")->text(), QStringLiteral("-0.2"));
    EXPECT_EQ(form->TrayHint(), QStringLiteral("Orvanel--GBPUSD"));
    EXPECT_TRUE(sink_.errors.isEmpty()) << sink_.errors.join(u'|').toStdString();
}

// The list can change through a click, a drag or a key, and a click on the row already chosen
// changes nothing in the list at all. Each of these must lead to exactly one refresh, since a
// refresh is also an alarm pass and may step a position.
TEST_F(WindowTest, EveryChangeOfTheRowByTheUserRefreshesOnce) {
    auto form = Start();
    PollWith(*form, {{"EURUSD", "0.1"}, {"GBPUSD", "-0.2"}, {"USDJPY", "0.3"}});
    auto* list = Control<QListWidget>(form, "ListBox1");
    ASSERT_EQ(list->count(), 3);
    QSignalSpy refreshes(&form->SessionState(), &Session::viewChanged);
    // Works out the position when it is called, so the clicks land correctly even if the list was
    // repainted after the table below was built.
    const auto at = [list](int row) { return list->visualItemRect(list->item(row)).center(); };
    // The action is started with row "from" selected and must end with row "to" selected.
    struct Case {
        const char* name;
        int from;
        std::function<void()> act;
        int to;
    };
    const Case cases[] = {
        {"left click on another row", 0,
         [&] { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at(1)); }, 1},
        {"left click on the current row", 1,
         [&] { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at(1)); }, 1},
        {"right click on another row", 1,
         [&] { QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at(2)); }, 2},
        {"press on one row, drag to the next, release there", 1,
         [&] {
             // The press lands on the row already selected and the drag ends on the next one. A
             // refresh for the press and another for the release would make two, so this sequence
             // catches double counting.
             QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at(1));
             QTest::mouseMove(list->viewport(), at(2));
             QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at(2));
         },
         2},
        {"arrow key", 2, [&] { QTest::keyClick(list, Qt::Key_Up); }, 1},
    };
    const char* symbols[] = {"EURUSD", "GBPUSD", "USDJPY"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Painting the list from the session is not a change of the user's.
        {
            // The signals are held back while the starting row is set; otherwise this move would
            // itself be taken for a user's choice.
            QSignalBlocker quiet(list);
            list->setCurrentRow(c.from);
        }
        // With the list's signals blocked the session has not heard of the new row, so it is told
        // directly and the view refreshed before counting begins.
        form->SessionState().SelectSymbol(c.from);
        form->ListBox1Click();
        ASSERT_EQ(list->currentRow(), c.from);
        // Drops what the preparation caused, so that the count after the action is the action's
        // own.
        refreshes.clear();
        c.act();
        EXPECT_EQ(list->currentRow(), c.to);
        EXPECT_EQ(refreshes.size(), 1);
        EXPECT_EQ(form->SessionState().SelectedIndex(), c.to);
        EXPECT_EQ(Control<QLabel>(form, "Label6")->text(), QString::fromLatin1(symbols[c.to]));
        EXPECT_EQ(form->TrayHint(),
                  QStringLiteral("Orvanel--") + QString::fromLatin1(symbols[c.to]));
    }
    // A poll that keeps the symbols repaints without a refresh of its own beyond the poll's.
    refreshes.clear();
    PollWith(*form, {{"EURUSD", "0.1"}, {"GBPUSD", "-0.2"}, {"USDJPY", "0.3"}});
    EXPECT_EQ(refreshes.size(), 1);
}

// Guards against a message box opened in the middle of a refresh. The click selects row 2 of
// three, and the nested poll shrinks the list to one symbol, so a pass that was still running
// would go on with a row that no longer exists.
TEST_F(WindowTest, ALedgerFailureInAClicksPassIsShownOnlyAfterThePassHasReturned) {
    // The box is a nested event loop; in it, a poll brings fewer symbols than the click saw.
    struct NestedLoopSink : RecordingSink {
        std::function<void()> whileShown;
        void ShowErrorReport(const QString& text) override {
            RecordingSink::ShowErrorReport(text);
            // The callback is taken out before it runs, so a report that arrives inside the nested
            // poll is recorded but does not start another one.
            if (auto run = std::exchange(whileShown, nullptr)) {
                run();
            }
        }
    } sink;
    // The sink is a local declared before the window, so it is still there while the window is
    // being destroyed.
    AppEnvironment env = Env();
    env.messages = &sink;
    auto form = guitest::StartWindow(env, 10000);
    // The default is four lamps, so one step needs 4 x 0.03125 = 0.125. At 0.9 there is room for
    // several steps and each pass makes one, which leaves the later click a step to make and a
    // ledger to write.
    mirror_.SetPayload(Payload({{"EURUSD", "0.9"}, {"GBPUSD", "0.9"}, {"USDJPY", "0.9"}}));
    ASSERT_TRUE(guitest::PollOnce(*form, 10000));
    auto* list = Control<QListWidget>(form, "ListBox1");
    ASSERT_EQ(list->count(), 3);
    // The ledger cannot be written from now on; the next step fails.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(Path("ord.bin"))));
    // A folder that is not empty takes the ledger's name, so writing the file fails whatever the
    // user's rights are.
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("ord.bin/in-the-way")));
    // The size of -0.1 is below the 0.125 of one step, so the nested poll has no position to open
    // for it.
    mirror_.SetPayload(Payload({{"AUDUSD", "-0.1"}}));
    bool polledInside = false;
    sink.whileShown = [&] { polledInside = guitest::PollOnce(*form, 10000); };

    list->setCurrentRow(2);
    // The report comes after setCurrentRow() has returned, so the events have to be run here until
    // the box has been shown and its poll has ended.
    QTRY_VERIFY_WITH_TIMEOUT(polledInside, 10000);
    ASSERT_EQ(sink.errors.size(), 1);
    EXPECT_TRUE(sink.errors[0].contains(QStringLiteral("ord.bin")));
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(Control<QLabel>(form, "Label6")->text(), QStringLiteral("AUDUSD"));
    EXPECT_EQ(form->TrayHint(), QStringLiteral("Orvanel--AUDUSD"));
}

// A stop request may come when nobody is there to close a box, so the failed saves must go to the
// error log, one for each file, and the entry function must still return 0 and give back its lock.
TEST_F(WindowTest, AStopRequestWhoseFilesCannotBeSavedExitsWithoutABox) {
    QTemporaryDir lockDir;
    bool raised = false;
    // RunOrvanel() below does not return until the program ends, so the test acts from a timer
    // that fires inside its event loop.
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<TForm1*>(widget);
            // Waits for a window that has begun polling and has no poll under way. The flag keeps
            // later ticks from raising the signal again while the program is shutting down.
            if (form != nullptr && !raised && form->PollingStarted() &&
                !form->Poll().PollInFlight()) {
                raised = true;
                // A folder in each file's place: no save can replace it, not even root's.
                for (const char* name : {"ord.bin", "log.txt", "server.txt", "orvanel.INI"}) {
                    // The file has to go first, since no folder can be made under a name that a
                    // file holds.
                    QFile::remove(QString::fromStdString(Path(name)));
                    QDir().mkpath(QString::fromStdString(Path(name) + "/in-the-way"));
                }
                std::raise(SIGTERM);
            }
        }
    });
    probe.start(20);
    EXPECT_EQ(RunOrvanel(Env(), lockDir.path()), 0);
    ASSERT_TRUE(raised);
    EXPECT_TRUE(sink_.errors.isEmpty()) << sink_.errors.join(u'|').toStdString();
    const std::string log = ReadFile(Path("error_log.txt"));
    for (const char* name : {"ord.bin", "log.txt", "server.txt", "orvanel.INI"}) {
        EXPECT_NE(log.find(Path(name)), std::string::npos) << name;
    }
    SingleInstance next(QString::fromLatin1(kInstanceName), lockDir.path());
    EXPECT_TRUE(next.TryAcquire());
}

// Reads the position list as text, one row of symbol, side and count for each entry, so that whole
// tables can be compared at once.
std::vector<std::vector<std::string>> Rows(const QTreeWidget* view) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = view->topLevelItem(i);
        rows.push_back({item->text(0).toStdString(), item->text(1).toStdString(),
                        item->text(2).toStdString()});
    }
    return rows;
}

TEST_F(WindowTest, AlarmPassesStepTheLedgerLogAndSound) {
    auto form = Start();
    // Log and sounds are emptied after the start-up poll, so the counts below belong to the passes
    // made here.
    Control<QPlainTextEdit>(form, "Memo1")->clear();
    sounds_.clear();
    Control<QComboBox>(form, "ComboBox1")->setCurrentIndex(3);
    Control<QCheckBox>(form, "CheckBox2")->setChecked(true);
    // The window is minimised so that the next alarm can be seen to bring it back.
    form->showMinimized();

    // x = 0.09375: 0.2 steps to 1, then to 2, then rests.
    PollWith(*form, {{"EURUSD", "0.2"}, {"GBPUSD", "-0.1"}});
    EXPECT_FALSE(form->isMinimized());
    // A click on the list runs another pass over the same records. The first click brings EURUSD
    // from 1 to 2, the second finds nothing left to do, so three lines are logged in all.
    form->ListBox1Click();
    form->ListBox1Click();
    const QStringList lines = Control<QPlainTextEdit>(form, "Memo1")->toPlainText().split(u'\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("BUY EURUSD at 1.2345 on 2026.12.15 ")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("SELL GBPUSD at ")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("BUY EURUSD")));
    EXPECT_EQ(
        Rows(Control<QTreeWidget>(form, "ListView1")),
        (std::vector<std::vector<std::string>>{{"EURUSD", "Buy", "2"}, {"GBPUSD", "Sell", "1"}}));
    // One sound for each step, not one for each pass: the poll stepped two symbols and the first
    // click one.
    EXPECT_EQ(sounds_, std::vector<std::string>(3, Path("open.wav")));
    std::string ledger = ReadFile(Path("ord.bin"));
    // The ledger has a fixed size whatever number of positions is open. Short positions are stored
    // as negative counts, so one GBPUSD sale reads as -1.
    ASSERT_EQ(ledger.size(), 2400u);
    EXPECT_EQ(LedgerCount(ledger, 0), 2);
    EXPECT_EQ(LedgerCount(ledger, 1), -1);

    // From 2 at 0.05 one step closes; no sound with the box unchecked.
    Control<QCheckBox>(form, "CheckBox2")->setChecked(false);
    // A signal of 0.05 is below one step of 0.09375, yet only one of the two EURUSD positions
    // closes in this pass. Closing goes one step at a time, as opening does.
    PollWith(*form, {{"EURUSD", "0.05"}, {"GBPUSD", "-0.1"}});
    EXPECT_TRUE(Control<QPlainTextEdit>(form, "Memo1")
                    ->toPlainText()
                    .split(u'\n')
                    .last()
                    .startsWith(QStringLiteral("CLOSE EURUSD")));
    EXPECT_EQ(form->Positions().Count(0), 1);
    EXPECT_EQ(sounds_.size(), 3u);

    // The button empties the view and the saved ledger together, so the positions do not come back
    // at the next start.
    Control<QPushButton>(form, "Button6")->click();
    EXPECT_EQ(Control<QTreeWidget>(form, "ListView1")->topLevelItemCount(), 0);
    ledger = ReadFile(Path("ord.bin"));
    EXPECT_EQ(LedgerCount(ledger, 0), 0);
    EXPECT_EQ(LedgerCount(ledger, 1), 0);
}

TEST_F(WindowTest, TheAlarmLogKeepsItsNewest5000LinesInTheMemoAndInLogTxt) {
    // The window with a session of its own, and as the program starts: the session first, the
    // memo's document made beside the window and handed to the memo when it is painted.
    for (const bool sessionFirst : {false, true}) {
        SCOPED_TRACE(sessionFirst ? "as the program starts" : "the window's own session");
        std::string saved;
        // Three lines more than the limit, so that trimming on load shows: with no alarm line
        // added, "old 4" is the oldest of the 5,000 kept.
        for (int i = 1; i <= 5003; ++i) {
            saved += "old " + std::to_string(i) + "\r\n";
        }
        WriteFile("log.txt", saved);
        WriteFile("orvanel.INI", "[Form]\r\nOpenS=0\r\n");
        std::unique_ptr<ProgramWindow> program;
        std::unique_ptr<TForm1> ownForm;
        if (sessionFirst) {
            // The start-up poll steps EURUSD once: its line comes in before the first paint.
            WriteFile("orvanel.INI", "[Form]\r\nOpenS=3\r\n");
            mirror_.SetPayload(Payload({{"EURUSD", "0.2"}}));
            program = std::make_unique<ProgramWindow>(Env());
            // The mirror answers while nothing runs the event loop, so its answers are taken
            // as the window is shown, as they are when they come in while it is built.
            for (int waited = 0; mirror_.SoapCalls() == 0 && waited < 10000; waited += 10) {
                // Blocks this thread without running its events, unlike QTest::qWait(), so the
                // replies stay unprocessed until Show().
                QThread::msleep(10);
            }
            QThread::msleep(300);
            program->Show();
            auto* memo = Control<QPlainTextEdit>(&program->Window(), "Memo1");
            // The first paint gets the newest lines, the start-up poll's after them; the memo
            // takes no typing until the rest is in.
            EXPECT_LT(memo->blockCount(), 1000);
            EXPECT_TRUE(memo->isReadOnly());
            const QTextBlock newest = memo->document()->lastBlock();
            const QString stepLine = newest.text();
            EXPECT_TRUE(stepLine.contains(QStringLiteral("EURUSD"))) << stepLine.toStdString();
            // The step line must follow the newest saved line directly, although the older lines
            // have not been put in yet.
            EXPECT_EQ(newest.previous().text(), QStringLiteral("old 5003"));
            guitest::SettleStartup(program->Window(), 10000);
            // Read-only ends when the rest is in; waiting for that makes the line counts below
            // valid.
            EXPECT_TRUE(QTest::qWaitFor([memo] { return !memo->isReadOnly(); }, 5000));
            EXPECT_EQ(memo->document()->lastBlock().text(), stepLine);
            // The window's own session reads the INI of the other case.
            WriteFile("orvanel.INI", "[Form]\r\nOpenS=0\r\n");
        } else {
            ownForm = Start();
        }
        TForm1* form = sessionFirst ? &program->Window() : ownForm.get();
        auto* memo = Control<QPlainTextEdit>(form, "Memo1");
        // 5,003 old lines and the alarm lines after them: the newest 5,000 stay.
        const auto oldestKept = [memo] {
            // Counts the lines that do not start with "old ". Each of them has pushed out one old
            // line, so with 2 of them the first line must be "old 6". Working it out from the memo
            // keeps the check true in both rounds, which log different numbers of alarm lines.
            const int alarms = static_cast<int>(
                memo->toPlainText().split(u'\n').filter(QRegularExpression("^(?!old )")).size());
            return QString("old %1").arg(4 + alarms);
        };
        EXPECT_EQ(memo->blockCount(), 5000);
        EXPECT_EQ(memo->document()->firstBlock().text(), oldestKept());
        EXPECT_EQ(form->SessionState().AlarmLog(), memo->toPlainText());
        // A document made apart from the memo has its own default font and must have been given
        // the memo's when it was handed over.
        EXPECT_EQ(memo->document()->defaultFont(), memo->font());

        // x = 0.09375: 0.2 steps GBPUSD, and EURUSD unless the start-up poll did already.
        Control<QComboBox>(form, "ComboBox1")->setCurrentIndex(3);
        PollWith(*form, {{"EURUSD", "0.2"}, {"GBPUSD", "-0.2"}});
        EXPECT_EQ(memo->blockCount(), 5000);
        EXPECT_EQ(memo->document()->firstBlock().text(), oldestKept());
        EXPECT_TRUE(memo->document()->lastBlock().text().startsWith(QStringLiteral("SELL GBPUSD")));
        EXPECT_EQ(form->SessionState().AlarmLog(), memo->toPlainText());
        // What the user types is the log's.
        memo->appendPlainText(QStringLiteral("typed"));
        EXPECT_TRUE(form->SessionState().AlarmLog().endsWith(QStringLiteral("\ntyped")));
        // Taken after the typed line, which counts as one more and so pushes out another old line;
        // this is the line that must open the saved file.
        const QString oldestSaved = oldestKept();

        form->close();
        const std::string log = ReadFile(Path("log.txt"));
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5000);
        EXPECT_EQ(log.rfind(oldestSaved.toStdString() + "\r\n", 0), 0u);
        // The window goes before the next round rewrites the files, so two windows never work on
        // the same folder.
        ownForm.reset();
        program.reset();
    }
}

// "None" hides the positions without closing them: the view is empty and 0.9 logs nothing, but the
// ledger still counts the one EURUSD position opened before.
TEST_F(WindowTest, LampNumberNoneShowsNoPositionsAndPromptsNothing) {
    auto form = Start();
    Control<QComboBox>(form, "ComboBox1")->setCurrentIndex(3);
    PollWith(*form, {{"EURUSD", "0.2"}});
    ASSERT_EQ(Control<QTreeWidget>(form, "ListView1")->topLevelItemCount(), 1);
    const QString log = Control<QPlainTextEdit>(form, "Memo1")->toPlainText();

    Control<QComboBox>(form, "ComboBox1")->setCurrentIndex(0);
    PollWith(*form, {{"EURUSD", "0.9"}});
    EXPECT_EQ(Control<QTreeWidget>(form, "ListView1")->topLevelItemCount(), 0);
    EXPECT_EQ(Control<QPlainTextEdit>(form, "Memo1")->toPlainText(), log);
    EXPECT_EQ(form->Positions().Count(0), 1);
}

// A new user whose listed mirrors do not answer learns from the status line which file to
// change; once a mirror has answered, a failure reads as it always does.
TEST_F(WindowTest, StatusNamesTheMirrorListUntilAMirrorAnswers) {
    struct Case {
        const char* languageLine;
        std::string hint;
    };
    const std::string list = Path("server.txt");
    const Case cases[] = {
        {"", "No mirror answers; the mirrors are listed in " + list},
        {"mirror_list_hint=Mirrors: %1 (edit it)\r\n", "Mirrors: " + list + " (edit it)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.languageLine);
        WriteFile("ENU.txt", std::string(kLanguageFile) + c.languageLine);
        // The first address is a port where nothing listens, so each call on it fails; the second
        // is the working mirror that is reached when the first is given up.
        WriteFile("server.txt",
                  "http://127.0.0.1:" + std::to_string(guitest::ClosedLoopbackPort()) + "\r\n" +
                      mirror_.BaseUrl());
        // Emptied for each round, because closing the first round saves the mirror index it had
        // reached, and the second round must start on the closed mirror again.
        WriteFile("orvanel.INI", "");
        auto form = Start();
        // Without an entry in the language file a built-in text is used; with one, %1 stands for
        // the path of the list.
        const QString hinted = QString::fromStdString("Disconnect!  " + c.hint);
        // The start-up poll was the first failure on the closed mirror; the rest until it is left.
        EXPECT_EQ(form->StatusText(), hinted);
        // The loop begins at 1 because the start-up poll has already failed once, which makes
        // kMaxFailures failures in all before the next mirror is chosen.
        for (int i = 1; i < Session::kMaxFailures; ++i) {
            Poll(*form);
            EXPECT_EQ(form->StatusText(), hinted);
        }
        ASSERT_EQ(form->Mirrors().ServerIndex(), 1);
        PollWith(*form, {{"EURUSD", "0.1"}});
        EXPECT_EQ(form->StatusText(), QStringLiteral("Connected!"));
        // The mirror still answers, but not with anything usable. As a mirror has answered before,
        // the list is not to blame and the plain status must come back.
        mirror_.SetRawReply("not a reply");
        Poll(*form);
        EXPECT_EQ(form->StatusText(), QStringLiteral("Disconnect!"));
        mirror_.SetPayload(Payload({{"EURUSD", "0"}}));
        form->close();
    }
}

// The text of the signal is shown as received, but it cannot be turned into a number, so the poll
// ends as a failure. It goes to the log and not to a message box.
TEST_F(WindowTest, BadSignalEndsThePollAsDisconnect) {
    auto form = Start();
    PollWith(*form, {{"EURUSD", "abc"}});
    EXPECT_EQ(form->StatusText(), QStringLiteral("Disconnect!"));
    EXPECT_EQ(Control<QLabel>(form, "Label9")->text(), QStringLiteral("abc"));
    EXPECT_NE(ReadFile(Path("error_log.txt")).find("'abc' is not a valid floating point value"),
              std::string::npos);
    EXPECT_TRUE(sink_.errors.isEmpty());
}

TEST_F(WindowTest, SettingsComeIntoTheControlsAndGoBackOut) {
    WriteFile("orvanel.INI",
              "[Form]\r\nsound=1\r\nhint=0\r\nOpenS=2\r\nCloseS=5\r\nserverindex=1\r\nMaxS=40\r\n"
              "mt4-path=/opt/mt4\r\n");
    // Two entries make the saved index 1 a valid one.
    mirror_.SetMirrorList(mirror_.BaseUrl() + "\r\n" + mirror_.BaseUrl() + "\r\n");
    auto form = Start();

    EXPECT_TRUE(Control<QCheckBox>(form, "CheckBox2")->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(form, "CheckBox1")->isChecked());
    EXPECT_FALSE(form->HintsShown());
    EXPECT_EQ(Control<QComboBox>(form, "ComboBox1")->currentIndex(), 2);
    EXPECT_EQ(Control<QComboBox>(form, "ComboBox2")->currentIndex(), 5);
    EXPECT_EQ(form->Mirrors().ServerIndex(), 1);
    EXPECT_EQ(Control<QLabel>(form, "Label31")->text(), QStringLiteral("1"));
    // MaxS is the slider position, and 40 / 800 gives the 0.05 shown per lamp.
    EXPECT_EQ(Control<QSlider>(form, "TrackBar1")->value(), 40);
    EXPECT_EQ(Control<QLineEdit>(form, "Edit1")->text(), QStringLiteral("0.05"));
    EXPECT_EQ(Control<QLineEdit>(form, "Edit2")->text(), QStringLiteral("/opt/mt4"));

    Control<QCheckBox>(form, "CheckBox2")->setChecked(false);
    Control<QCheckBox>(form, "CheckBox1")->setChecked(true);
    Control<QComboBox>(form, "ComboBox1")->setCurrentIndex(7);
    Control<QSlider>(form, "TrackBar1")->setValue(60);
    Control<QLineEdit>(form, "Edit2")->clear();
    form->close();
    const Settings saved = LoadSettings(Path("orvanel.INI"));
    EXPECT_FALSE(saved.sound);
    EXPECT_TRUE(saved.hint);
    EXPECT_EQ(saved.openLamps, 7);
    // This value and the mirror index were not touched in the window, so they prove that saving
    // carries over what was loaded instead of writing defaults.
    EXPECT_EQ(saved.closeLamps, 5);
    EXPECT_EQ(saved.serverIndex, 1);
    EXPECT_EQ(saved.sensitivity, 60);
    EXPECT_EQ(saved.terminals.front().path, "");
}

// The defaults come from the program: four lamps, slider at 25, which is 25 / 800 = 0.03125 per
// lamp. The INI file must not appear until the window is closed.
TEST_F(WindowTest, WithoutSettingsFileTheDefaultsShow) {
    auto form = Start();
    EXPECT_FALSE(Control<QCheckBox>(form, "CheckBox2")->isChecked());
    EXPECT_TRUE(form->HintsShown());
    EXPECT_EQ(Control<QComboBox>(form, "ComboBox1")->currentText(), QStringLiteral("four"));
    EXPECT_EQ(Control<QSlider>(form, "TrackBar1")->value(), 25);
    EXPECT_EQ(Control<QLineEdit>(form, "Edit1")->text(), QStringLiteral("0.03125"));
    EXPECT_EQ(Control<QLabel>(form, "Label31")->text(), QStringLiteral("0"));
    EXPECT_TRUE(Control<QLineEdit>(form, "Edit2")->text().isEmpty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Path("orvanel.INI"))));
    form->close();
    EXPECT_TRUE(QFile::exists(QString::fromStdString(Path("orvanel.INI"))));
}

// Names of the files written (renamed into place) and removed under the watched directories,
// in the order the system saw it.
std::vector<std::string> FileEvents(int fd) {
    std::vector<std::string> names;
    // Events are read in place through a cast pointer, so the buffer needs the alignment of the
    // event structure.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        // The descriptor is non-blocking, so read() fails once the queue is empty and the loop
        // ends; on a blocking one it would wait for the next event.
        if (length <= 0) {
            return names;
        }
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // An event about the watched folder itself carries no name and is passed over.
            if (event->len > 0) {
                names.emplace_back(event->name);
            }
            // Events differ in size: the length of the name field, padding included, comes on top
            // of the fixed part.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

TEST_F(WindowTest, ClosingWritesTheFilesInOrderAndRemovesTheTerminalFiles) {
    QDir terminal(dir_.path());
    ASSERT_TRUE(terminal.mkpath(QStringLiteral("mt4/experts/files")));
    const std::string filesDir = appDir_ + "mt4/experts/files/";
    WriteFile("orvanel.INI", "[Form]\r\nmt4-path=" + appDir_ + "mt4\r\n");
    auto form = Start();
    PollWith(*form, {{"EURUSD", "0.1"}, {"GBPUSD", "-0.1"}});
    // The record files exist before closing, so finding the folder empty afterwards means that
    // they were removed.
    EXPECT_EQ(ReadFile(filesDir + "EURUSD").rfind("(Symbol=EURUSD,Signal=0.1,", 0), 0u);
    Control<QPlainTextEdit>(form, "Memo1")->setPlainText(QStringLiteral("first\nsecond"));

    // One descriptor watches both folders, which puts their events into a single queue; the order
    // between the saved files and the removed ones could not be told from two.
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const std::string& watched : {appDir_, filesDir}) {
        ::inotify_add_watch(fd, watched.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE);
    }
    // The watches were added just before this, so the queue holds what closing does and not the
    // writes of the polls.
    form->close();
    // Temporary files of the atomic writes come and go under other names.
    const std::vector<std::string> known = {"ord.bin",     "log.txt", "server.txt",
                                            "orvanel.INI", "EURUSD",  "GBPUSD"};
    std::vector<std::string> events;
    for (const std::string& name : FileEvents(fd)) {
        if (std::find(known.begin(), known.end(), name) != known.end()) {
            events.push_back(name);
        }
    }
    ::close(fd);

    EXPECT_EQ(events, (std::vector<std::string>{"ord.bin", "log.txt", "server.txt", "orvanel.INI",
                                                "EURUSD", "GBPUSD"}));
    EXPECT_EQ(ReadFile(Path("ord.bin")).size(), 2400u);
    // The memo uses single line feeds; the file gets a carriage return and line feed after each
    // line, the last included.
    EXPECT_EQ(ReadFile(Path("log.txt")), "first\r\nsecond\r\n");
    EXPECT_EQ(ReadFile(Path("server.txt")), mirror_.BaseUrl());
    EXPECT_NE(ReadFile(Path("orvanel.INI")).find("[Form]"), std::string::npos);
    EXPECT_TRUE(QDir(QString::fromStdString(filesDir)).isEmpty());
    EXPECT_TRUE(sink_.errors.isEmpty());

    // The sequence runs once, however often it is asked for.
    Control<QPlainTextEdit>(form, "Memo1")->setPlainText(QStringLiteral("changed"));
    // The memo was changed after closing, so a second run of the sequence would show in log.txt.
    form->FormDestroy();
    EXPECT_EQ(ReadFile(Path("log.txt")), "first\r\nsecond\r\n");
}

TEST_F(WindowTest, ClosingBeforeTheMirrorListArrivesStopsTheStartUp) {
    // The reply takes 300 ms, the window is closed at once, and the wait of 500 ms below lets the
    // late reply arrive at a window that is already closed.
    mirror_.SetMirrorListDelayMs(300);
    // Were the late reply still handled, the redirect would be written to error_log.txt, so the
    // missing log proves that it was dropped.
    mirror_.SetRedirectMirrorList(true);
    // Made directly and not through Start(), which waits for the start-up poll that must not
    // happen here.
    auto form = std::make_unique<TForm1>(Env());
    form->show();
    form->close();
    QTest::qWait(500);

    EXPECT_FALSE(form->PollingStarted());
    EXPECT_FALSE(form->SessionState().PollTimer()->isActive());
    EXPECT_EQ(mirror_.SoapCalls(), 0);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Path("error_log.txt"))));
    // A refreshed list is saved without a final line break, as the closing test before this one
    // shows; the break still there means that the loaded list was kept.
    EXPECT_EQ(ReadFile(Path("server.txt")), mirror_.BaseUrl() + "\r\n");
}

TEST_F(WindowTest, AFailingShutdownStepDoesNotCostTheOthers) {
    auto form = Start();
    // A folder under the log's name makes that one save fail. The log comes second in the order of
    // closing, so the mirror list and the settings must still be saved after the failure.
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("log.txt")));
    form->close();

    ASSERT_EQ(sink_.errors.size(), 1);
    EXPECT_TRUE(sink_.errors[0].contains(QStringLiteral("log.txt")));
    EXPECT_EQ(ReadFile(Path("ord.bin")).size(), 2400u);
    EXPECT_EQ(ReadFile(Path("server.txt")), mirror_.BaseUrl());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(Path("orvanel.INI"))));
}

TEST_F(WindowTest, IndexFieldSelectsTheMirrorAndPollsAtOnce) {
    mirror_.SetMirrorList(mirror_.BaseUrl() + "\r\n" + mirror_.BaseUrl() + "\r\n");
    auto form = Start();
    const int calls = mirror_.SoapCalls();

    // The spy is set up before typing, since the poll starts with the keystroke and its end must
    // not be missed. The call count must rise by one without waiting for the 15-second timer.
    QSignalSpy finished(&form->Poll(), &PollEngine::pollFinished);
    QTest::keyClicks(Control<QLineEdit>(form, "Edit3"), QStringLiteral("1"));
    ASSERT_TRUE(finished.count() > 0 || finished.wait(10000));
    EXPECT_EQ(form->Mirrors().ServerIndex(), 1);
    EXPECT_EQ(Control<QLabel>(form, "Label31")->text(), QStringLiteral("1"));
    EXPECT_EQ(mirror_.SoapCalls(), calls + 1);

    // The key is added to what is there, so the field now reads "1x". It is reported as no number
    // and the chosen mirror stays.
    QTest::keyClicks(Control<QLineEdit>(form, "Edit3"), QStringLiteral("x"));
    EXPECT_EQ(sink_.errors, QStringList{QStringLiteral("'1x' is not a valid integer value.")});
    EXPECT_EQ(form->Mirrors().ServerIndex(), 1);
}

TEST_F(WindowTest, HintSwitchSilencesTooltipsOfTheWindow) {
    auto form = Start();
    // Sends the tooltip event straight to the label, so no mouse has to rest there, and returns
    // the text shown or an empty string for none.
    const auto askForHint = [&] {
        QToolTip::hideText();
        // Hiding a tooltip takes effect with a delay, so without this wait the previous one could
        // be mistaken for the answer.
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));
        const QPoint at(2, 2);
        QHelpEvent event(QEvent::ToolTip, at, Control<QLabel>(form, "Label3")->mapToGlobal(at));
        QApplication::sendEvent(Control<QLabel>(form, "Label3"), &event);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(askForHint(), QStringLiteral("GMT\r\ntime"));
    Control<QCheckBox>(form, "CheckBox1")->setChecked(false);
    EXPECT_EQ(askForHint(), QString());
    Control<QCheckBox>(form, "CheckBox1")->setChecked(true);
    EXPECT_EQ(askForHint(), QStringLiteral("GMT\r\ntime"));
}

// The session holds the state and the window only shows it. Destroying a window leaves the session
// and its timer running, while closing one shuts the session down; the test checks both ends.
TEST_F(WindowTest, ANewWindowOverTheRunningSessionShowsItsStateWithoutAPoll) {
    WriteFile("log.txt", "old line\r\n");
    // Declared before the windows, so it outlives both of them.
    Session session(Env().ForSession());
    auto form = std::make_unique<TForm1>(session, Env());
    form->show();
    guitest::SettleStartup(*form, 10000);
    Control<QComboBox>(form, "ComboBox1")->setCurrentIndex(3);
    // One step now needs 3 x 0.05 = 0.15, so 0.2 and -0.2 open one position each and the position
    // list gets its two rows.
    Control<QSlider>(form, "TrackBar1")->setValue(40);
    PollWith(*form, {{"EURUSD", "0.2"}, {"GBPUSD", "-0.2"}});
    Control<QListWidget>(form, "ListBox1")->setCurrentRow(1);
    ASSERT_EQ(Control<QLabel>(form, "Label6")->text(), QStringLiteral("GBPUSD"));

    // Puts what a window shows into one list of strings, so the two windows are compared in one go
    // and a difference is printed by value. A control whose content comes from the session belongs
    // in here.
    const auto shown = [](TForm1& window) {
        QStringList items;
        for (int row = 0; row < Control<QListWidget>(window, "ListBox1")->count(); ++row) {
            items << Control<QListWidget>(window, "ListBox1")->item(row)->text();
        }
        return std::vector<std::string>{
            Control<QLabel>(window, "Label6")->text().toStdString(),
            Control<QLabel>(window, "Label7")->text().toStdString(),
            Control<QLabel>(window, "Label8")->text().toStdString(),
            Control<QLabel>(window, "Label9")->text().toStdString(),
            Control<QLabel>(window, "Label9")
                ->palette()
                .color(QPalette::WindowText)
                .name()
                .toStdString(),
            LitPattern(LongLamps(window), 1) + LitPattern(ShortLamps(window), 2),
            std::to_string(LampImage(Control<QLabel>(window, "Image17"))),
            items.join(u',').toStdString(),
            std::to_string(Control<QListWidget>(window, "ListBox1")->currentRow()),
            Control<QPlainTextEdit>(window, "Memo1")->toPlainText().toStdString(),
            window.StatusText().toStdString(),
            Control<QLabel>(window, "Label31")->text().toStdString(),
            Control<QLineEdit>(window, "Edit1")->text().toStdString(),
            std::to_string(Control<QComboBox>(window, "ComboBox1")->currentIndex()),
            std::to_string(Control<QSlider>(window, "TrackBar1")->value()),
            Control<QPlainTextEdit>(window, "Memo2")->toPlainText().toStdString(),
            Control<QPlainTextEdit>(window, "Memo4")->toPlainText().toStdString(),
            window.TrayHint().toStdString(),
            std::to_string(window.TrayIndex()),
        };
    };
    const std::vector<std::string> before = shown(*form);
    const auto rows = Rows(Control<QTreeWidget>(form, "ListView1"));
    ASSERT_EQ(rows.size(), 2u);
    const int calls = mirror_.SoapCalls();

    // Destroyed without close(), which would have saved the files and ended the session.
    form.reset();
    EXPECT_FALSE(session.IsShutDown());
    EXPECT_TRUE(session.PollTimer()->isActive());
    auto second = std::make_unique<TForm1>(session, Env());
    second->show();
    // Long enough for events that are waiting, far too short for the 15-second timer, so an extra
    // SOAP call could come only from the new window.
    QTest::qWait(10);

    EXPECT_EQ(shown(*second), before);
    EXPECT_EQ(Rows(Control<QTreeWidget>(second, "ListView1")), rows);
    EXPECT_EQ(Control<QLabel>(second, "Label27")->text(), QStringLiteral("Symbols:"));
    EXPECT_EQ(Control<QLabel>(second, "Label22")->text(), QStringLiteral("Orvanel Test Title"));
    EXPECT_EQ(mirror_.SoapCalls(), calls);
    EXPECT_TRUE(sink_.errors.isEmpty()) << sink_.errors.join(u'|').toStdString();

    // The new window drives the same session.
    PollWith(*second, {{"EURUSD", "0.2"}, {"GBPUSD", "-0.3"}});
    // The row was chosen in the first window. That it survives a poll in the second shows that the
    // selection belongs to the session.
    EXPECT_EQ(Control<QListWidget>(second, "ListBox1")->currentRow(), 1);
    EXPECT_EQ(Control<QLabel>(second, "Label9")->text(), QStringLiteral("-0.3"));
    second->close();
    EXPECT_TRUE(session.IsShutDown());
    EXPECT_EQ(ReadFile(Path("log.txt")).rfind("old line\r\nBUY EURUSD", 0), 0u);
}

// A desktop without a notification service: every notice goes to the fallback.
class FallbackNotifier : public DesktopNotifier {
public:
    // The null argument and the empty ConnectDesktop() keep the test away from the real desktop,
    // so no notification pops up on the machine that runs it.
    FallbackNotifier() : DesktopNotifier(nullptr) {}
    void ConnectDesktop() override {}
    void Notify(const AlarmNotice& notice) override {
        // The switch in the window acts through Enabled(), so an override of Notify() has to ask
        // for it; without this the notice would come even with the box unchecked.
        if (Enabled()) {
            Fall(notice);
        }
    }
};

TEST_F(WindowTest,
       AlarmStepsBecomeNotificationsWhileTheSwitchIsOnAndTheHistoryFollowsTheSelection) {
    // Declared before the window, which holds a pointer to it through the environment.
    FallbackNotifier notifier;
    QStringList notices;
    notifier.SetFallback([&notices](const QString& summary, const QString& body) {
        notices << summary + u'|' + body;
    });
    AppEnvironment env = Env();
    env.notifier = &notifier;
    auto form = guitest::StartWindow(env, 10000);
    Control<QComboBox>(form, "ComboBox1")->setCurrentIndex(3);
    EXPECT_TRUE(Control<QCheckBox>(form, "CheckBox3")->isChecked());

    PollWith(*form, {{"EURUSD", "0.2"}, {"GBPUSD", "0"}});
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("BUY EURUSD|BUY EURUSD at 1.2345 on ")))
        << notices[0].toStdString();
    EXPECT_EQ(Control<HistoryPage>(form, "HistoryPage")->Symbol(), "EURUSD");

    Control<QCheckBox>(form, "CheckBox3")->setChecked(false);
    // With the switch off the second step, due because 0.4 is above 2 x 0.09375, is still made and
    // counted; only the notice is left out.
    PollWith(*form, {{"EURUSD", "0.4"}, {"GBPUSD", "0"}});
    EXPECT_EQ(notices.size(), 1);
    EXPECT_EQ(form->Positions().Count(0), 2);

    Control<QListWidget>(form, "ListBox1")->setCurrentRow(1);
    EXPECT_EQ(Control<HistoryPage>(form, "HistoryPage")->Symbol(), "GBPUSD");
    form->close();
    EXPECT_FALSE(LoadSettings(Path("orvanel.INI")).notifications);
}

TEST(StandardErrorText, AddsAFullStopAfterLettersAndDigitsOnly) {
    // The rows fit a comparison of the last character's code with that of the full stop, 46: ")"
    // is 41 and "." is 46 and get nothing, while "7" at 55, "?" at 63 and "x" at 120 get a stop.
    // An empty text stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"Cannot open file x", "Cannot open file x."},
        {"List index out of bounds (0)", "List index out of bounds (0)"},
        {"Done.", "Done."},
        {"Count 7", "Count 7."},
        {"Why?", "Why?."},
        {"", ""},
    };
    for (const auto& [message, shown] : cases) {
        EXPECT_EQ(StandardErrorText(std::string(message)), QString::fromLatin1(shown)) << message;
    }
}

TEST_F(WindowTest, SecondCopyShowsAMessageAndMakesNoWindow) {
    QTemporaryDir lockDir;
    // Holds the lock for the whole test, so that the run below finds it taken within the same
    // folder.
    SingleInstance first(QString::fromLatin1(kInstanceName), lockDir.path());
    ASSERT_TRUE(first.TryAcquire());

    EXPECT_EQ(RunOrvanel(Env(), lockDir.path()), 0);
    EXPECT_EQ(sink_.messages, QStringList{QStringLiteral("The application is already running!")});
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_EQ(qobject_cast<TForm1*>(widget), nullptr);
    }
    // The settings are written when a window closes, so no file means that the second copy got no
    // further than the message.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(Path("orvanel.INI"))));
}

// Run only as the child of the test below: takes the lock and dies without giving it back.
TEST(SingleInstanceChild, DISABLED_TakeLockAndDie) {
    const QString directory = qEnvironmentVariable("ORVANEL_TEST_LOCK_DIR");
    // Without the variable, which only the parent test sets, this is skipped; otherwise a run with
    // disabled tests included would end the whole test program here.
    if (directory.isEmpty()) {
        GTEST_SKIP();
    }
    // The process then leaves through _exit(), which runs no destructors, so the lock is left as a
    // crash would leave it. Exit code 0 tells the parent that the lock had been taken.
    SingleInstance instance(QString::fromLatin1(kInstanceName), directory);
    ::_exit(instance.TryAcquire() ? 0 : 1);
}

TEST(SingleInstanceTest, LockOfACopyThatDiedIsTakenOver) {
    QTemporaryDir lockDir;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVANEL_TEST_LOCK_DIR"), lockDir.path());
    child.setProcessEnvironment(environment);
    // Starts this same test program again, narrowed to the one helper test; the second switch is
    // needed because its name marks it as disabled.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SingleInstanceChild.DISABLED_TakeLockAndDie"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(30000));
    ASSERT_EQ(child.exitCode(), 0);

    SingleInstance next(QString::fromLatin1(kInstanceName), lockDir.path());
    // Exit code 0 also comes from a child that skipped its test, so the lock file is looked for
    // before the takeover is tried.
    ASSERT_TRUE(QFile::exists(next.LockPath()));
    EXPECT_TRUE(next.TryAcquire());
}

// Sets environment variables for the life of one test and puts them back after it.
class ScopedEnvironment {
public:
    void Set(const char* name, const QString& value) {
        // The old value is noted before it is overwritten. The name is kept as a bare pointer and
        // must therefore outlive this object, as string literals do.
        Remember(name);
        qputenv(name, QFile::encodeName(value));
    }
    void Unset(const char* name) {
        Remember(name);
        qunsetenv(name);
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            // No stored value means that the variable did not exist, so it is removed again and
            // not left behind as an empty one.
            if (value) {
                qputenv(name, *value);
            } else {
                qunsetenv(name);
            }
        }
    }

private:
    void Remember(const char* name) {
        saved_.emplace_back(name, qEnvironmentVariableIsSet(name)
                                      ? std::optional<QByteArray>(qgetenv(name))
                                      : std::nullopt);
    }
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

TEST(SingleInstanceTest, TheLockLivesOnlyInAFolderPrivateToTheUser) {
    QTemporaryDir root;
    const auto path = [&root](const char* name) {
        return root.filePath(QString::fromLatin1(name));
    };
    const auto mode = [](const QString& folder) {
        struct stat info;
        // lstat() looks at a link itself and not at its target, so a link in the folder's place
        // could not pass with the target's rights.
        return ::lstat(QFile::encodeName(folder).constData(), &info) == 0
                   ? static_cast<int>(info.st_mode & 0777)
                   : -1;
    };
    ASSERT_TRUE(QDir().mkpath(path("run")));
    ASSERT_TRUE(QDir().mkpath(path("shared")));
    // The rights are set explicitly, because those that mkpath() gives depend on the umask of
    // whoever runs the tests.
    ASSERT_EQ(::chmod(QFile::encodeName(path("run")).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path("shared")).constData(), 0777), 0);
    ASSERT_TRUE(QDir().mkpath(path("elsewhere")));
    ASSERT_TRUE(QDir().mkpath(path("linked-cache")));
    // The link has the name the lock folder would get in that cache, and it points to a folder
    // elsewhere.
    ASSERT_TRUE(QFile::link(path("elsewhere"), path("linked-cache") + "/orvanel-instance"));
    ASSERT_TRUE(QDir().mkpath(path("loose-cache/orvanel-instance")));
    ASSERT_EQ(::chmod(QFile::encodeName(path("loose-cache/orvanel-instance")).constData(), 0755),
              0);

    // The order tried is the runtime folder, then the cache, then the data folder. A runtime
    // folder open to others is passed over, a cache folder with mode 0755 is tightened to 0700,
    // and a link there leads on to the data folder.
    const struct {
        const char* name;
        const char* runtime;  // nullptr: no runtime folder
        const char* cache;
        QString expected;
    } cases[] = {
        {"the runtime folder", "run", "cache", path("run")},
        {"no runtime folder", nullptr, "cache", path("cache") + "/orvanel-instance"},
        {"a runtime folder others may enter", "shared", "cache",
         path("cache") + "/orvanel-instance"},
        {"a folder of ours left open is closed", nullptr, "loose-cache",
         path("loose-cache") + "/orvanel-instance"},
        {"a link is never followed", nullptr, "linked-cache", path("data") + "/orvanel-instance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case and declared before the lock, so the lock is released first and
        // the variables are put back after it.
        ScopedEnvironment environment;
        if (c.runtime == nullptr) {
            environment.Unset("XDG_RUNTIME_DIR");
        } else {
            environment.Set("XDG_RUNTIME_DIR", path(c.runtime));
        }
        environment.Set("XDG_CACHE_HOME", path(c.cache));
        environment.Set("XDG_DATA_HOME", path("data"));
        const QString folder = SingleInstance::DefaultDirectory();
        EXPECT_EQ(folder, c.expected);
        EXPECT_EQ(mode(folder), 0700);
        SingleInstance instance(QString::fromLatin1(kInstanceName));
        // Lock and socket must both lie in the chosen folder, since its rights are what keeps
        // other users away from them.
        EXPECT_EQ(QFileInfo(instance.LockPath()).absolutePath(), c.expected);
        EXPECT_EQ(QFileInfo(instance.SocketPath()).absolutePath(), c.expected);
        EXPECT_TRUE(instance.TryAcquire());
    }
    // Nothing was made through the link.
    EXPECT_TRUE(QDir(path("elsewhere")).isEmpty());
}

// The signal must take the same way out as closing the window: ledger, settings and mirror list
// are saved, no box is shown and the lock is free again.
TEST_F(WindowTest, StopSignalSavesLikeClosingAndTheEntryReturnsZero) {
    QTemporaryDir lockDir;
    bool raised = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<TForm1*>(widget);
            // Raised only when the program is up and idle. Before its own handling of the signal
            // is in place, SIGTERM would end the whole test program.
            if (form != nullptr && !raised && form->PollingStarted() &&
                !form->Poll().PollInFlight()) {
                raised = true;
                std::raise(SIGTERM);
            }
        }
    });
    probe.start(20);
    EXPECT_EQ(RunOrvanel(Env(), lockDir.path()), 0);
    EXPECT_TRUE(raised);
    EXPECT_EQ(ReadFile(Path("ord.bin")).size(), 2400u);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(Path("orvanel.INI"))));
    EXPECT_EQ(ReadFile(Path("server.txt")), mirror_.BaseUrl());
    EXPECT_TRUE(sink_.errors.isEmpty());
    // The lock went with the run.
    SingleInstance next(QString::fromLatin1(kInstanceName), lockDir.path());
    EXPECT_TRUE(next.TryAcquire());
}

}  // namespace
}  // namespace orvanel

int main(int argc, char** argv) {
    return orvanel::guitest::RunGuiTests(argc, argv);
}
