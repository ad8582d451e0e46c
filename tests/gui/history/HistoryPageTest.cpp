/*
 * Tests the history page by what it asks for, draws and says. The page emits refreshRequested with
 * a query, an answer goes back through SetRows, and the chart then holds the samples. Some tests
 * build that answer by hand, others take it from a real HistoryStore or HistoryDatabase. Checks
 * read pixels of a grabbed chart, tooltip text, or child widgets found by object name. The pages
 * that need a clock get the fixed time kNow, so spans and pixel positions come out the same in
 * each run.
 */
#include "app/HistoryPage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <cmath>

#include "app/WindowRelabel.h"
#include "history/HistoryDatabase.h"
#include "history/HistoryStore.h"
#include "i18n/LanguageFile.h"

namespace orvanel {
namespace {

constexpr std::int64_t kMinute = 60 * 1000;
constexpr std::int64_t kNow = 1714521600000 + 10 * 60 * kMinute;  // 2024-05-01 10:00 UTC

// True when a pixel within one pixel of (x, y) has exactly the colour.
bool ColorNear(const QImage& image, double x, double y, const QColor& color) {
    // Positions are fractional while pixels are whole, and rounding may differ by one from the
    // painter's, hence the search over a 3 by 3 block around the nearest pixel.
    const int cx = static_cast<int>(std::lround(x));
    const int cy = static_cast<int>(std::lround(y));
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
            const QPoint p(cx + dx, cy + dy);
            // The bounds test comes first because a point at the edge of the chart has neighbours
            // outside the image. rgb() leaves out transparency, so just red, green and blue are
            // compared.
            if (image.rect().contains(p) && image.pixelColor(p).rgb() == color.rgb()) {
                return true;
            }
        }
    }
    return false;
}

// Searches one pixel column of the plot from top to bottom. QRect::bottom() is the last row inside
// the rectangle, so the loop includes it. The caller must pass an x that lies inside the image.
bool ColumnHasColor(const QImage& image, const QRect& plot, int x, const QColor& color) {
    for (int y = plot.top(); y <= plot.bottom(); ++y) {
        if (image.pixelColor(x, y).rgb() == color.rgb()) {
            return true;
        }
    }
    return false;
}

// Holds a shown page with a fixed size and clock, and the helpers that turn a time and a signal
// value into the pixel where the chart should have drawn them.
class HistoryPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        page_.resize(820, 520);
        page_.SetClock([] { return kNow; });
        // An empty path stands for a cancelled dialog, so no test blocks on a real one. A test
        // that wants an export replaces this function.
        page_.SetFileDialog([](QWidget*, const QString&, const QString&) { return QString(); });
        page_.SetSpan(HistoryPage::Span::Hour);
        // The controls, the chart among them, are made at the first show, so the page must be
        // visible before a test calls Chart() or grabs an image.
        page_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
    }

    // A span answered with the given samples, as the store would answer the page's request.
    HistorySpanData Answer(std::vector<HistorySample> samples, std::int64_t lastPollMs) {
        HistorySpanData data;
        // The answer carries the query the page would make now. The page drops an answer for
        // another symbol, so call SetSymbol before this.
        data.query = page_.QueryFor(kNow);
        data.samples = std::move(samples);
        data.lastPollMs = lastPollMs;
        return data;
    }

    // Maps a time linearly onto the plot's width: the start of the span falls on the left edge,
    // and a sample 15 minutes into a 60-minute span falls a quarter of the way across.
    double X(std::int64_t ms) const {
        const QRect plot = page_.Chart()->PlotArea();
        const HistoryQuery q = page_.QueryFor(kNow);
        return plot.left() +
               static_cast<double>(ms - q.fromMs) / (q.toMs - q.fromMs) * plot.width();
    }
    // Maps a signal from -1 to 1 onto the plot's height with the sign turned round, as pixel rows
    // count downwards: 1 is the top edge, 0 the middle, and 0.5 a quarter of the way down.
    double Y(double signal) const {
        const QRect plot = page_.Chart()->PlotArea();
        return plot.top() + (1.0 - (signal + 1.0) / 2.0) * plot.height();
    }
    QImage Grab() { return page_.Chart()->grab().toImage(); }

    HistoryPage page_;
};

