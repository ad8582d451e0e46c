#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "GuiFixture.h"
#include "SoapMirror.h"
#include "app/Accessibility.h"
#include "app/HistoryChart.h"
#include "app/LampRow.h"
#include "app/TForm1.h"
#include "base/LocaleConvert.h"

namespace orvanel {
namespace {

using guitest::Control;

constexpr const char* kPlainLanguage =
    "!LanguageID=1033\r\n"
    "help=help.txt\r\n"
    "ea_help=ea.txt\r\n";

QAccessibleInterface* Interface(QObject* object) {
    QAccessibleInterface* found = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(found, nullptr) << object->objectName().toStdString();
    return found;
}

QString Name(QObject* object) {
    return Interface(object)->text(QAccessible::Name);
}

class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        appDir_ = dir_.path().toStdString() + "/";
        WriteLanguage(kPlainLanguage);
        mirror_.SetPayload(clock_.Payload({{"EURUSD", "0"}}));
    }
    void WriteLanguage(const std::string& content) {
        ASSERT_TRUE(guitest::WriteAppFiles(appDir_, content, "Help\r\n", mirror_.BaseUrl()));
    }

    AppEnvironment Env() {
        AppEnvironment env = guitest::LoopbackEnv(appDir_, &sink_);
        return env;
    }

    std::unique_ptr<TForm1> Start() { return guitest::StartWindow(Env(), 10000); }

    void PollWith(TForm1& form, const guitest::SignalClock::Signals& records) {
        mirror_.SetPayload(clock_.Payload(records));
        ASSERT_TRUE(guitest::PollOnce(form, 10000));
    }

    QTemporaryDir dir_;
    std::string appDir_;
    guitest::SoapMirror mirror_;
    guitest::RecordingSink sink_;
    guitest::SignalClock clock_;
};

// Each lamp row is one element, without the eight pictures under it, whose value is the number
// of lit lamps and whose name says it; the arrow names the trend.
TEST_F(AccessibilityTest, LampRowsAndArrowSayWhatThePollsSignalLights) {
    auto form = Start();
    auto* longRow = Control<LampRow>(form, "LongLampRow");
    auto* shortRow = Control<LampRow>(form, "ShortLampRow");
    QLabel* arrow = Control<QLabel>(form, "Image17");
    for (LampRow* row : {longRow, shortRow}) {
        QAccessibleInterface* element = Interface(row);
        EXPECT_EQ(element->childCount(), 0);
        EXPECT_EQ(element->role(), QAccessible::ProgressBar);
        ASSERT_NE(element->valueInterface(), nullptr);
        EXPECT_EQ(element->valueInterface()->minimumValue().toInt(), 0);
        EXPECT_EQ(element->valueInterface()->maximumValue().toInt(), 8);
    }
    // The lamps still stand where they are drawn, inside their row.
    for (QLabel* lamp : guitest::LongLamps(form)) {
        EXPECT_EQ(lamp->parentWidget(), longRow);
        EXPECT_TRUE(lamp->isVisible());
    }
    for (QLabel* lamp : guitest::ShortLamps(form)) {
        EXPECT_EQ(lamp->parentWidget(), shortRow);
    }

    struct Case {
        const char* signal;
        int longLit;
        int shortLit;
        const char* trend;
    };
    // Per-lamp value 0.03125: a signal of exactly three per-lamp values lights three lamps.
    for (const Case c : {Case{"0.09375", 3, 0, "Trend: up"}, Case{"0.0937", 2, 0, "Trend: up"},
                         Case{"0.3", 8, 0, "Trend: up"}, Case{"-0.0625", 0, 2, "Trend: down"},
                         Case{"0", 0, 0, "Trend: none"}}) {
        SCOPED_TRACE(c.signal);
        PollWith(*form, {{"EURUSD", c.signal}});
        EXPECT_EQ(Name(longRow), QStringLiteral("Long signals: %1 of 8 lit").arg(c.longLit));
        EXPECT_EQ(Name(shortRow), QStringLiteral("Short signals: %1 of 8 lit").arg(c.shortLit));
        EXPECT_EQ(Interface(longRow)->valueInterface()->currentValue().toInt(), c.longLit);
        EXPECT_EQ(Interface(shortRow)->valueInterface()->currentValue().toInt(), c.shortLit);
        EXPECT_EQ(Name(arrow), QString::fromLatin1(c.trend));
    }
}

