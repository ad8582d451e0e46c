#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QHeaderView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "GuiFixture.h"
#include "SoapMirror.h"
#include "app/HistoryPage.h"
#include "app/OverviewModel.h"
#include "app/OverviewPage.h"
#include "app/ScorecardPanel.h"
#include "app/TForm1.h"
#include "session/Clock.h"
#include "session/Session.h"

namespace orvanel {
namespace {

using guitest::Control;
using guitest::RecordingSink;
using guitest::SoapMirror;

constexpr const char* kLanguageFile =
    "!LanguageID=1033\r\n"
    "help=help.txt\r\n"
    "ea_help=ea.txt\r\n"
    "ptb=BUY \r\n"
    "pts=SELL \r\n"
    "ptc=CLOSE \r\n"
    "pri= at \r\n"
    "tm= on \r\n"
    "ov_table=All the symbols\r\n";

using Signals = std::vector<std::pair<std::string, std::string>>;

// Waits for what the window does after an event (a poll's answer, the history's); QTest's own
// waiting checks report to QTest, which a gtest program does not hear.
template <typename F>
bool Eventually(F condition) {
    return QTest::qWaitFor(condition, 10000);
}

// With ORVANEL_SCREENSHOT_DIR set, the window as the test leaves it goes into that folder (the
// pictures of docs/screenshots are made this way).
void SaveScreenshot(QWidget& window, const char* name) {
    const QString folder = qEnvironmentVariable("ORVANEL_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        EXPECT_TRUE(window.grab().save(folder + u'/' + QLatin1String(name)));
    }
}

class OverviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        appDir_ = dir_.path().toStdString() + "/";
        ASSERT_TRUE(guitest::WriteAppFiles(appDir_, kLanguageFile, "Help\r\n", mirror_.BaseUrl()));
        mirror_.SetPayload(clock_.Payload({{"EURUSD", "0"}}));
    }

    std::unique_ptr<TForm1> Start(const Signals& first) {
        mirror_.SetPayload(clock_.Payload(first));
        AppEnvironment env = guitest::LoopbackEnv(appDir_, &sink_);
        // The polls' times in the history; the Overview's hour ends at the same time.
        env.clock = clock_time_;
        auto form = guitest::StartWindow(std::move(env), 10000);
        const auto now = [this] { return clock_time_->Now().toMSecsSinceEpoch(); };
        Control<OverviewPage>(form, "OverviewPage")->SetClock(now);
        Control<HistoryPage>(form, "HistoryPage")->SetClock(now);
        return form;
    }

    void PollWith(TForm1& form, const Signals& records) {
        mirror_.SetPayload(clock_.Payload(records));
        ASSERT_TRUE(guitest::PollOnce(form, 10000));
    }

    // Moves the session's clock on by a second: each alarm pass has a time of its own.
    void Tick() { clock_time_->Set(clock_time_->Now().addSecs(1)); }

    // One poll whose records carry prices of their own: (symbol, signal, price).
    void PollPriced(TForm1& form, const std::vector<std::array<std::string, 3>>& records) {
        const std::string stamp = clock_.NextStamp();
        std::string payload;
        for (const auto& [symbol, signal, price] : records) {
            payload += "(Symbol=" + symbol + ",Signal=" + signal + ",Price=" + price +
                       ",Time=" + stamp + ",Digits=5)";
        }
        mirror_.SetPayload(payload);
        Tick();
        ASSERT_TRUE(guitest::PollOnce(form, 10000));
    }

    // The History page's figures once they read as expected (or the last ones, for the failure).
    static QString FiguresOnceThey(TForm1& form, const QString& expected) {
        auto* history = Control<HistoryPage>(form, "HistoryPage");
        Control<QTabWidget>(form, "PageControl1")->setCurrentWidget(history);
        ScorecardPanel* panel = history->Scorecard();
        Eventually([&] { return panel->FiguresText().contains(expected); });
        return panel->FiguresText();
    }

    // The round trips as "Export round trips..." writes them, header left out.
    QList<QByteArray> ExportedTrips(TForm1& form) {
        auto* history = Control<HistoryPage>(form, "HistoryPage");
        const QString path = dir_.filePath(QStringLiteral("trips-%1.csv").arg(++exports_));
        history->SetFileDialog([&](QWidget*, const QString&, const QString&) { return path; });
        Control<QPushButton>(form, "HistoryExportTrips")->click();
        EXPECT_TRUE(Eventually([&] {
            return history->Scorecard()->StatusText().contains(QStringLiteral("written to"));
        }));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = file.readAll().split('\n');
        if (!lines.isEmpty()) {
            lines.removeFirst();
        }
        lines.removeAll(QByteArray());
        return lines;
    }