TEST_F(HistoryPageTest, DrawnPointsMatchTheRowsWithGapsForEmptyValues) {
    QSignalSpy asked(&page_, &HistoryPage::refreshRequested);
    page_.SetSymbol("EURUSD");
    ASSERT_EQ(asked.size(), 1);
    const std::int64_t from = page_.QueryFor(kNow).fromMs;
    EXPECT_EQ(asked.at(0).at(0).value<HistoryQuery>().fromMs, from);

    const std::vector<HistorySample> rows = {
        {from - 30 * kMinute, "09:30", 0.125, 1.08},  // held from before the span
        {from + 10 * kMinute, "09:10", 0.5, 1.081},
        {from + 20 * kMinute, "09:20", -0.25, 1.082},
        {from + 30 * kMinute, "09:30", std::nullopt, std::nullopt},
        {from + 40 * kMinute, "09:40", 0.75, 1.083},
        {from + 50 * kMinute, "09:50", 0.0, 1.084},
    };
    page_.SetRows(Answer(rows, from + 55 * kMinute));
    const QImage image = Grab();
    const QRect plot = page_.Chart()->PlotArea();
    const QColor signal = HistoryChart::SignalColor();

    // Each value is drawn at its poll time and held until the next one.
    EXPECT_TRUE(ColorNear(image, X(from) + 3, Y(0.125), signal));
    for (const HistorySample& row : rows) {
        // The row from before the span has no position of its own in the plot and was checked at
        // the left edge above. The row without a signal is checked as a gap below.
        if (row.pollMs < from || !row.signal) {
            continue;
        }
        SCOPED_TRACE(row.marketTime);
        EXPECT_TRUE(ColorNear(image, X(row.pollMs) + 3, Y(*row.signal), signal));
        // Samples lie ten minutes apart, so four minutes after a poll its value must still be
        // held.
        EXPECT_TRUE(ColorNear(image, X(row.pollMs + 4 * kMinute), Y(*row.signal), signal));
    }
    // The empty value is a gap until the next sample, and nothing is drawn past the last poll.
    EXPECT_FALSE(ColumnHasColor(image, plot, static_cast<int>(X(from + 35 * kMinute)), signal));
    // Minute 25 lies in the stretch held at -0.25, which shows that the column search does find
    // the line and that the two negative checks around it mean something.
    EXPECT_TRUE(ColumnHasColor(image, plot, static_cast<int>(X(from + 25 * kMinute)), signal));
    EXPECT_FALSE(ColumnHasColor(image, plot, static_cast<int>(X(from + 58 * kMinute)), signal));

    // An answer for another symbol is not shown.
    HistorySpanData other = Answer({}, from);
    // This answer has no samples, so had the page taken it, the count would fall from six to zero.
    other.query.symbol = "USDJPY";
    page_.SetRows(other);
    EXPECT_EQ(page_.Chart()->Data().samples.size(), rows.size());
}

TEST_F(HistoryPageTest, ThresholdBandFollowsTheLampNumber) {
    page_.SetSymbol("EURUSD");
    // With no samples there is no signal line to cover the band's colour in the probed column.
    page_.SetRows(Answer({}, 0));
    const QRect plot = page_.Chart()->PlotArea();
    const int x = plot.center().x();
    const QColor band = HistoryChart::BandColor();
    struct Case {
        std::optional<int> lamps;
        double perLamp;
    };
    // The thresholds are lamps times value per lamp: 0 without a lamp number, then 0.03125,
    // 0.09375, 0.25 and 1.0. The last two share the lamp number, so the step per lamp must count
    // as well.
    for (const Case& c : {Case{std::nullopt, 0.03125}, Case{1, 0.03125}, Case{3, 0.03125},
                          Case{8, 0.03125}, Case{8, 0.125}}) {
        SCOPED_TRACE(c.lamps ? *c.lamps : 0);
        page_.SetThreshold(c.lamps, c.perLamp);
        const QImage image = Grab();
        const double threshold = c.lamps ? *c.lamps * c.perLamp : 0.0;
        for (const double v : {0.02, 0.06, 0.08, 0.15, 0.2, 0.3, 0.6, 0.9}) {
            // Close to the edge, rounding decides which side a pixel falls on. With one lamp, 0.02
            // is 0.01125 away from 0.03125 and is skipped, while 0.06 is tested and must lie
            // outside.
            if (std::abs(std::abs(v) - threshold) < 0.015) {
                continue;  // the band's edge
            }
            const bool inside = v < threshold;
            EXPECT_EQ(image.pixelColor(x, static_cast<int>(Y(v))).rgb() == band.rgb(), inside) << v;
            // The band is symmetric about zero, so the mirrored value must give the same result.
            EXPECT_EQ(image.pixelColor(x, static_cast<int>(Y(-v))).rgb() == band.rgb(), inside)
                << -v;
        }
    }
}

