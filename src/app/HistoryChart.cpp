/*
 * Draws a span of signal samples as a stepped line, with prices, a threshold band and alarm
 * markers, and describes the values under the cursor. SetData stores the span and derives the
 * price range; painting and tooltips then read the same data through PlotArea, XOf and SampleAt,
 * so both agree on where a moment lies. Before stroking, CompressColumns thins each run to at most
 * four points a pixel column. Samples must arrive in ascending poll time, because SampleAt does a
 * binary search and nothing here sorts them.
 */
#include "app/HistoryChart.h"

#include <QDateTime>
#include <QHelpEvent>
#include <QLineF>
#include <QLocale>
#include <QPainter>
#include <QPolygonF>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <functional>

#include "app/PlainToolTip.h"
#include "base/LocaleConvert.h"

namespace orvanel {

namespace {

// Room for the axes' labels around the plot.
constexpr int kLeftMargin = 44;
constexpr int kRightMargin = 64;
constexpr int kTopMargin = 12;
constexpr int kBottomMargin = 26;
// How near (in pixels) the cursor must be to an alarm marker for the tooltip to name it.
constexpr int kMarkerReach = 5;

using Run = std::vector<QPointF>;

// Ten significant digits in the system's locale without grouping, so 12345.5 never appears as
// 12,345.5; a missing value becomes "-".
QString Number(const std::optional<double>& value) {
    if (!value) {
        return QStringLiteral("-");
    }
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(*value, 'g', 10);
}

QString LocalTime(std::int64_t ms) {
    return QString::fromLocal8Bit(
        FormatLogDateTime(QDateTime::fromMSecsSinceEpoch(ms), QLocale::system(), true));
}

// A run as separate segments: a polyline is stroked as one outline, and a long span's runs swing
// across the whole plot in every pixel column, so filling that outline takes time in the square
// of the points; segments of a plain pen are drawn one by one.
void DrawRun(QPainter& painter, const Run& run) {
    std::vector<QLineF> segments;
    segments.reserve(run.size());
    for (std::size_t i = 1; i < run.size(); ++i) {
        segments.emplace_back(run[i - 1], run[i]);
    }
    // A lone point has no neighbour to be joined to, so it goes in as a segment of no length.
    if (segments.empty() && !run.empty()) {
        segments.emplace_back(run.front(), run.front());
    }
    painter.drawLines(segments.data(), static_cast<int>(segments.size()));
}

}  // namespace

// Keeps the first, lowest, highest and last point of each pixel column. First and last preserve
// the joins to the neighbouring columns, the other two the vertical reach. Points at x 10.0 to
// 10.8 with y 5, 7, 2, 9, 4 become 5, 2, 9, 4. Low goes before high whatever their real order,
// which makes no visible difference within one pixel. A column with one point stays one point.
std::vector<QPointF> CompressColumns(const std::vector<QPointF>& points) {
    std::vector<QPointF> out;
    out.reserve(std::min<std::size_t>(points.size(), 4096));
    std::size_t i = 0;
    while (i < points.size()) {
        const double column = std::floor(points[i].x());
        std::size_t j = i;
        QPointF low = points[i];
        QPointF high = points[i];
        while (j + 1 < points.size() && std::floor(points[j + 1].x()) == column) {
            ++j;
            if (points[j].y() < low.y()) {
                low = points[j];
            }
            if (points[j].y() > high.y()) {
                high = points[j];
            }
        }
        out.push_back(points[i]);
        if (j > i) {
            out.push_back(low);
            out.push_back(high);
            out.push_back(points[j]);
        }
        i = j + 1;
    }
    return out;
}

HistoryChart::HistoryChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("HistoryChart"));
    // Qt no longer clears the background with this attribute, so paintEvent has to cover the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(320, 200);
}

// The price range starts from the first sample that has a price, and samples without one are
// skipped. If none has a price, hasPrice_ stays false and keeps the painting away from the range.
void HistoryChart::SetData(HistorySpanData data) {
    data_ = std::move(data);
    hasPrice_ = false;
    for (const HistorySample& sample : data_.samples) {
        if (!sample.price) {
            continue;
        }
        if (!hasPrice_) {
            priceLow_ = priceHigh_ = *sample.price;
            hasPrice_ = true;
        }
        priceLow_ = std::min(priceLow_, *sample.price);
        priceHigh_ = std::max(priceHigh_, *sample.price);
    }
    // A flat price still gets an axis with some height.
    const double pad = priceHigh_ > priceLow_ ? (priceHigh_ - priceLow_) * 0.05
                                              : std::max(std::abs(priceLow_) * 0.001, 1e-6);
    // The padding also keeps the range above zero, by which paintEvent divides. Prices from 1.10
    // to 1.30 give an axis from 1.09 to 1.31; a flat 100 gives 99.9 to 100.1, and a flat 0 still
    // gets 1e-6 on each side.
    priceLow_ -= pad;
    priceHigh_ += pad;
    Describe();
    update();
}

