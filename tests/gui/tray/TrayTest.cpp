/*
 * Exercises the main window together with its tray icon, links, terminal folder and update check,
 * against a mirror on loopback. The fixture hands the window callbacks that write down what it
 * wanted to open, choose or start instead of doing it. A test starts the window, puts a reply into
 * the mirror, polls once or clicks a control, and then compares widgets, files and recorded calls.
 * Sink, mirror and clock live as long as the test, so steps that count reports clear the sink
 * first, and later payloads carry later market times.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "GuiFixture.h"
#include "SoapMirror.h"
#include "app/AppEntry.h"
#include "app/MessageSink.h"
#include "app/PlainToolTip.h"
#include "app/TForm1.h"
#include "app/TrayIcon.h"
#include "feed/PollEngine.h"
#include "terminal/TerminalBridge.h"

namespace orvanel {
namespace {

using guitest::Control;
using guitest::LongLamps;
using guitest::ShortLamps;

using guitest::ClosedLoopbackPort;
using guitest::SoapMirror;

// Also keeps the questions the window asks, answering them with answerOk.
class ConfirmingSink : public guitest::RecordingSink {
public:
    // Answers at once, so no dialog waits for a user. The text is kept whatever the answer, so a
    // declined question counts too.
    bool ConfirmInformation(const QString& text) override {
        confirms << text;
        return answerOk;
    }
    // Leaves answerOk alone, so a test can choose the answer before CheckForUpdate clears the
    // sink.
    void Clear() {
        errors.clear();
        messages.clear();
        confirms.clear();
    }
    // Adds up the three kinds, so a count of 1 also shows that no second report of another kind
    // came.
    int Count() const { return errors.size() + messages.size() + confirms.size(); }

    QStringList confirms;
    bool answerOk = true;
};

// The spaces at the inner ends of CurrVer1 and CurrVer2 belong to the text: the version goes
// between them, as in "New version 2.2 is out."
constexpr const char* kLanguageFile =
    "!LanguageID=1033\r\n"
    "help=help.txt\r\n"
    "ea_help=ea.txt\r\n"
    "CurrVer1=New version \r\n"
    "CurrVer2= is out.\r\n"
    "showmessage1=You are up to date.\r\n";

std::string ReadFile(const QString& path) {
    return guitest::ReadBytes(path.toStdString());
}

// Returns nothing so that ASSERT can be used here; a failure ends this helper but not the test
// that called it.
void WriteFile(const QString& path, const std::string& content) {
    ASSERT_TRUE(guitest::WriteBytes(path.toStdString(), content)) << path.toStdString();
}

// Every file below root, as paths relative to it, hidden ones included.
std::set<QString> FilesBelow(const QString& root) {
    std::set<QString> files;
    // Directories are not listed, so an empty folder leaves no trace in the set.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.insert(QDir(root).relativeFilePath(it.next()));
    }
    return files;
}

// Asks the icon for the pixmap's own size and brings both to one format, because QImage compares
// images of different formats as unequal even where they look the same.
bool SameImage(const QIcon& icon, const QPixmap& pixmap) {
    return icon.pixmap(pixmap.size()).toImage().convertToFormat(QImage::Format_ARGB32) ==
           pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

class TrayTest : public ::testing::Test {
protected:
    // The start-up payload holds EURUSD with signal 0, which the tests that look at the window
    // right after Start rely on. No terminal folder is created here.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(terminalRoot_.isValid());
        appDir_ = dir_.path().toStdString() + "/";
        ASSERT_TRUE(guitest::WriteAppFiles(appDir_, kLanguageFile, "Help\r\n", mirror_.BaseUrl()));
        mirror_.SetPayload(Payload({{"EURUSD", "0"}}));
    }

    QString Path(const std::string& name) const { return QString::fromStdString(appDir_ + name); }
    // A MetaTrader directory below its own temporary root, so every file in it can be listed.
    QString Terminal(const QString& sub = QString()) const {
        // Builds the path and nothing more; a test creates the folders it needs.
        return terminalRoot_.path() + QStringLiteral("/mt4") + sub;
    }

    // Settings, data and program files share one temporary directory, so the tests find
    // orvanel.INI and error_log.txt there. The lambdas read chosen_ and trayAvailable_ when they
    // are called, so a test can change them after the window exists.
    AppEnvironment Env() {
        AppEnvironment env;
        env.appDir = appDir_;
        env.dataDir = appDir_;
        env.settingsPath = appDir_ + "orvanel.INI";
        env.messages = &sink_;
        // Alarms stay silent during the tests.
        env.playSound = [](const std::string&) {};
        env.openUrl = [this](const QUrl& address) { opened_.push_back(address.toString()); };
        env.chooseDirectory = [this](const QString& caption, const QString& start) {
            chooserCalls_.push_back({caption, start});
            return chosen_;
        };
        env.startTerminal = [this](const std::string& directory) {
            terminalsStarted_.push_back(directory);
        };
        env.systemTrayAvailable = [this] { return trayAvailable_; };
        env.fetchTimeouts = {2000, 2000, 2000};
        env.pollTimeouts = {2000, 2000, 2000};
        return env;
    }

    // One record per (symbol, signal) as the service writes it; every call moves the market
    // time on by a minute, so no poll looks stale.
    std::vector<std::string> Records(
        const std::vector<std::pair<std::string, std::string>>& symbols) {
        return clock_.Records(symbols);
    }
    std::string Payload(const std::vector<std::pair<std::string, std::string>>& symbols) {
        return clock_.Payload(symbols);
    }

    // The window it returns has already shown the start-up payload; several tests expect EURUSD
    // without a poll of their own.
    std::unique_ptr<TForm1> Start() { return guitest::StartWindow(Env(), 10000); }

    void Poll(TForm1& form) { ASSERT_TRUE(guitest::PollOnce(form, 10000)); }
    // Joins the records without a separator, as each is complete in itself. Tests that compare
    // files build the records first, keep them, and pass them in here.
    void PollWithRecords(TForm1& form, const std::vector<std::string>& records) {
        std::string payload;
        for (const std::string& record : records) {
            payload += record;
        }
        mirror_.SetPayload(payload);
        Poll(form);
    }
    // For tests that do not need the record text. The clock makes new records on each call, so the
    // exact bytes cannot be asked for again afterwards.
    void PollWith(TForm1& form, const std::vector<std::pair<std::string, std::string>>& symbols) {
        PollWithRecords(form, Records(symbols));
    }

    // Clicks "Update" and waits for the answer to arrive.
    void CheckForUpdate(TForm1& form) {
        sink_.Clear();
        opened_.clear();
        Control<QPushButton>(form, "Button7")->click();
        // The window disables the button for as long as the check runs, so its coming back marks
        // the end of the check.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Control<QPushButton>(form, "Button7")->isEnabled(); }, 10000));
    }

    QTemporaryDir dir_;
    QTemporaryDir terminalRoot_;
    std::string appDir_;
    SoapMirror mirror_;
    ConfirmingSink sink_;
    std::vector<QString> opened_;
    QString chosen_;
    std::vector<std::pair<QString, QString>> chooserCalls_;
    std::vector<std::string> terminalsStarted_;
    // Without a notification area by default; the tests that hide the window switch it on before
    // Start.
    bool trayAvailable_ = false;
    guitest::SignalClock clock_;
};

// ---- The tray icon ----

TEST_F(TrayTest, IconAndTooltipFollowTheSelectedSymbol) {
    // A window that was not started shows its initial state: image 1 and the program's name with a
    // version, but no symbol.
    TForm1 early(Env());
    EXPECT_EQ(early.TrayIndex(), 1);
    EXPECT_EQ(early.TrayHint(), QStringLiteral("Orvanel 2.0"));
    EXPECT_TRUE(
        SameImage(Control<QSystemTrayIcon>(early, "TrayIcon1")->icon(), early.Images().Pixmap(1)));
    early.FormDestroy();

    auto form = Start();
    struct Case {
        const char* symbol;
        const char* signal;
        int index;
    };
    // The sign of the signal picks the image: -0.5 and -0.01 give 2, 0 gives 0 and 0.5 gives 1.
    // Neighbouring cases differ in their image, so an icon that failed to change would be noticed.
    for (const Case& c : {Case{"GBPUSD", "-0.5", 2}, Case{"USDJPY", "0", 0},
                          Case{"EURUSD", "0.5", 1}, Case{"XAUUSDm", "-0.01", 2}}) {
        SCOPED_TRACE(c.symbol);
        PollWith(*form, {{c.symbol, c.signal}});
        EXPECT_EQ(form->TrayIndex(), c.index);
        EXPECT_TRUE(SameImage(Control<QSystemTrayIcon>(form, "TrayIcon1")->icon(),
                              form->Images().Pixmap(c.index)));
        // The list and the tooltip show the short symbol.
        EXPECT_EQ(form->TrayHint(),
                  QStringLiteral("Orvanel--") + QString::fromLatin1(c.symbol).left(6));
        EXPECT_EQ(Control<QSystemTrayIcon>(form, "TrayIcon1")->toolTip(), form->TrayHint());
    }
}

// What a Qt tooltip shows of text: Qt reads it as rich text where its first line looks so.
QString ShownAsToolTip(const QString& tip) {
    if (!Qt::mightBeRichText(tip)) {
        return tip;
    }
    QTextDocument document;
    // Rendering the markup and reading it back as plain text gives what a user would see, with
    // tags gone and entities decoded.
    document.setHtml(tip);
    return document.toPlainText();
}

TEST(PlainToolTipTest, ShowsEveryTextAsItIs) {
    // The samples mix tags, entities, a doctype, an XML prologue and line breaks. The entity
    // sample must keep its spelling: decoded once too often, it would read "<i> is written &lt;".
    // The sample with double spaces and indented lines fails if the white space collapses, as it
    // does in ordinary HTML.
    const QString texts[] = {
        QStringLiteral("Orvanel--EURUSD"),
        QStringLiteral("Orvanel--<b>EU</b>"),
        QStringLiteral("<img src=\"file:///etc/x.png\"> <a href=\"http://evil.example/\">m</a>"),
        QStringLiteral("&lt;i&gt; is written &amp;lt;"),
        QStringLiteral("<!DOCTYPE html><p>x</p>"),
        QStringLiteral("<?xml version=\"1.0\"?><b>x</b>"),
        QStringLiteral("Poll time: 10:00\nMarket time: <b>09:10</b>\nSignal:  0.5"),
        QStringLiteral("<b>first</b>\n  second  line\nthird"),
        QStringLiteral("a < b && c > d"),
    };
    for (const QString& text : texts) {
        const QString tip = PlainToolTip(text);
        EXPECT_EQ(ShownAsToolTip(tip), text) << tip.toStdString();
        // Text Qt shows plainly anyway is left alone.
        if (!Qt::mightBeRichText(text)) {
            EXPECT_EQ(tip, text);
        }
    }
}

TEST_F(TrayTest, ASymbolThatLooksLikeMarkupShowsInTheTooltipAsItArrived) {
    auto form = Start();
    for (const char* symbol : {"<b>EU</b>", "&lt;i&gt;", "<i>A&B"}) {
        SCOPED_TRACE(symbol);
        PollWith(*form, {{symbol, "0.5"}});
        // The cut to six characters comes before any escaping: "<b>EU</b>" is expected as "<b>EU<"
        // and "&lt;i&gt;" as "&lt;i&". Escaping first would cut through the escapes.
        const QString expected = QStringLiteral("Orvanel--") + QString::fromLatin1(symbol).left(6);
        EXPECT_EQ(ShownAsToolTip(Control<QSystemTrayIcon>(form, "TrayIcon1")->toolTip()), expected);
    }
}

TEST_F(TrayTest, TooltipOfSixtyFourCharactersOrMoreLeavesThePreviousOne) {
    auto form = Start();
    ASSERT_EQ(form->TrayHint(), QStringLiteral("Orvanel--EURUSD"));
    struct Case {
        int length;
        bool applied;
    };
    QString expected = form->TrayHint();
    // 63 is the longest text that is taken; 64 and 300 leave the 63-character one in place. The
    // last case shows that a refusal does not block a later short text.
    for (const Case& c : {Case{63, true}, Case{64, false}, Case{300, false}, Case{1, true}}) {
        SCOPED_TRACE(c.length);
        const QString text(c.length, u'x');
        form->Tray().SetToolTip(text);
        if (c.applied) {
            // Moves on with accepted texts alone, so a refused one is compared with the last that
            // was taken.
            expected = text;
        }
        EXPECT_EQ(form->TrayHint(), expected);
    }
    // The next refresh names the symbol again.
    PollWith(*form, {{"GBPUSD", "0.1"}});
    EXPECT_EQ(form->TrayHint(), QStringLiteral("Orvanel--GBPUSD"));
}

TEST_F(TrayTest, MinimisingHidesIntoTheTrayAndADoubleOrMiddleClickBringsItBack) {
    trayAvailable_ = true;
    auto form = Start();
    EXPECT_EQ(Control<QSystemTrayIcon>(form, "TrayIcon1")->contextMenu(),
              Control<QMenu>(form, "PopupMenu1"));
    EXPECT_EQ(Control<QAction>(form, "N1")->text(), QStringLiteral("&Restore"));
    EXPECT_EQ(Control<QAction>(form, "N2")->text(), QStringLiteral("&Exit"));
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        bool restores;
    };
    for (const Case& c :
         {Case{QSystemTrayIcon::DoubleClick, true}, Case{QSystemTrayIcon::MiddleClick, true},
          Case{QSystemTrayIcon::Trigger, false}, Case{QSystemTrayIcon::Context, false}}) {
        SCOPED_TRACE(static_cast<int>(c.reason));
        form->showMinimized();
        // Hiding may take a turn of the event loop, so it is waited for and not checked at once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 2000));
        // Emitted by hand, so the test needs no real notification area to click in.
        emit Control<QSystemTrayIcon>(form, "TrayIcon1")->activated(c.reason);
        // Lets pending events run, so a window that wrongly came back on Trigger or Context would
        // be visible by now.
        QTest::qWait(10);
        EXPECT_EQ(form->isVisible(), c.restores);
        if (c.restores) {
            EXPECT_FALSE(form->isMinimized());
        }
        // Brings the window back for the next round. After a click that restored it already, this
        // also checks that Restore leaves a visible window visible.
        Control<QAction>(form, "N1")->trigger();
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(form->isMinimized());
    }

    // "&Exit" from the tray runs the shutdown while the window is hidden.
    form->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 2000));
    Control<QAction>(form, "N2")->trigger();
    EXPECT_TRUE(form->ShutDown());
    EXPECT_TRUE(QFile::exists(Path("orvanel.INI")));
    // Outside the program's event loop the exit leaves later loops alone.
    QTimer later;
    later.setSingleShot(true);
    // A quit left pending by the exit would end this wait before the timer fires.
    QSignalSpy fired(&later, &QTimer::timeout);
    later.start(20);
    EXPECT_TRUE(fired.wait(2000));
}

TEST_F(TrayTest, WithoutANotificationAreaMinimisingStaysAnOrdinaryMinimise) {
    auto form = Start();
    form->showMinimized();
    // Gives a hide the time to happen, since the test has to show that none does.
    QTest::qWait(20);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isMinimized());
    Control<QAction>(form, "N1")->trigger();
    EXPECT_FALSE(form->isMinimized());
}

TEST_F(TrayTest, AnAlarmWhileInTheTrayBringsTheWindowBack) {
    trayAvailable_ = true;
    auto form = Start();
    // With this choice a signal of 0.05 raises no alarm and 0.2 does, which is what the two polls
    // below depend on.
    Control<QComboBox>(form, "ComboBox1")->setCurrentIndex(3);
    form->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 2000));

    // A signal that only refreshes the display leaves the window in the tray.
    PollWith(*form, {{"EURUSD", "0.05"}});
    QTest::qWait(10);
    EXPECT_FALSE(form->isVisible());

    PollWith(*form, {{"EURUSD", "0.2"}});
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());
    EXPECT_TRUE(
        Control<QPlainTextEdit>(form, "Memo1")->toPlainText().contains(QStringLiteral("EURUSD")));
}

TEST_F(TrayTest, ExitFromTheTrayMenuEndsTheProgramWhileTheWindowIsHidden) {
    trayAvailable_ = true;
    QTemporaryDir lockDir;
    bool exited = false;
    bool watchdog = false;
    QTimer probe;
    // RunOrvanel blocks in the event loop, so the test acts from this timer. Once polling has
    // started and no poll is in flight, one tick minimises the window and a later tick, finding it
    // hidden, triggers Exit. A window that is minimised but not yet hidden matches neither branch
    // and waits for the next tick.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<TForm1*>(widget);
            if (form == nullptr || exited || !form->PollingStarted() ||
                form->Poll().PollInFlight()) {
                continue;
            }
            if (form->isVisible() && !form->isMinimized()) {
                form->showMinimized();
            } else if (!form->isVisible()) {
                // Set before the trigger, so a tick that arrives during the shutdown does not ask
                // for a second exit.
                exited = true;
                Control<QAction>(form, "N2")->trigger();
            }
        }
    });
    probe.start(20);
    QTimer::singleShot(15000, [&] {
        watchdog = true;
        QCoreApplication::quit();
    });
    EXPECT_EQ(RunOrvanel(Env(), lockDir.path()), 0);
    EXPECT_TRUE(exited);
    // Shows that the menu ended the loop; the return code alone could also be 0 after a quit from
    // the watchdog.
    EXPECT_FALSE(watchdog);
    EXPECT_TRUE(QFile::exists(Path("orvanel.INI")));
    EXPECT_TRUE(sink_.errors.isEmpty()) << sink_.errors.join(u'|').toStdString();
}

// ---- Links ----

TEST_F(TrayTest, LinksOpenOnlyWebAndMailAddresses) {
    auto form = Start();
    struct Case {
        QLabel* label;
        const char* caption;  // null keeps the design caption
        const char* opens;    // null: nothing reaches the opener
    };
    const Case cases[] = {
        {Control<QLabel>(form, "Label18"), nullptr, "https://www.metatrader4.com/en/download"},
        {Control<QLabel>(form, "Label23"), nullptr, "https://www.metatrader4.com/en/brokers"},
        {Control<QLabel>(form, "Label26"), nullptr, "https://orvanel.example.com/"},
        {Control<QLabel>(form, "Label25"), nullptr, "mailto:support@orvanel.example.com"},
        {Control<QLabel>(form, "Label18"), "  HTTP://Example.COM/a  ", "http://example.com/a"},
        {Control<QLabel>(form, "Label25"), "help@example.org", "mailto:help@example.org"},
        {Control<QLabel>(form, "Label23"), "javascript:alert(1)", nullptr},
        {Control<QLabel>(form, "Label26"), "file:///etc/passwd", nullptr},
        {Control<QLabel>(form, "Label18"), "/usr/bin/xterm", nullptr},
        {Control<QLabel>(form, "Label23"), "www.example.com", nullptr},
        {Control<QLabel>(form, "Label26"), "http:///no-host", nullptr},
        {Control<QLabel>(form, "Label18"), "smb://host/share", nullptr},
        {Control<QLabel>(form, "Label25"), "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label->objectName().toStdString() + " " + (c.caption ? c.caption : ""));
        if (c.caption != nullptr) {
            c.label->setText(QString::fromLatin1(c.caption));
        }
        // Climbs from the label to the window and brings the tab page it sits on to the front, so
        // the click lands on a visible label. indexOf gives -1 for a widget that is not a page.
        for (QWidget* up = c.label; up != nullptr; up = up->parentWidget()) {
            if (Control<QTabWidget>(form, "PageControl1")->indexOf(up) >= 0) {
                Control<QTabWidget>(form, "PageControl1")->setCurrentWidget(up);
            }
        }
        opened_.clear();
        sink_.Clear();
        QTest::mouseClick(c.label, Qt::LeftButton);
        if (c.opens != nullptr) {
            EXPECT_EQ(opened_, std::vector<QString>{QString::fromLatin1(c.opens)});
            EXPECT_TRUE(sink_.errors.isEmpty());
        } else {
            EXPECT_TRUE(opened_.empty());
            // Stops here when no error came, as the next line reads the first entry.
            ASSERT_EQ(sink_.errors.size(), 1);
            EXPECT_TRUE(sink_.errors[0].contains(QStringLiteral("is not a web or mail address")));
        }
    }
    // Only a left click is a click.
    opened_.clear();
    // A valid address, so it is the button and not the text that keeps the opener from being
    // called.
    Control<QLabel>(form, "Label18")->setText(QStringLiteral("https://example.com/"));
    QTest::mouseClick(Control<QLabel>(form, "Label18"), Qt::RightButton);
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(Control<QLabel>(form, "Label18")->cursor().shape(), Qt::PointingHandCursor);
}

// ---- The terminal bridge ----

TEST_F(TrayTest, SelectInstallsTheExpertAdvisorOrRefusesTheDirectory) {
    auto form = Start();
    // Serves twice: the chooser must start from it, and a cancelled choice must leave it in the
    // field.
    const QString previous = QStringLiteral("/previous/mt4");
    const QString notInstalled = QString::fromLatin1(kExpertNotInstalledMessage);
    const QString notMt4 = QString::fromLatin1(kNotMt4DirMessage);
    struct Case {
        const char* name;
        bool experts;       // the chosen directory has "experts"
        const char* ships;  // Orvanel.ex4 beside the program, null for none
        const char* old;    // an Orvanel.ex4 already installed, null for none
        const char* pick;   // appended to the directory; null cancels
        bool fieldTaken;    // else kept (cancel) or emptied (refused)
        QString message;
        const char* installed;  // experts/Orvanel.ex4 afterwards, null for none
    };
    // A folder without "experts" is refused and empties the field. A missing Orvanel.ex4 is
    // milder: the folder is taken, a message says so, and an expert advisor installed earlier
    // stays as it was.
    const Case cases[] = {
        {"install", true, "EA one", nullptr, "", true, QString(), "EA one"},
        {"replace", true, "EA two", "old EA", "", true, QString(), "EA two"},
        {"trailing separator", true, "EA one", nullptr, "/", true, QString(), "EA one"},
        {"no experts", false, "EA one", nullptr, "", false, notMt4, nullptr},
        {"not shipped", true, nullptr, nullptr, "", true, notInstalled, nullptr},
        {"not shipped, old kept", true, nullptr, "old EA", "", true, notInstalled, "old EA"},
        {"cancel", true, "EA one", nullptr, nullptr, false, QString(), nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own ("mt41", "mt42" and so on), so no file of an earlier
        // case can satisfy a later one.
        const QString directory = Terminal(QString::number(++n));
        ASSERT_TRUE(QDir().mkpath(c.experts ? directory + QStringLiteral("/experts") : directory));
        const QString installedPath = directory + QStringLiteral("/experts/Orvanel.ex4");
        if (c.old != nullptr) {
            WriteFile(installedPath, c.old);
        }
        // Clears what the case before shipped, so a null really means that nothing lies beside the
        // program.
        QFile::remove(Path("Orvanel.ex4"));
        if (c.ships != nullptr) {
            WriteFile(Path("Orvanel.ex4"), c.ships);
        }
        Control<QLineEdit>(form, "Edit2")->setText(previous);
        // A null string is how the chooser reports a cancel. With "/" appended the field is still
        // expected to show the folder without it.
        chosen_ = c.pick != nullptr ? directory + QString::fromLatin1(c.pick) : QString();
        chooserCalls_.clear();
        sink_.Clear();

        Control<QPushButton>(form, "Button1")->click();

        ASSERT_EQ(chooserCalls_.size(), 1u);
        EXPECT_EQ(chooserCalls_[0].first, QStringLiteral("Please specify the folder"));
        EXPECT_EQ(chooserCalls_[0].second, previous);
        const bool cancelled = c.pick == nullptr;
        // Three outcomes: the chosen folder when it is taken, the old text after a cancel, and an
        // empty field after a refusal.
        EXPECT_EQ(Control<QLineEdit>(form, "Edit2")->text(),
                  c.fieldTaken ? directory : (cancelled ? previous : QString()));
        EXPECT_EQ(sink_.messages, c.message.isEmpty() ? QStringList() : QStringList{c.message});
        EXPECT_TRUE(sink_.errors.isEmpty());
        EXPECT_EQ(QFile::exists(installedPath), c.installed != nullptr);
        if (c.installed != nullptr) {
            EXPECT_EQ(ReadFile(installedPath), c.installed);
        }
    }
}

TEST_F(TrayTest, CallMt4StartsTheTerminalOfTheField) {
    auto form = Start();
    Control<QLineEdit>(form, "Edit2")->setText(QStringLiteral("/opt/mt4"));
    Control<QPushButton>(form, "Button2")->click();
    // An empty field is passed on as an empty string; the window does not hold the call back.
    Control<QLineEdit>(form, "Edit2")->clear();
    Control<QPushButton>(form, "Button2")->click();
    EXPECT_EQ(terminalsStarted_, (std::vector<std::string>{"/opt/mt4", ""}));
}

TEST_F(TrayTest, EachPollLeavesExactlyTheCurrentRecordInTheSymbolsFile) {
    const QString files = Terminal(QStringLiteral("/experts/files"));
    ASSERT_TRUE(QDir().mkpath(files));
    auto form = Start();
    Control<QLineEdit>(form, "Edit2")->setText(Terminal());

    // Kept apart from the poll so that each file can be compared byte for byte with its own
    // record.
    const std::vector<std::string> first = Records({{"EURUSD", "-0.125"}, {"GBPUSD", "0.1"}});
    PollWithRecords(*form, first);
    EXPECT_EQ(form->StatusText(), QStringLiteral("Connected!"));
    EXPECT_EQ(ReadFile(files + QStringLiteral("/EURUSD")), first[0]);
    EXPECT_EQ(ReadFile(files + QStringLiteral("/GBPUSD")), first[1]);

    // Three characters shorter: no tail of the old record is left behind.
    const std::vector<std::string> second = Records({{"EURUSD", "0.5"}, {"GBPUSD", "0.1"}});
    PollWithRecords(*form, second);
    EXPECT_EQ(ReadFile(files + QStringLiteral("/EURUSD")), second[0]);
    // GBPUSD has the same signal as before but a later market time, so its file must have been
    // written again too.
    EXPECT_EQ(ReadFile(files + QStringLiteral("/GBPUSD")), second[1]);
    // The full listing also shows that no temporary file is left beside the two.
    EXPECT_EQ(FilesBelow(Terminal()), (std::set<QString>{QStringLiteral("experts/files/EURUSD"),
                                                         QStringLiteral("experts/files/GBPUSD")}));
}

TEST_F(TrayTest, HostileSymbolsWriteAndDeleteNothingOutsideTheFilesFolder) {
    const QString files = Terminal(QStringLiteral("/experts/files"));
    ASSERT_TRUE(QDir().mkpath(files));
    // Files an unchecked symbol would overwrite or delete, and one the expert advisor keeps.
    WriteFile(Terminal(QStringLiteral("/experts/evi")), "victim");
    // ".hidden" cut to six characters gives this very name, so an unchecked write would land on
    // the file.
    WriteFile(files + QStringLiteral("/.hidde"), "victim");
    // Belongs to no symbol in the payload and has to survive both the poll and the close.
    WriteFile(files + QStringLiteral("/OTHER"), "kept");
    // Taken before the window starts, as the state that the poll may extend by EURUSD alone and
    // that the close must bring back.
    const std::set<QString> before = FilesBelow(Terminal());
    auto form = Start();
    Control<QLineEdit>(form, "Edit2")->setText(Terminal());

    // Short symbols are six characters: "../evi", "..\evi", ".hidde", "a/b", "c:d", "\tEUR".
    PollWith(*form, {{"EURUSD", "0.1"},
                     {"../evil", "0.1"},
                     {"..\\evil", "0.1"},
                     {".hidden", "0.1"},
                     {"a/b", "0.1"},
                     {"c:d", "0.1"},
                     {"\tEUR", "0.1"}});
    EXPECT_EQ(form->StatusText(), QStringLiteral("Connected!"));
    // The odd symbols are still shown in the list; they just get no file.
    EXPECT_EQ(Control<QListWidget>(form, "ListBox1")->count(), 7);
    std::set<QString> expected = before;
    expected.insert(QStringLiteral("experts/files/EURUSD"));
    EXPECT_EQ(FilesBelow(Terminal()), expected);
    EXPECT_EQ(ReadFile(Terminal(QStringLiteral("/experts/evi"))), "victim");
    EXPECT_EQ(ReadFile(files + QStringLiteral("/.hidde")), "victim");

    form->close();
    // The clean-up on closing removes EURUSD and must pass over the other names, even where a file
    // of that name exists.
    EXPECT_EQ(FilesBelow(Terminal()), before);
    EXPECT_EQ(ReadFile(files + QStringLiteral("/.hidde")), "victim");
}

TEST_F(TrayTest, ExportFailureEndsThePollAsDisconnectAndLogsIt) {
    // "experts" exists but "experts/files" does not, so the folder looks like a terminal and yet
    // the signal file cannot be created.
    ASSERT_TRUE(QDir().mkpath(Terminal(QStringLiteral("/experts"))));
    auto form = Start();
    // The baseline for the check after the failed poll, where the label must still name this
    // symbol and not GBPUSD.
    ASSERT_EQ(Control<QLabel>(form, "Label6")->text(), QStringLiteral("EURUSD"));
    Control<QLineEdit>(form, "Edit2")->setText(Terminal());

    PollWith(*form, {{"GBPUSD", "0.1"}});
    EXPECT_EQ(form->StatusText(), QStringLiteral("Disconnect!"));
    const std::string log = ReadFile(Path("error_log.txt"));
    EXPECT_NE(log.find("Cannot create file " + Terminal().toStdString() + "/experts/files/GBPUSD"),
              std::string::npos)
        << log;
    // The export comes before the display, which keeps the last good poll.
    EXPECT_EQ(Control<QLabel>(form, "Label6")->text(), QStringLiteral("EURUSD"));
    EXPECT_EQ(Control<QListWidget>(form, "ListBox1")->item(0)->text(), QStringLiteral("EURUSD"));
    // The failure goes to the status line and the log, with no message box.
    EXPECT_TRUE(sink_.errors.isEmpty());

    // Creating the folder is enough: the next poll exports again in the same window, without a
    // restart.
    ASSERT_TRUE(QDir().mkpath(Terminal(QStringLiteral("/experts/files"))));
    PollWith(*form, {{"GBPUSD", "0.1"}});
    EXPECT_EQ(form->StatusText(), QStringLiteral("Connected!"));
    EXPECT_EQ(Control<QLabel>(form, "Label6")->text(), QStringLiteral("GBPUSD"));
    EXPECT_TRUE(QFile::exists(Terminal(QStringLiteral("/experts/files/GBPUSD"))));
}

// ---- Update ----

TEST_F(TrayTest, UpdateComparesTheMirrorsVersionWithThisOne) {
    auto form = Start();
    const QString installer =
        QString::fromStdString(mirror_.BaseUrl()) + QStringLiteral("/en/Orvanel_en_setup.exe");
    enum class Shows { UpToDate, Offer, Error };
    struct Case {
        int status;
        const char* body;
        bool answerOk;
        Shows shows;
        QString text;  // the error report, or empty
        bool opens;
    };
    // Versions are compared as numbers, not part by part: "2.10" equals 2.1 and counts as up to
    // date, while "2.11" and "2.2" are larger and are offered. "2.1.1" and an empty body are no
    // numbers and end as errors. With status 404 the body is not looked at, although 2.2 would be
    // newer.
    const Case cases[] = {
        {200, "2.1", true, Shows::UpToDate, QString(), false},
        {200, "2.10", true, Shows::UpToDate, QString(), false},
        {200, "2.0", true, Shows::UpToDate, QString(), false},
        {200, "2.2", true, Shows::Offer, QString(), true},
        {200, "2.2", false, Shows::Offer, QString(), false},
        {200, "2.11", true, Shows::Offer, QString(), true},
        {200, "2.1.1", true, Shows::Error,
         QStringLiteral("'2.1.1' is not a valid floating point value."), false},
        {200, "", true, Shows::Error, QStringLiteral("'' is not a valid floating point value."),
         false},
        {404, "2.2", true, Shows::Error, QStringLiteral("404 Not Found."), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " '" + c.body + "'");
        mirror_.SetVersion(c.status, c.body);
        sink_.answerOk = c.answerOk;
        CheckForUpdate(*form);
        // One report per check, of whichever kind; the switch below then looks at the right list.
        EXPECT_EQ(sink_.Count(), 1);
        switch (c.shows) {
            case Shows::UpToDate:
                EXPECT_EQ(sink_.messages, QStringList{QStringLiteral("You are up to date.")});
                break;
            case Shows::Offer:
                EXPECT_EQ(sink_.confirms,
                          QStringList{QStringLiteral("New version ") + QString::fromLatin1(c.body) +
                                      QStringLiteral(" is out.")});
                break;
            case Shows::Error:
                EXPECT_EQ(sink_.errors, QStringList{c.text});
                break;
        }
        // The installer is opened only after an accepted offer. In the other cases the list must
        // be empty, which also covers a declined one.
        EXPECT_EQ(opened_, c.opens ? std::vector<QString>{installer} : std::vector<QString>{});
    }
}

TEST_F(TrayTest, UpdateCheckKeepsTheWindowResponsiveAndRunsOnceAtATime) {
    auto form = Start();
    mirror_.SetVersion(200, "2.1");
    // Held before the click, so the answer cannot arrive before the checks on the running request.
    mirror_.HoldVersion(true);
    Control<QPushButton>(form, "Button7")->click();
    EXPECT_FALSE(Control<QPushButton>(form, "Button7")->isEnabled());
    // Calls the handler directly, past the disabled button, to show that a second check is turned
    // away by the handler as well.
    form->Button7Click();
    // Waits until the request has reached the mirror; from here on the check is known to be
    // waiting for its answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mirror_.VersionRequests() == 1; }, 10000));

    // The window goes on handling events while the reply is held back.
    bool timerRan = false;
    // This timer can fire only if the event loop turns, so a check that blocked the window's
    // thread would leave the flag false.
    QTimer::singleShot(20, [&] { timerRan = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return timerRan; }, 2000));
    EXPECT_FALSE(Control<QPushButton>(form, "Button7")->isEnabled());
    EXPECT_EQ(sink_.Count(), 0);

    mirror_.HoldVersion(false);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Control<QPushButton>(form, "Button7")->isEnabled(); }, 10000));
    // Still 1 after the answer, so the direct call above sent no request of its own.
    EXPECT_EQ(mirror_.VersionRequests(), 1);
    EXPECT_EQ(sink_.messages, QStringList{QStringLiteral("You are up to date.")});
}

TEST_F(TrayTest, UnreachableMirrorMakesTheUpdateCheckAnErrorReport) {
    const int port = ClosedLoopbackPort();
    ASSERT_GT(port, 0);
    // Replaces the mirror list before the window starts, so start-up and update check both go to
    // the closed port.
    WriteFile(Path("server.txt"), "http://127.0.0.1:" + std::to_string(port) + "\r\n");
    auto form = Start();
    // The start-up refresh failed too, so the status line also names the mirror list.
    EXPECT_TRUE(form->StatusText().startsWith(QStringLiteral("Disconnect!  ")));
    CheckForUpdate(*form);
    ASSERT_EQ(sink_.errors.size(), 1);
    // 111 is ECONNREFUSED on Linux, the error for a port that nobody listens on.
    EXPECT_TRUE(sink_.errors[0].startsWith(QStringLiteral("Socket Error # 111")))
        << sink_.errors[0].toStdString();
    EXPECT_TRUE(opened_.empty());
}

}  // namespace
}  // namespace orvanel

int main(int argc, char** argv) {
    return orvanel::guitest::RunGuiTests(argc, argv);
}