TEST_F(HistoryPageTest, TooltipShowsTheValuesUnderTheCursor) {
    page_.SetSymbol("EURUSD");
    const std::int64_t from = page_.QueryFor(kNow).fromMs;
    // The last poll is set to kNow so that the second sample, which has a price but no signal,
    // still holds at minute 25, where the gap is probed.
    HistorySpanData data = Answer({{from + 10 * kMinute, "2024.05.01 09:10", 0.5, 1.0812},
                                   {from + 20 * kMinute, "2024.05.01 09:20", std::nullopt, 1.09}},
                                  kNow);
    data.alarms.push_back({from + 10 * kMinute, HistoryOrderType::Buy, 2, 1.0812, "09:10"});
    page_.SetRows(data);
    const int y = page_.Chart()->PlotArea().center().y();

    // The cast cuts off the fraction, so the cursor may sit just left of the step. The sample and
    // its alarm must be found there all the same.
    const QString atStep =
        page_.Chart()->ToolTipAt(QPoint(static_cast<int>(X(from + 10 * kMinute)), y));
    EXPECT_TRUE(atStep.contains(QStringLiteral("Market time: 2024.05.01 09:10")))
        << atStep.toStdString();
    EXPECT_TRUE(atStep.contains(QStringLiteral("Signal: 0.5")));
    EXPECT_TRUE(atStep.contains(QStringLiteral("Price: 1.0812")));
    EXPECT_TRUE(atStep.contains(QStringLiteral("Buy (2)")));

    // Minute 15 has no sample of its own and shows the one from minute 10. The alarm belongs to
    // its poll time and must not be carried along.
    const QString held =
        page_.Chart()->ToolTipAt(QPoint(static_cast<int>(X(from + 15 * kMinute)), y));
    EXPECT_TRUE(held.contains(QStringLiteral("09:10")));
    EXPECT_FALSE(held.contains(QStringLiteral("Buy")));
    const QString gap =
        page_.Chart()->ToolTipAt(QPoint(static_cast<int>(X(from + 25 * kMinute)), y));
    // A missing signal is written as a dash rather than leaving the tooltip empty. Before the
    // first sample, at minute 5, there is nothing to tell and the text is empty.
    EXPECT_TRUE(gap.contains(QStringLiteral("Signal: -"))) << gap.toStdString();
    EXPECT_TRUE(
        page_.Chart()->ToolTipAt(QPoint(static_cast<int>(X(from + 5 * kMinute)), y)).isEmpty());
}