// The summary takes %1 to %4 as value, its time, start and end of the span; the other text takes
// %1 and %2 as start and end. Neither is painted, so no update() is needed.
void HistoryChart::SetSummaryTexts(QString summary, QString noData) {
    summary_ = std::move(summary);
    noData_ = std::move(noData);
    Describe();
}

QString HistoryChart::Summary() const {
    if (data_.query.toMs <= data_.query.fromMs) {
        return {};
    }
    const QString from = LocalTime(data_.query.fromMs);
    const QString to = LocalTime(data_.query.toMs);
    // Searches from the newest sample backwards, so empty signals at the end are passed over and
    // the last known value is reported with its own time.
    for (auto sample = data_.samples.rbegin(); sample != data_.samples.rend(); ++sample) {
        if (sample->signal) {
            return summary_.arg(Number(sample->signal), LocalTime(sample->pollMs), from, to);
        }
    }
    return noData_.arg(from, to);
}

void HistoryChart::Describe() {
    // Read by a screen reader instead of the picture; set only when it changes, since every
    // change is announced.
    if (const QString summary = Summary(); summary != accessibleDescription()) {
        setAccessibleDescription(summary);
    }
}

void HistoryChart::SetThreshold(std::optional<int> lampNumber, double perLampValue) {
    lampNumber_ = lampNumber;
    perLampValue_ = perLampValue;
    update();
}

// At least one pixel each way, however small the widget, so that dividing by the plot's width in
// ToolTipAt cannot hit zero.
QRect HistoryChart::PlotArea() const {
    return QRect(kLeftMargin, kTopMargin, std::max(1, width() - kLeftMargin - kRightMargin),
                 std::max(1, height() - kTopMargin - kBottomMargin));
}

// Maps a time linearly onto the plot: with left 44 and width 212, the middle of the span lands on
// 150. Times outside the span stick to the nearer edge. The end itself computes to 256 and is held
// at 255, since QRect::right() is left + width - 1.
double HistoryChart::XOf(std::int64_t ms) const {
    const QRect plot = PlotArea();
    const std::int64_t from = data_.query.fromMs;
    const std::int64_t span = std::max<std::int64_t>(1, data_.query.toMs - from);
    const double x = plot.left() + static_cast<double>(ms - from) / span * plot.width();
    return std::clamp(x, static_cast<double>(plot.left()), static_cast<double>(plot.right()));
}

// 1 lies at the top and -1 at the bottom, as y grows downwards: with top 12 and height 162, a
// value of 0.5 gives 12 + 0.25 * 162 = 52.5. Values beyond the range stay on the edge.
double HistoryChart::SignalY(double value) const {
    const QRect plot = PlotArea();
    const double clamped = std::clamp(value, -1.0, 1.0);
    return plot.top() + (1.0 - (clamped + 1.0) / 2.0) * plot.height();
}

// The last value counts as held until the last poll, but not past the end of the span. With the
// last sample at 500, the last poll at 800 and the span ending at 700, the line stops at 700.
std::int64_t HistoryChart::HoldEnd() const {
    if (data_.samples.empty()) {
        return data_.query.fromMs;
    }
    const std::int64_t last = std::max(data_.lastPollMs, data_.samples.back().pollMs);
    return std::min(last, data_.query.toMs);
}

// The sample in force at a time is the last one not later than it. With samples at 100 and 200,
// 199 finds the first, 200 the second and 99 none; times after HoldEnd() find none either. The
// pointer leads into data_ and lasts only until the next SetData.
const HistorySample* HistoryChart::SampleAt(std::int64_t ms) const {
    const auto after = std::upper_bound(
        data_.samples.begin(), data_.samples.end(), ms,
        [](std::int64_t t, const HistorySample& sample) { return t < sample.pollMs; });
    if (after == data_.samples.begin() || ms > HoldEnd()) {
        return nullptr;
    }
    return &*std::prev(after);
}

void HistoryChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const QRect plot = PlotArea();
    painter.fillRect(plot, Qt::white);

    // The band is painted first so that grid and lines stay visible over it. Three lamps at 0.2
    // each cover 0.6 down to -0.6; a product above 1 fills the plot, because SignalY clamps it.
    if (lampNumber_ && perLampValue_ > 0) {
        const double threshold = *lampNumber_ * perLampValue_;
        const QRectF band(QPointF(plot.left(), SignalY(threshold)),
                          QPointF(plot.right() + 1, SignalY(-threshold)));
        painter.fillRect(band, BandColor());
    }

    // Grid and signal axis.
    painter.setPen(QColor(0xd8, 0xd8, 0xd8));
    const QFontMetrics metrics(font());
    for (const double value : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
        const int y = static_cast<int>(std::lround(SignalY(value)));
        painter.setPen(value == 0.0 ? QColor(0x90, 0x90, 0x90) : QColor(0xd8, 0xd8, 0xd8));
        painter.drawLine(plot.left(), y, plot.right(), y);
        painter.setPen(palette().windowText().color());
        painter.drawText(QRect(0, y - metrics.height() / 2, kLeftMargin - 4, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, Number(value));
    }

    // Time axis: five labels, the date only where the span covers days.
    const std::int64_t from = data_.query.fromMs;
    const std::int64_t to = data_.query.toMs;
    const bool days = to - from > 24LL * 3600 * 1000;
    painter.setPen(palette().windowText().color());
    for (int i = 0; i <= 4; ++i) {
        const std::int64_t at = from + (to - from) * i / 4;
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(at);
        const QString text =
            when.toString(days ? QStringLiteral("dd.MM HH:mm") : QStringLiteral("HH:mm"));
        const int x = static_cast<int>(std::lround(XOf(at)));
        const int w = metrics.horizontalAdvance(text) + 4;
        // Shifts the outer labels inwards so they are not cut at the widget's edge. The inner max
        // keeps the upper bound from falling below 0, which std::clamp does not allow.
        const int left = std::clamp(x - w / 2, 0, std::max(0, width() - w));
        painter.drawText(QRect(left, plot.bottom() + 4, w, metrics.height()), Qt::AlignCenter,
                         text);
    }

    // Builds the runs of a series: a value holds until the next sample; an empty value ends
    // the run.
    // A sample standing for several polls also reaches their lowest and highest value, so a
    // folded span keeps its extremes.
    auto runs = [&](const std::function<std::optional<double>(const HistorySample&)>& value,
                    const std::function<double(double)>& yOf, bool extremes) {
        std::vector<Run> out;
        Run current;
        double lastY = 0;
        for (const HistorySample& sample : data_.samples) {
            const double x = XOf(sample.pollMs);
            const std::optional<double> v = value(sample);
            if (!current.empty()) {
                // Carries the old height to this sample's time before its value is looked at,
                // which makes the line a step. A value a at x 50 followed by b at x 80 gives (50,
                // a), (80, a), (80, b). When the new value is empty, the old one still reaches up
                // to it.
                current.emplace_back(x, lastY);
            }
            if (!v) {
                if (!current.empty()) {
                    out.push_back(CompressColumns(current));
                    current.clear();
                }
                continue;
            }
            // Adds a vertical stroke through both extremes at this x. lastY is set only afterwards
            // from the value itself, so the following level part runs at the value and not at an
            // extreme.
            if (extremes && sample.signalMin && sample.signalMax) {
                current.emplace_back(x, yOf(*sample.signalMin));
                current.emplace_back(x, yOf(*sample.signalMax));
            }
            lastY = yOf(*v);
            current.emplace_back(x, lastY);
        }
        // A run still open after the last sample is extended to the end of its hold; one ended by
        // an empty value is already in the list.
        if (!current.empty()) {
            current.emplace_back(XOf(HoldEnd()), lastY);
            out.push_back(CompressColumns(current));
        }
        return out;
    };

    // The matching restore() lifts the clip and the antialiasing again; the price labels stand
    // right of the plot and would be cut away under the clip.
    painter.save();
    painter.setClipRect(plot);
    if (hasPrice_) {
        const double low = priceLow_;
        const double high = priceHigh_;
        auto priceY = [&](double price) {
            return plot.top() + (1.0 - (price - low) / (high - low)) * plot.height();
        };
        painter.setPen(QPen(PriceColor(), 1));
        for (const Run& run : runs([](const HistorySample& s) { return s.price; }, priceY, false)) {
            DrawRun(painter, run);
        }
    }
    painter.setPen(QPen(SignalColor(), 2));
    for (const Run& run : runs([](const HistorySample& s) { return s.signal; },
                               [&](double v) { return SignalY(v); }, true)) {
        DrawRun(painter, run);
    }

    // Alarm steps on the signal line: up for buy, down for sell, a diamond for close.
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const HistoryAlarmMark& alarm : data_.alarms) {
        const HistorySample* held = SampleAt(alarm.pollMs);
        // A marker sits on the middle line when no sample is in force at its time or that sample
        // has no signal.
        const double y = SignalY(held && held->signal ? *held->signal : 0.0);
        const double x = XOf(alarm.pollMs);
        QPolygonF shape;
        QColor color;
        switch (alarm.type) {
            case HistoryOrderType::Buy:
                shape << QPointF(x, y - 7) << QPointF(x - 5, y + 2) << QPointF(x + 5, y + 2);
                color = QColor(0, 128, 0);
                break;
            case HistoryOrderType::Sell:
                shape << QPointF(x, y + 7) << QPointF(x - 5, y - 2) << QPointF(x + 5, y - 2);
                color = QColor(255, 0, 0);
                break;
            case HistoryOrderType::Close:
            case HistoryOrderType::Clear:
                shape << QPointF(x, y - 5) << QPointF(x + 5, y) << QPointF(x, y + 5)
                      << QPointF(x - 5, y);
                color = QColor(0x60, 0x60, 0x60);
                break;
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPolygon(shape);
    }
    painter.restore();

    // Price axis.
    if (hasPrice_) {
        painter.setPen(PriceColor());
        for (int i = 0; i <= 2; ++i) {
            // Labels the bottom, middle and top of the padded range, so the outer figures lie
            // slightly beyond the real lowest and highest price.
            const double price = priceLow_ + (priceHigh_ - priceLow_) * i / 2;
            const int y = plot.bottom() - plot.height() * i / 2;
            painter.drawText(QRect(plot.right() + 4, y - metrics.height() / 2, kRightMargin - 6,
                                   metrics.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, Number(price));
        }
    }
    painter.setPen(palette().mid().color());
    painter.setBrush(Qt::NoBrush);
    // An outline one pixel wide reaches one pixel past the rectangle's size, hence the smaller
    // rectangle to stay within the plot.
    painter.drawRect(plot.adjusted(0, 0, -1, -1));
}

QString HistoryChart::ToolTipAt(QPoint point) const {
    const QRect plot = PlotArea();
    if (!plot.contains(point) || data_.query.toMs <= data_.query.fromMs) {
        return {};
    }
    const std::int64_t from = data_.query.fromMs;
    // The reverse of XOf: with left 44 and width 212, a cursor at x 150 is 106 / 212, half of the
    // span.
    const std::int64_t ms =
        from + static_cast<std::int64_t>(static_cast<double>(point.x() - plot.left()) /
                                         plot.width() * (data_.query.toMs - from));
    const HistorySample* sample = SampleAt(ms);
    if (sample == nullptr) {
        return {};
    }
    QStringList lines;
    lines << texts_.pollTime + QStringLiteral(": ") + LocalTime(sample->pollMs);
    lines << texts_.marketTime + QStringLiteral(": ") + QString::fromLocal8Bit(sample->marketTime);
    lines << texts_.signal + QStringLiteral(": ") + Number(sample->signal);
    lines << texts_.price + QStringLiteral(": ") + Number(sample->price);
    for (const HistoryAlarmMark& alarm : data_.alarms) {
        // Only the horizontal distance counts, so the cursor may be at any height. A marker 5
        // pixels away is still named, and several within reach get a line each.
        if (std::abs(XOf(alarm.pollMs) - point.x()) > kMarkerReach) {
            continue;
        }
        // Clear falls through to the close text, matching the diamond that paintEvent draws for
        // both.
        const QString type = alarm.type == HistoryOrderType::Buy    ? texts_.buy
                             : alarm.type == HistoryOrderType::Sell ? texts_.sell
                                                                    : texts_.close;
        lines << type + QStringLiteral(" (") + QString::number(alarm.count) + QStringLiteral(") ") +
                     Number(alarm.price) + QStringLiteral(" ") +
                     QString::fromLocal8Bit(alarm.marketTime);
    }
    return lines.join(u'\n');
}

bool HistoryChart::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The market times in it came from the network.
        QString text = PlainToolTip(ToolTipAt(help->pos()));
        if (text.isEmpty()) {
            // Away from the values the chart's own hint explains it.
            text = toolTip();
        }
        if (text.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), text, this);
        }
        // The request counts as handled in both cases, so QWidget does not go on to show its own
        // tooltip.
        return true;
    }
    return QWidget::event(event);
}

}  // namespace orvanel