    static OverviewPage* ShowOverview(TForm1& form) {
        auto* page = Control<OverviewPage>(form, "OverviewPage");
        Control<QTabWidget>(form, "PageControl1")->setCurrentWidget(page);
        return page;
    }

    // The source rows in the order the table shows them.
    static std::vector<int> ShownOrder(OverviewPage& page) {
        std::vector<int> order;
        QSortFilterProxyModel* proxy = page.Proxy();
        for (int r = 0; r < proxy->rowCount(); ++r) {
            order.push_back(proxy->mapToSource(proxy->index(r, 0)).row());
        }
        return order;
    }

    static QString Cell(OverviewPage& page, int sourceRow, int column) {
        return page.Model()->index(sourceRow, column).data().toString();
    }

    QTemporaryDir dir_;
    std::string appDir_;
    SoapMirror mirror_;
    RecordingSink sink_;
    guitest::SignalClock clock_;
    int exports_ = 0;
    std::shared_ptr<FixedClock> clock_time_ =
        std::make_shared<FixedClock>(QDateTime::currentDateTime());
};

Signals ThirtySymbols(double shift) {
    Signals records;
    for (int i = 0; i < 30; ++i) {
        // Signals cross as the shift grows, so the sorted order changes between polls.
        const double value = ((i * 7) % 30) / 100.0 - shift * (i % 3);
        char text[16];
        std::snprintf(text, sizeof text, "%.4f", value);
        records.emplace_back("S" + std::to_string(100 + i), text);
    }
    return records;
}

TEST_F(OverviewTest, FollowsPollsWithoutLosingSortSelectionOrScroll) {
    auto form = Start(ThirtySymbols(0));
    auto* page = Control<OverviewPage>(form, "OverviewPage");
    // Nothing of the page is made before it is first shown.
    EXPECT_FALSE(page->Built());
    EXPECT_EQ(page->findChild<QTableView*>(), nullptr);
    ShowOverview(*form);
    ASSERT_TRUE(page->Built());
    QTableView* table = page->Table();
    EXPECT_EQ(table->accessibleName(), QStringLiteral("All the symbols"));
    ASSERT_EQ(page->Model()->rowCount(), 30);
    // Payload order until a column is picked.
    EXPECT_EQ(ShownOrder(*page)[0], 0);
    EXPECT_EQ(Cell(*page, 3, OverviewModel::Symbol), QStringLiteral("S103"));

    table->sortByColumn(OverviewModel::Signal, Qt::DescendingOrder);
    const QModelIndex chosen = page->Proxy()->mapFromSource(page->Model()->index(7, 0));
    table->selectionModel()->setCurrentIndex(
        chosen, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QScrollBar* scroll = table->verticalScrollBar();
    ASSERT_TRUE(Eventually([&] { return scroll->maximum() > 2; }));
    scroll->setValue(2);
    const std::vector<int> before = ShownOrder(*page);

    clock_time_->Set(clock_time_->Now().addSecs(120));
    PollWith(*form, ThirtySymbols(0.11));
    ASSERT_TRUE(Eventually([&] { return ShownOrder(*page) != before; }));
    // Sorted by the new values, on the same column, with the same record selected and the view
    // where it was.
    const std::vector<int> after = ShownOrder(*page);
    for (std::size_t i = 1; i < after.size(); ++i) {
        EXPECT_GE(page->Model()->index(after[i - 1], 1).data(OverviewModel::SortRole).toDouble(),
                  page->Model()->index(after[i], 1).data(OverviewModel::SortRole).toDouble());
    }
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorSection(), OverviewModel::Signal);
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(page->Proxy()->mapToSource(selected[0]).row(), 7);
    EXPECT_EQ(scroll->value(), 2);

    // The hour's change comes from the history: S101 went from 0.07 to 0.07 - 0.11.
    ASSERT_TRUE(Eventually([&] {
        return Cell(*page, 1, OverviewModel::Change) == QStringLiteral("-0.110");
    })) << Cell(*page, 1, OverviewModel::Change).toStdString();
    EXPECT_EQ(Cell(*page, 0, OverviewModel::Change), QStringLiteral("0.000"));
    EXPECT_FALSE(page->Model()
                     ->index(1, OverviewModel::Sparkline)
                     .data(OverviewModel::SparklineRole)
                     .value<QPolygonF>()
                     .isEmpty());

    scroll->setValue(0);
    SaveScreenshot(*form, "window-overview.png");

    // A shorter payload drops the rows past its end and keeps the selected position.
    Signals shorter = ThirtySymbols(0.11);
    shorter.resize(10);
    PollWith(*form, shorter);
    ASSERT_TRUE(Eventually([&] { return page->Model()->rowCount() == 10; }))
        << page->Model()->rowCount();
    ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(page->Proxy()->mapToSource(table->selectionModel()->selectedRows()[0]).row(), 7);
}