// What a Qt tooltip or label in automatic format shows of text.
QString Shown(const QString& text) {
    // Qt uses this same guess for its automatic text format. Text taken for rich is rendered,
    // which drops tags and decodes entities, so escaped text comes back as it was before escaping.
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// Feeds markup through the symbol, the market time and the alarm time. The labels must be set to
// plain text, and the tooltip, which has no such setting, must still show each character once
// rendered.
TEST_F(HistoryPageTest, TextFromTheNetworkIsShownAsItArrived) {
    const std::string symbol = "<b>EU</b><a href=\"http://evil.example/\">m</a>";
    page_.SetSymbol(symbol);
    const auto* label = page_.findChild<QLabel*>(QStringLiteral("HistorySymbol"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QString::fromStdString(symbol));
    const auto* status = page_.findChild<QLabel*>(QStringLiteral("HistoryStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->textFormat(), Qt::PlainText);

    const std::int64_t from = page_.QueryFor(kNow).fromMs;
    HistorySpanData data = Answer({{from + 10 * kMinute, "<i>09:10</i>&amp;", 0.5, 1.0812}}, kNow);
    data.alarms.push_back({from + 10 * kMinute, HistoryOrderType::Buy, 2, 1.0812, "<u>09:10</u>"});
    page_.SetRows(data);
    const QPoint at(static_cast<int>(X(from + 10 * kMinute)),
                    page_.Chart()->PlotArea().center().y());
    // ToolTipAt gives the text with its markup characters untouched, so it serves as the expected
    // value for what the tooltip finally displays.
    const QString plain = page_.Chart()->ToolTipAt(at);
    ASSERT_TRUE(plain.contains(QStringLiteral("Market time: <i>09:10</i>&amp;")))
        << plain.toStdString();
    // Sending the help event runs the chart's own tooltip handling at once, without waiting for
    // the mouse to rest.
    QHelpEvent event(QEvent::ToolTip, at, page_.Chart()->mapToGlobal(at));
    QApplication::sendEvent(page_.Chart(), &event);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(Shown(QToolTip::text()), plain);
    // The tooltip is shared by the whole application and would otherwise stay up into the next
    // test.
    QToolTip::hideText();
}

// The page wired to a real store file: it shows what the store holds, repaints after a stored
// poll, and exports the shown span.
TEST_F(HistoryPageTest, FollowsARealStoreAndExportsTheSpan) {
    // Declared before the store and so destroyed after it: the directory is deleted with its files
    // when this object goes, and the store must have finished with its database by then.
    QTemporaryDir dir;
    HistoryOptions options;
    options.locale = QLocale::c();
    HistoryStore store(dir.filePath(QStringLiteral("history.db")).toStdString(), options);
    // The spy is attached before Start so that the signal cannot come too early to be seen.
    QSignalSpy started(&store, &HistoryStore::started);
    store.Start();
    ASSERT_TRUE(started.wait(5000));
    ConnectHistoryPage(store, page_);
    store.AppendPoll(kNow - 40 * kMinute,
                     {{"EURUSD", "T1", "0.1", "1.1"}, {"GBPUSD", "T1", "0.2", "1.3"}});
    // GBPUSD repeats its first values here and ends up with a single row in the export below,
    // while EURUSD changes in each poll and gets three.
    store.AppendPoll(kNow - 20 * kMinute,
                     {{"EURUSD", "T2", "0.3", "1.2"}, {"GBPUSD", "T1", "0.2", "1.3"}});

    page_.SetSymbol("EURUSD");
    EXPECT_TRUE(QTest::qWaitFor([&] { return page_.Chart()->Data().samples.size() == 2; }, 5000));
    // Nothing asks for a refresh here. The third sample can reach the chart just through the
    // connection made by ConnectHistoryPage.
    store.AppendPoll(kNow - 10 * kMinute, {{"EURUSD", "T3", "0.4", "1.2"}});
    EXPECT_TRUE(QTest::qWaitFor([&] { return page_.Chart()->Data().samples.size() == 3; }, 5000));

    auto* button = page_.findChild<QPushButton*>(QStringLiteral("HistoryExport"));
    ASSERT_NE(button, nullptr);
    QSignalSpy exports(&page_, &HistoryPage::exportRequested);
    button->click();  // the dialog is cancelled
    EXPECT_EQ(exports.size(), 0);

    const QString path = dir.filePath(QStringLiteral("all.csv"));
    // The function refers to the local path, and the page outlives the test body, so it must not
    // be called after this test returns.
    page_.SetFileDialog([&](QWidget*, const QString&, const QString&) { return path; });
    page_.findChild<QCheckBox*>(QStringLiteral("HistoryAllSymbols"))->setChecked(true);
    QSignalSpy finished(&store, &HistoryStore::exportFinished);
    button->click();
    ASSERT_TRUE(finished.wait(5000));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Header, three EURUSD rows, one GBPUSD row, and the empty rest after the last CR LF.
    ASSERT_EQ(lines.size(), 6);
    // Rows are grouped by symbol and not by time: the GBPUSD row was stored with the first poll,
    // yet it comes after all three EURUSD rows.
    EXPECT_TRUE(lines[1].startsWith("EURUSD,"));
    EXPECT_TRUE(lines[4].startsWith("GBPUSD,"));
    EXPECT_TRUE(page_.findChild<QLabel*>(QStringLiteral("HistoryStatus"))->text().contains(path));
}

// Every span is drawn from a few thousand samples at most, whether the rows are folded (older
// than a week) or not, and each bucket's extremes are still drawn.
TEST_F(HistoryPageTest, SpansDrawFromFoldedAndFullRowsTogether) {
    QTemporaryDir dir;
    HistoryOptions options;
    options.locale = QLocale::c();
    HistoryDatabase db(dir.filePath(QStringLiteral("history.db")).toStdString(), "page", options);
    ASSERT_TRUE(db.Open());
    constexpr std::int64_t kDay = 24 * 60 * kMinute;
    // Ten days of polls; one spike up and one down per hour, at the quarter past and to.
    std::int64_t polls = 0;
    // A poll each 15 seconds makes 240 an hour, so positions 60 and 180 are the two spikes. Each
    // lasts one poll, and averaging a bucket would flatten it.
    for (std::int64_t at = kNow - 10 * kDay; at <= kNow; at += 15000, ++polls) {
        const std::int64_t inHour = (at / 15000) % 240;
        const char* signal = inHour == 60 ? "0.9" : inHour == 180 ? "-0.9" : "0.1";
        db.AppendPoll(at, {{"EURUSD", std::to_string(at), signal, "1.1"}});
    }
    db.Maintain(kNow);
    ASSERT_EQ(db.CompactedUntil(), kNow - 7 * kDay);

    page_.SetSymbol("EURUSD");
    const QColor signal = HistoryChart::SignalColor();
    for (const HistoryPage::Span span :
         {HistoryPage::Span::Day, HistoryPage::Span::Week, HistoryPage::Span::NinetyDays}) {
        SCOPED_TRACE(static_cast<int>(span));
        page_.SetSpan(span);
        const HistoryQuery query = page_.QueryFor(kNow);
        EXPECT_GT(query.bucketMs, 0);
        HistorySpanData data = db.Query(query);
        ASSERT_EQ(data.error, "");
        // The day alone holds 5760 polls, so this limit can be met only if samples are merged into
        // buckets.
        EXPECT_LE(data.samples.size(), 2500u);
        page_.SetRows(data);
        ASSERT_EQ(page_.Chart()->Data().samples.size(), data.samples.size());
        const QImage image = Grab();
        // Both spikes show in a folded hour (eight days ago) and in a full one (yesterday).
        for (const std::int64_t hour : {kNow - 8 * kDay, kNow - kDay}) {
            // An hour before the start of the span is not drawn, so eight days ago is left out for
            // the shorter spans.
            if (hour < query.fromMs) {
                continue;
            }
            bool up = false;
            bool down = false;
            // A bucket need not draw its extremes at the exact time of the spike, so the whole
            // hour is searched. In a day of 1440 minutes on a page 820 pixels wide, a step of one
            // minute is less than a pixel and skips no column.
            for (std::int64_t at = hour; at < hour + 60 * kMinute; at += kMinute) {
                up = up || ColorNear(image, X(at), Y(0.9), signal);
                down = down || ColorNear(image, X(at), Y(-0.9), signal);
            }
            EXPECT_TRUE(up && down) << (kNow - hour) / kDay << " days ago";
        }
    }
}

// Until a span is picked, the page opens on the shortest span that holds the stored data, and
// follows the data as it grows; a span the user picks stays.
TEST(HistoryPageSpan, OpensOnTheShortestSpanThatHoldsTheStoredData) {
    HistoryPage page;
    page.SetClock([] { return kNow; });
    QSignalSpy asked(&page, &HistoryPage::refreshRequested);
    // Must be in ascending order, because settle looks at the next entry to find the last sample
    // before the span.
    std::vector<std::int64_t> stored;
    // Answers the last request as the store does: the samples of the span and the last one
    // before it. Returns the span the page shows once it stops asking for another.
    const auto settle = [&] {
        // SetRows may emit a new request for another span, which then needs its own answer. The
        // limit of four keeps a page that never settles from looping forever.
        for (int answers = 0; answers < 4; ++answers) {
            const HistoryQuery query = asked.last().at(0).value<HistoryQuery>();
            HistorySpanData data;
            data.query = query;
            data.lastPollMs = kNow;
            for (std::size_t i = 0; i < stored.size(); ++i) {
                // The newest sample before the span is sent too, which is how a page on a short
                // span learns of older data. With samples from three days and half a minute ago,
                // an hour's query gets both.
                const bool lastBefore = stored[i] < query.fromMs &&
                                        (i + 1 == stored.size() || stored[i + 1] >= query.fromMs);
                if (stored[i] >= query.fromMs || lastBefore) {
                    data.samples.push_back({stored[i], "T", 0.5, 1.1});
                }
            }
            const qsizetype before = asked.size();
            page.SetRows(data);
            if (asked.size() == before) {
                break;
            }
        }
        return page.CurrentSpan();
    };
    page.SetSymbol("EURUSD");
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(settle(), HistoryPage::Span::Day) << "no data keeps the design span";

    // The order matters, as each case starts from the span the one before left. The first four
    // grow step by step, and the last must bring the page back from ninety days to an hour.
    const struct {
        const char* name;
        std::int64_t oldestAgoMs;
        HistoryPage::Span span;
    } cases[] = {
        {"one minute", kMinute, HistoryPage::Span::Hour},
        {"three hours", 180 * kMinute, HistoryPage::Span::Day},
        {"three days", 3 * 24 * 60 * kMinute, HistoryPage::Span::Week},
        {"two weeks", 14 * 24 * 60 * kMinute, HistoryPage::Span::NinetyDays},
        {"fifty minutes again", 50 * kMinute, HistoryPage::Span::Hour},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stored = {kNow - c.oldestAgoMs, kNow - kMinute / 2};
        // The stored data changed without the page being told, so it has to ask again before
        // settle can answer.
        page.RequestRefresh();
        EXPECT_EQ(settle(), c.span);
    }

    // The user opens the page, which shows the span it followed to, and picks the day with the
    // keyboard; it stays whatever the data.
    page.EnsureBuilt();
    auto* span = page.findChild<QComboBox*>(QStringLiteral("HistorySpan"));
    // The last case left the page on the hour, the first entry, so one key press down lands on the
    // day. It goes through the box as a user's choice would, unlike a call to SetSpan.
    QTest::keyClick(span, Qt::Key_Down);
    ASSERT_EQ(page.CurrentSpan(), HistoryPage::Span::Day);
    // The stored data is 50 minutes old at most and would give the hour, so staying on the day
    // shows that the pick wins.
    EXPECT_EQ(settle(), HistoryPage::Span::Day);
}

// Checks the order used by the window: the tab is relabelled at once, while the page gets its
// language before it has controls and must apply it when they are made.
TEST(HistoryPageLanguage, LanguageFilesRelabelThePage) {
    struct Case {
        const char* file;
        const char* tab;
        const char* button;
    };
    for (const Case& c : {Case{"ENU.txt", "&History", "Export CSV..."},
                          Case{"CHS.txt", "历史(&H)", "导出 CSV..."}}) {
        SCOPED_TRACE(c.file);
        LanguageFile table;
        // The directory and the file name are joined as they are, so the macro's value has to end
        // with a separator.
        ASSERT_TRUE(table.Load(std::string(ORVANEL_TEST_DATA_DIR) + c.file));
        QWidget window;
        auto* tabs = new QTabWidget(&window);
        auto* page = new HistoryPage;
        tabs->addTab(page, QStringLiteral("History"));
        RelabelWindow(&window, "TForm1", table);
        page->ApplyLanguage(table);
        // The controls are made when the page is first shown, relabelled as they are made.
        EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("HistoryExport")), nullptr);
        page->EnsureBuilt();
        EXPECT_EQ(tabs->tabText(0), QString::fromUtf8(c.tab));
        EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("HistoryExport"))->text(),
                  QString::fromUtf8(c.button));
        auto* span = page->findChild<QComboBox*>(QStringLiteral("HistorySpan"));
        // One entry for each span. Comparing the last two catches a label that is missing or
        // repeated.
        ASSERT_EQ(span->count(), 4);
        EXPECT_FALSE(span->itemText(3).isEmpty());
        EXPECT_NE(span->itemText(3), span->itemText(2));
        EXPECT_EQ(span->currentIndex(), 1);
        for (const char* name : {"HistoryLabel1", "HistoryAllSymbols"}) {
            // Captions are looked up by the widget's object name, so renaming a widget means
            // changing the key in the language files too.
            EXPECT_FALSE(table.Translate(std::string("TForm1.") + name + ".Caption").empty())
                << name;
        }
    }
}