// Fields, lists and value labels are named by their captions (or, without one, by a name of
// their own), so a screen reader never falls back on the group around them.
TEST_F(AccessibilityTest, CaptionsNameTheirControls) {
    auto form = Start();
    // A page may make its controls only when first shown; they are named as they are made.
    Control<QTabWidget>(form, "PageControl1")
        ->setCurrentWidget(Control<QWidget>(form, "HistoryPage"));
    struct Case {
        const char* control;
        const char* name;
    };
    for (const Case c :
         {Case{"Memo1", "Alarm Log"}, Case{"ListBox1", "Symbol list"},
          Case{"ListView1", "Current positions"}, Case{"Edit1", "Every lamp signal  value: "},
          Case{"TrackBar1", "Sensitivity"}, Case{"Edit2", "Select MT4 install directory :        "},
          Case{"TerminalList", "Terminals"}, Case{"TerminalPrefix", "Prefix:"},
          Case{"TerminalMap", "Map:"}, Case{"Memo3", "Expert advisor help"},
          Case{"Memo2", "Instructions for use"}, Case{"Memo4", "Mirror list"},
          Case{"HistoryChart", "Signal history chart"}}) {
        SCOPED_TRACE(c.control);
        EXPECT_EQ(Name(Control<QWidget>(form, c.control)), QString::fromUtf8(c.name));
    }
    // A value label is read with its caption; a drop-down list is read as its current item,
    // labelled by its caption.
    struct Tie {
        const char* caption;
        const char* value;
    };
    for (const Tie t : {Tie{"Label1", "Label6"}, Tie{"Label2", "Label7"}, Tie{"Label3", "Label8"},
                        Tie{"Label5", "Label9"}, Tie{"Label13", "ComboBox1"}}) {
        SCOPED_TRACE(t.value);
        const auto relations =
            Interface(Control<QWidget>(form, t.value))->relations(QAccessible::Label);
        // The caption comes first; a group's title may follow it.
        ASSERT_FALSE(relations.isEmpty());
        EXPECT_EQ(relations.front().first->object(), Control<QLabel>(form, t.caption));
    }
}