TEST_F(OverviewTest, ActivatingARowSelectsItOnTheSignalPageAndRunsTheAlarmPass) {
    auto form = Start({{"EURUSD", "0.2"}, {"GBPUSD", "-0.1"}, {"<b>X</b>&amp;", "0"}});
    Control<QComboBox>(form, "ComboBox1")->setCurrentIndex(3);
    OverviewPage* page = ShowOverview(*form);
    QTableView* table = page->Table();
    auto* list = Control<QListWidget>(form, "ListBox1");
    // The service's text is shown as the symbol list shows it, never read as markup.
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(Cell(*page, 2, OverviewModel::Symbol), list->item(2)->text());
    EXPECT_TRUE(Cell(*page, 2, OverviewModel::Symbol).startsWith(QStringLiteral("<b>")));

    auto* memo = Control<QPlainTextEdit>(form, "Memo1");
    auto* tabs = Control<QTabWidget>(form, "PageControl1");
    struct Case {
        const char* name;
        int row;
        bool enter;  // Enter instead of a double-click
        const char* shown;
        bool steps;  // the pass adds alarm lines
    };
    // The first row is already current in the symbol list: activating it refreshes all the
    // same, as a click on it does.
    for (const Case& c : {Case{"double-click on the current row", 0, false, "EURUSD", true},
                          Case{"double-click on another row", 1, false, "GBPUSD", false},
                          Case{"Enter", 0, true, "EURUSD", false}}) {
        SCOPED_TRACE(c.name);
        Tick();
        tabs->setCurrentWidget(page);
        table->sortByColumn(OverviewModel::Symbol, Qt::DescendingOrder);
        const QModelIndex at = page->Proxy()->mapFromSource(page->Model()->index(c.row, 0));
        const int linesBefore = memo->blockCount();
        QSignalSpy passes(&form->SessionState(), &Session::positionsChanged);
        if (c.enter) {
            table->setFocus();
            table->setCurrentIndex(at);
            QTest::keyClick(table, Qt::Key_Return);
        } else {
            const QPoint centre = table->visualRect(at).center();
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, centre);
            QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, centre);
        }
        EXPECT_EQ(tabs->currentWidget(), Control<QWidget>(form, "TabSheet1"));
        EXPECT_EQ(list->currentRow(), c.row);
        EXPECT_EQ(Control<QLabel>(form, "Label6")->text(), QString::fromLatin1(c.shown));
        // One refresh with its alarm pass: EURUSD at 0.2 steps from 1 to 2 on the first, then
        // the ledger rests.
        EXPECT_EQ(passes.size(), 1);
        EXPECT_EQ(memo->blockCount() > linesBefore, c.steps);
    }

    // The ledger's position and the step's time reach the Overview.
    tabs->setCurrentWidget(page);
    ASSERT_TRUE(Eventually([&] {
        return Cell(*page, 0, OverviewModel::Position) == QStringLiteral("Buy 2");
    })) << Cell(*page, 0, OverviewModel::Position).toStdString();
    EXPECT_EQ(Cell(*page, 1, OverviewModel::Position), QStringLiteral("Sell 1"));
    ASSERT_TRUE(Eventually([&] { return !Cell(*page, 0, OverviewModel::LastAlarm).isEmpty(); }));

    // A close step ends a round trip; at the same price it gained nothing.
    Tick();
    PollWith(*form, {{"EURUSD", "0.05"}, {"GBPUSD", "-0.1"}, {"<b>X</b>&amp;", "0"}});
    ASSERT_TRUE(Eventually([&] {
        return Cell(*page, 0, OverviewModel::RoundTrips) == QStringLiteral("1");
    })) << Cell(*page, 0, OverviewModel::RoundTrips).toStdString();
    EXPECT_EQ(Cell(*page, 0, OverviewModel::Gained), QStringLiteral("0%"));
    EXPECT_EQ(Cell(*page, 0, OverviewModel::Realised), QStringLiteral("0.0"));
    EXPECT_EQ(Cell(*page, 1, OverviewModel::RoundTrips), QStringLiteral("0"));
    EXPECT_EQ(Cell(*page, 2, OverviewModel::RoundTrips), QString());
}