// What the page is given before it is first shown (symbol, threshold, an answer, the language)
// is what it shows once it is: the window gives it all this at start-up, long before the user
// opens the page.
TEST(HistoryPageBuild, ValuesGivenBeforeTheFirstShowArePaintedThen) {
    LanguageFile table;
    ASSERT_TRUE(table.Load(std::string(ORVANEL_TEST_DATA_DIR) + "CHS.txt"));
    QTabWidget tabs;
    // The first tab hides the page when the window is shown, which keeps it unbuilt until the test
    // switches tabs.
    tabs.addTab(new QWidget, QStringLiteral("Signal"));
    auto* page = new HistoryPage;
    tabs.addTab(page, QStringLiteral("History"));
    page->SetClock([] { return kNow; });
    QSignalSpy asked(page, &HistoryPage::refreshRequested);
    page->SetSymbol("EURUSD");
    page->SetThreshold(2, 0.125);
    page->ApplyLanguage(table);
    // One request for three calls: the symbol asks for data, the threshold and the language do
    // not.
    ASSERT_EQ(asked.size(), 1);
    HistorySpanData data;
    data.query = asked.last().at(0).value<HistoryQuery>();
    // Thirty hours is too old for the day and well within the week, so one answer moves the span
    // by exactly one step.
    data.samples = {HistorySample{kNow - 30 * 60 * 60 * 1000, "10:00", 0.5, 1.1, {}, {}}};
    data.lastPollMs = kNow - 30 * 60 * 60 * 1000;
    page->SetRows(data);
    // The sample lies before the day: the page moves on to the week and asks for it.
    ASSERT_EQ(asked.size(), 2);
    data.query = asked.last().at(0).value<HistoryQuery>();
    // The second answer carries an error as well as the sample. The page must show the message and
    // still have the sample in its chart.
    data.error = "the store is busy";
    page->SetRows(data);
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    EXPECT_FALSE(page->Built());

    tabs.setCurrentWidget(page);
    ASSERT_TRUE(page->Built());
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("HistorySymbol"))->text(),
              QStringLiteral("EURUSD"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("HistoryStatus"))->text(),
              QStringLiteral("the store is busy"));
    EXPECT_EQ(page->findChild<QPushButton*>(QStringLiteral("HistoryExport"))->text(),
              QString::fromUtf8("导出 CSV..."));
    ASSERT_NE(page->Chart(), nullptr);
    EXPECT_EQ(page->Chart()->Data().samples.size(), 1u);
    EXPECT_EQ(page->CurrentSpan(), HistoryPage::Span::Week);
    // The index in the box is the enum's value, so the entries must stay in the order of
    // HistoryPage::Span.
    EXPECT_EQ(page->findChild<QComboBox*>(QStringLiteral("HistorySpan"))->currentIndex(),
              static_cast<int>(HistoryPage::Span::Week));
}

}  // namespace
}  // namespace orvanel

int main(int argc, char** argv) {
    // Without a display the tests can still run on the offscreen platform, and a value set from
    // outside is kept. It must be set before the QApplication, which loads the platform plugin
    // when constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Widgets cannot exist without an application object, and the fixture has a page as a member,
    // so this must come before the tests run.
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