// The chart says in words what it shows: the newest signal with its poll time, and the span.
TEST_F(AccessibilityTest, ChartDescribesNewestSignalAndSpan) {
    WindowAccessibility::InstallInterfaces();
    HistoryChart chart;
    const std::int64_t from = QDateTime(QDate(2026, 3, 2), QTime(10, 0)).toMSecsSinceEpoch();
    const std::int64_t hour = 3600 * 1000;
    const auto at = [](std::int64_t ms) {
        return FormatLogDateTime(QDateTime::fromMSecsSinceEpoch(ms), QLocale::system(), true);
    };
    struct Case {
        const char* what;
        std::vector<HistorySample> samples;
        QString description;
    };
    const Case cases[] = {
        {"no samples",
         {},
         QStringLiteral("No signal stored from %1 to %2")
             .arg(QString::fromLocal8Bit(at(from)), QString::fromLocal8Bit(at(from + hour)))},
        {"the newest with a signal",
         {HistorySample{from + 60000, "", 0.25, 1.1}, HistorySample{from + 120000, "", -0.5, 1.2},
          HistorySample{from + 180000, "", std::nullopt, 1.3}},
         QStringLiteral("Latest signal -0.5 at %1; span %2 to %3")
             .arg(QString::fromLocal8Bit(at(from + 120000)), QString::fromLocal8Bit(at(from)),
                  QString::fromLocal8Bit(at(from + hour)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HistorySpanData data;
        data.query = {"EURUSD", from, from + hour, 0};
        data.samples = c.samples;
        chart.SetData(data);
        EXPECT_EQ(Interface(&chart)->text(QAccessible::Description), c.description);
        EXPECT_EQ(Interface(&chart)->role(), QAccessible::Chart);
    }
}

// The language file names them as it labels them, and gives the sentences of the lamp rows.
TEST_F(AccessibilityTest, LanguageFileRelabelsNamesAndSentences) {
    WriteLanguage(std::string(kPlainLanguage) +
                  "TForm1.Memo1.AccessibleName=Journal\r\n"
                  "TForm1.TrackBar1.AccessibleDescription=How strong one lamp is\r\n"
                  "acc_long=Long %1/8\r\n"
                  "acc_trend_up=Rising\r\n"
                  "hist_acc_summary=Newest %1 (%2), from %3 to %4\r\n");
    auto form = Start();
    PollWith(*form, {{"EURUSD", "0.0625"}});
    EXPECT_EQ(Name(Control<QWidget>(form, "Memo1")), QStringLiteral("Journal"));
    EXPECT_EQ(Interface(Control<QWidget>(form, "TrackBar1"))->text(QAccessible::Description),
              QStringLiteral("How strong one lamp is"));
    EXPECT_EQ(Name(Control<LampRow>(form, "LongLampRow")), QStringLiteral("Long 2/8"));
    // A sentence the file does not give stays the design one.
    EXPECT_EQ(Name(Control<LampRow>(form, "ShortLampRow")),
              QStringLiteral("Short signals: 0 of 8 lit"));
    EXPECT_EQ(Name(Control<QLabel>(form, "Image17")), QStringLiteral("Rising"));

    // The chart, once its page shows the stored polls, describes them in the file's words.
    Control<QTabWidget>(form, "PageControl1")
        ->setCurrentWidget(Control<QWidget>(form, "HistoryPage"));
    auto* chart = Control<QWidget>(form, "HistoryChart");
    // It first answers with what was stored when it was asked, then follows the store.
    const QString newest = QStringLiteral("Newest 0.0625 (");
    const QDeadlineTimer limit(10000);
    while (!chart->accessibleDescription().startsWith(newest) && !limit.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    EXPECT_TRUE(chart->accessibleDescription().startsWith(newest))
        << chart->accessibleDescription().toStdString();
}

// A page whose tab is hidden has no page tab for assistive technology until it is shown.
TEST_F(AccessibilityTest, HiddenPageHasNoPageTab) {
    auto form = Start();
    auto* pages = Control<QTabWidget>(form, "PageControl1");
    QTabBar* bar = pages->tabBar();
    const auto tabNames = [bar] {
        QStringList names;
        QAccessibleInterface* tabs = Interface(bar);
        for (int i = 0; i < tabs->childCount(); ++i) {
            QAccessibleInterface* tab = tabs->child(i);
            EXPECT_EQ(tab->role(), QAccessible::PageTab);
            EXPECT_EQ(tab->parent(), tabs);
            EXPECT_EQ(tabs->indexOfChild(tab), i);
            names << tab->text(QAccessible::Name);
        }
        return names;
    };
    const QStringList shown = tabNames();
    EXPECT_FALSE(shown.contains(QStringLiteral("test")));
    for (const char* page : {"Signal", "History", "Advanced Settings", "About"}) {
        EXPECT_TRUE(shown.contains(QString::fromLatin1(page))) << page;
    }

    // Pressing a page tab picks its page.
    QAccessibleInterface* about = Interface(bar)->child(static_cast<int>(shown.indexOf("About")));
    about->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(pages->currentWidget(), Control<QWidget>(form, "TabSheet3"));
    EXPECT_TRUE(about->state().selected);

    pages->setTabVisible(pages->indexOf(Control<QWidget>(form, "TabSheet4")), true);
    EXPECT_EQ(tabNames(), QStringList(shown) << QStringLiteral("test"));
}

// From the page tabs, Tab goes through each page's controls in reading order (top to bottom, and
// left to right within a row) and back to the tabs; the memos pass Tab on rather than taking it
// as a character.
TEST_F(AccessibilityTest, TabWalksEachPageInReadingOrder) {
    auto form = Start();
    QApplication::setActiveWindow(form.get());
    auto* pages = Control<QTabWidget>(form, "PageControl1");
    struct Case {
        const char* page;
        QStringList order;
    };
    const Case cases[] = {
        {"TabSheet1", {"ListBox1", "Memo1", "ComboBox1", "CheckBox2", "ListView1", "Button6"}},
        {"HistoryPage", {"HistorySpan", "HistoryAllSymbols", "HistoryExport"}},
        {"TabSheet2",
         {"Edit1", "TrackBar1", "CheckBox1", "Edit2", "Button1", "Button2", "CheckBox3",
          "AlertsButton", "Memo3", "TerminalList", "TerminalPrefix", "TerminalSuffix",
          "TerminalMap", "TerminalAdd", "TerminalRemove"}},
        {"TabSheet3", {"Memo2", "Button7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        pages->setCurrentWidget(Control<QWidget>(form, c.page));
        // A page that makes its controls as it is shown shows them from the event loop.
        QWidget* first = Control<QWidget>(form, c.order.front().toLatin1().constData());
        const QDeadlineTimer limit(10000);
        while (!first->isVisible() && !limit.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        }
        pages->tabBar()->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), pages->tabBar());
        QStringList walked;
        for (int step = 0; step < 40; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (QApplication::focusWidget() == pages->tabBar()) {
                break;
            }
            walked << QApplication::focusWidget()->objectName();
        }
        // Every listed stop, in this order; a control another part adds may stand between.
        qsizetype next = 0;
        for (const QString& stop : std::as_const(walked)) {
            if (next < c.order.size() && stop == c.order[next]) {
                ++next;
            }
        }
        EXPECT_EQ(next, c.order.size()) << walked.join(u' ').toStdString();
    }
    guitest::BuildAllPages(*form);
    for (const QPlainTextEdit* memo : form->findChildren<QPlainTextEdit*>()) {
        EXPECT_FALSE(memo->toPlainText().contains(u'\t')) << memo->objectName().toStdString();
    }
}

}  // namespace
}  // namespace orvanel

int main(int argc, char** argv) {
    return orvanel::guitest::RunGuiTests(argc, argv);
}