TEST_F(OverviewTest, TheHistoryPageShowsTheFiguresAndExportsTheRoundTrips) {
    auto form = Start({{"EURUSD", "0.2"}});
    Control<QComboBox>(form, "ComboBox1")->setCurrentIndex(3);
    auto* history = Control<HistoryPage>(form, "HistoryPage");
    Control<QTabWidget>(form, "PageControl1")->setCurrentWidget(history);
    Tick();
    form->ListBox1Click();
    Tick();
    PollWith(*form, {{"EURUSD", "0.05"}});
    ScorecardPanel* panel = history->Scorecard();
    ASSERT_TRUE(Eventually([&] {
        return panel->FiguresText().contains(QStringLiteral(": 1 round trips, 0% gained"));
    })) << panel->FiguresText().toStdString();
    EXPECT_TRUE(panel->FiguresText().contains(QStringLiteral("open 0.0 pips (1 units)")))
        << panel->FiguresText().toStdString();
    SaveScreenshot(*form, "window-history-figures.png");

    const QString path = dir_.filePath(QStringLiteral("trips.csv"));
    history->SetFileDialog([&](QWidget*, const QString&, const QString&) { return path; });
    Control<QPushButton>(form, "HistoryExportTrips")->click();
    ASSERT_TRUE(Eventually([&] {
        return panel->StatusText().startsWith(QStringLiteral("1 round trips written to "));
    }));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith("EURUSD,buy,")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(",1.2345,")) << lines[1].toStdString();
}

// Units open at "Clear" end there, at the price the row shows, as cleared trips that count like
// the others; a close after it closes what was opened after it (the lamp threshold is 3 x
// 0.03125: 0.1 opens long, -0.1 short, 0.01 closes that short).
TEST_F(OverviewTest, ClearEndsTheOpenUnitsAsClearedTripsAndALaterCloseItsOwnSide) {
    auto form = Start({{"EURUSD", "0"}});
    Control<QComboBox>(form, "ComboBox1")->setCurrentIndex(3);
    PollPriced(*form, {{"EURUSD", "0.1", "1.10000"}});
    PollPriced(*form, {{"EURUSD", "0.1", "1.15000"}});
    Tick();
    Control<QPushButton>(form, "Button6")->click();
    PollPriced(*form, {{"EURUSD", "-0.1", "1.20000"}});
    PollPriced(*form, {{"EURUSD", "0.01", "1.19000"}});

    const QString expected = QStringLiteral(
        ": 2 round trips, 100% gained, realised +600.0 pips, open 0.0 pips (0 units)");
    const QString figures = FiguresOnceThey(*form, expected);
    EXPECT_TRUE(figures.contains(expected)) << figures.toStdString();
    const QList<QByteArray> trips = ExportedTrips(*form);
    ASSERT_EQ(trips.size(), 2);
    EXPECT_TRUE(trips[0].startsWith("EURUSD,buy,")) << trips[0].toStdString();
    EXPECT_TRUE(trips[0].contains(",1.10000,")) << trips[0].toStdString();
    EXPECT_TRUE(trips[0].endsWith(",1.15000,500,cleared\r")) << trips[0].toStdString();
    EXPECT_TRUE(trips[1].startsWith("EURUSD,sell,")) << trips[1].toStdString();
    EXPECT_TRUE(trips[1].endsWith(",1.19000,100,step\r")) << trips[1].toStdString();

    auto* page = ShowOverview(*form);
    ASSERT_TRUE(Eventually([&] { return Cell(*page, 0, OverviewModel::RoundTrips) == "2"; }))
        << Cell(*page, 0, OverviewModel::RoundTrips).toStdString();
    EXPECT_EQ(Cell(*page, 0, OverviewModel::Realised), QStringLiteral("+600.0"));
}

// A reply that carries a symbol twice: row 0 goes long, row 1 short, then row 1 closes. Each
// row's own steps pair up: the short's trip, and the long still open.
TEST_F(OverviewTest, ASymbolCarriedTwicePairsEachRowsOwnSteps) {
    auto form = Start({{"EURUSD", "0"}, {"EURUSD", "0"}});
    Control<QComboBox>(form, "ComboBox1")->setCurrentIndex(3);
    PollPriced(*form, {{"EURUSD", "0.1", "1.10000"}, {"EURUSD", "-0.1", "1.20000"}});
    PollPriced(*form, {{"EURUSD", "0.1", "1.19000"}, {"EURUSD", "0.01", "1.19000"}});

    const QString expected = QStringLiteral(
        ": 1 round trips, 100% gained, realised +100.0 pips, open +900.0 pips (1 units)");
    const QString figures = FiguresOnceThey(*form, expected);
    EXPECT_TRUE(figures.contains(expected)) << figures.toStdString();
    const QList<QByteArray> trips = ExportedTrips(*form);
    ASSERT_EQ(trips.size(), 1);
    EXPECT_TRUE(trips[0].startsWith("EURUSD,sell,")) << trips[0].toStdString();
    EXPECT_TRUE(trips[0].contains(",1.20000,")) << trips[0].toStdString();
    EXPECT_TRUE(trips[0].endsWith(",1.19000,100,step\r")) << trips[0].toStdString();
}

}  // namespace
}  // namespace orvanel

int main(int argc, char** argv) {
    return orvanel::guitest::RunGuiTests(argc, argv);
}
