/*
 * Turns signal records into table rows, serves them to a view through a Qt model, and paints the
 * lamp, arrow and sparkline cells. History summaries and scorecard figures arrive apart from the
 * rows, so they are kept by symbol in recent_ and figures_ and copied into the rows that carry
 * that symbol, whichever came first. A setter that accepts new data ends by announcing the whole
 * table as changed. The delegate fetches what it paints through LampsRole and SparklineRole and
 * caches the lamp and arrow pictures between paints.
 */
#include "app/OverviewModel.h"

#include <QApplication>
#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "app/ScorecardPanel.h"
#include "base/LocaleConvert.h"
#include "signal/PositionTable.h"

namespace orvanel {

namespace {

// Below every value a column holds: rows without one sort together at one end.
constexpr double kMissing = -std::numeric_limits<double>::max();

// A string_view need not end in a zero byte, so the length is passed along.
QString Text(std::string_view bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

int LitCount(const std::array<bool, 8>& lamps) {
    return static_cast<int>(std::count(lamps.begin(), lamps.end(), true));
}

// Up +1, down -1, none 0.
int ArrowDirection(const LampState& lamps) {
    // The numbers match ImageList::ArrowUp and ImageList::ArrowDown; any other image counts as no
    // arrow.
    return lamps.arrowImage == 4 ? 1 : lamps.arrowImage == 3 ? -1 : 0;
}

QString SignedNumber(double value) {
    const QString text = QString::number(value, 'f', 3);
    return value > 0 ? QStringLiteral("+") + text : text;
}

}  // namespace

// Makes one row per record, in record order. Positions are matched by the record's place in the
// list, not by its symbol, so both arguments must follow the same order.
std::vector<OverviewRow> OverviewRowsOf(const SignalList& records, const PositionTable& positions,
                                        double fullScale) {
    std::vector<OverviewRow> rows;
    rows.reserve(records.size());
    int index = 0;
    for (const SignalRecord record : records) {
        OverviewRow& row = rows.emplace_back();
        // The extracted symbol is the key that Fill() looks up; the short form below is for
        // display and sorting.
        row.symbolValue = ExtractField(record, "Symbol");
        // Shown as the symbol list shows it; the view draws it as plain text.
        row.symbol = Text(ShortSymbolView(record));
        const std::string signal = ExtractField(record, "Signal");
        row.signalText = Text(signal);
        try {
            // If this throws, row.signal stays without a value and the row sorts as kMissing.
            row.signal = ReadDecimal(signal);
            row.lamps = ComputeLamps(fullScale, *row.signal);
        } catch (const std::exception&) {
            // A value that does not convert lights nothing; the text still shows what came.
        }
        // Outside the try block, so the index also advances past a value that did not convert and
        // later rows keep their own positions.
        row.position = positions.Count(index++);
    }
    return rows;
}

// Reduces one span to points with x from 0 to 1 and to the difference between its last and first
// stored values. First and last go by sample order, not by time stamp, so the samples are expected
// oldest first.
void SummariseHour(const HistorySpanData& span, std::optional<double>& change,
                   std::vector<QPointF>& sparkline) {
    change.reset();
    sparkline.clear();
    const std::int64_t from = span.query.fromMs;
    // At least 1 ms, so a span whose ends coincide does not divide by zero.
    const double length = static_cast<double>(std::max<std::int64_t>(span.query.toMs - from, 1));
    std::optional<double> first;
    std::optional<double> last;
    for (const HistorySample& sample : span.samples) {
        // In a span of 3,600,000 ms, a sample 900,000 ms after the start lands at 0.25. Samples
        // outside the span are pinned to its edges.
        const double x = std::clamp(static_cast<double>(sample.pollMs - from) / length, 0.0, 1.0);
        // A sample without a signal is kept as NaN, so the drawing knows where a gap starts.
        sparkline.emplace_back(
            x, sample.signal ? *sample.signal : std::numeric_limits<double>::quiet_NaN());
        if (sample.signal) {
            if (!first) {
                first = sample.signal;
            }
            last = sample.signal;
        }
    }
    // Values 0.2, none, 0.5 give a change of 0.3. A single value gives 0, and no values leave the
    // change empty.
    if (first && last) {
        change = *last - *first;
    }
}

OverviewModel::OverviewModel(QObject* parent) : QAbstractTableModel(parent) {}

// Cells of a table have no children, so a valid parent gets 0 here and in columnCount().
int OverviewModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int OverviewModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant OverviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // A section beyond the supplied texts falls through to the base class, which numbers it.
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::ToolTipRole) &&
        section >= 0 && section < texts_.headers.size()) {
        return texts_.headers[section];
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

// The special roles are answered first and return early; just DisplayRole reaches the last switch.
// Rows are read straight from rows_, whose optional fields are tested before they are used.
QVariant OverviewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) {
        return {};
    }
    const OverviewRow& row = rows_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    // Sorting uses numbers instead of the displayed text, so 10 comes after 9. Absent values
    // become kMissing and gather at one end.
    if (role == SortRole) {
        switch (column) {
            case Symbol:
                return row.symbol;
            case Signal:
                return row.signal.value_or(kMissing);
            case Lamps:
                // Runs from -8 to 8: five long and two short lamps lit give 3.
                return double(LitCount(row.lamps.longLit) - LitCount(row.lamps.shortLit));
            case Arrow:
                return double(ArrowDirection(row.lamps));
            case Change:
                return row.change.value_or(kMissing);
            case Position:
                return double(row.position);
            case LastAlarm:
                return row.lastStepMs ? double(*row.lastStepMs) : kMissing;
            // A line has no order of its own, so this column sorts by the same value as Change.
            case Sparkline:
                return row.change.value_or(kMissing);
            case RoundTrips:
                return row.roundTrips ? double(*row.roundTrips) : kMissing;
            case Gained:
                return row.gainedShare.value_or(kMissing);
            case Realised:
                return row.realisedPips.value_or(kMissing);
            default:
                return {};
        }
    }
    if (role == LampsRole) {
        return QVariant::fromValue(row.lamps);
    }
    if (role == SparklineRole) {
        return QPolygonF(QList<QPointF>(row.sparkline.begin(), row.sparkline.end()));
    }
    // A zero or absent signal gets no colour from here and keeps the view's default.
    if (role == Qt::ForegroundRole && column == Signal && row.signal && *row.signal != 0) {
        return QColor(*row.signal > 0 ? QColor(0, 128, 0) : QColor(255, 0, 0));
    }
    if (role == Qt::TextAlignmentRole && column != Symbol && column != Position &&
        column != LastAlarm) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    // Lamps, Arrow and Sparkline are painted and have no display text, so they get a spoken form
    // here, lamps as long count then short count. The other columns repeat what they display.
    if (role == Qt::AccessibleTextRole) {
        switch (column) {
            case Lamps:
                return QStringLiteral("%1 / %2")
                    .arg(LitCount(row.lamps.longLit))
                    .arg(LitCount(row.lamps.shortLit));
            case Arrow:
                return ArrowDirection(row.lamps) > 0   ? QStringLiteral("\u2191")
                       : ArrowDirection(row.lamps) < 0 ? QStringLiteral("\u2193")
                                                       : QString();
            case Sparkline:
                return row.change ? SignedNumber(*row.change) : QString();
            default:
                return data(index, Qt::DisplayRole);
        }
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (column) {
        case Symbol:
            return row.symbol;
        case Signal:
            return row.signalText;
        case Change:
            return row.change ? SignedNumber(*row.change) : QString();
        // The sign picks the word and is then dropped: -3 reads as the sell word and 3. A position
        // of 0 leaves the cell blank.
        case Position:
            if (row.position == 0) {
                return QString();
            }
            return (row.position > 0 ? texts_.buy : texts_.sell) + QLatin1Char(' ') +
                   QString::number(std::abs(row.position));
        case LastAlarm:
            // fromMSecsSinceEpoch() yields local time, so the cell shows the user's clock.
            return row.lastStepMs ? QDateTime::fromMSecsSinceEpoch(*row.lastStepMs)
                                        .toString(QStringLiteral("MM-dd HH:mm"))
                                  : QString();
        case RoundTrips:
            return row.roundTrips ? QString::number(*row.roundTrips) : QString();
        case Gained:
            // The share is a fraction: 0.625 becomes 62.5 and is rounded to "63%".
            return row.gainedShare
                       ? QString::number(std::lround(*row.gainedShare * 100)) + QLatin1Char('%')
                       : QString();
        case Realised:
            return row.realisedPips ? PipsText(*row.realisedPips) : QString();
        default:
            return {};
    }
}

// Copies the kept figures for the row's symbol into the row. A symbol without an entry leaves the
// fields untouched, so a caller that wants old figures gone must reset them first, as
// SetScorecards() does.
void OverviewModel::Fill(OverviewRow& row) const {
    if (const auto found = recent_.find(row.symbolValue); found != recent_.end()) {
        row.change = found->second.change;
        row.sparkline = found->second.sparkline;
    }
    if (const auto found = figures_.find(row.symbolValue); found != figures_.end()) {
        row.lastStepMs = found->second.lastStepMs;
        row.roundTrips = found->second.roundTrips;
        row.gainedShare = found->second.gainedShare;
        row.realisedPips = found->second.realisedPips;
    }
}

void OverviewModel::ChangedAll() {
    // With no rows there is no last cell to name, so nothing is emitted.
    if (!rows_.empty()) {
        emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, ColumnCount - 1));
    }
}

// Replaces the rows. The kept figures are filled in first, so the new rows are complete when the
// view reads them.
void OverviewModel::SetRows(std::vector<OverviewRow> rows) {
    for (OverviewRow& row : rows) {
        Fill(row);
    }
    // Rows change in place and only the tail grows or shrinks: a row is a position, so the
    // selection and the sort stay on their positions.
    const int before = static_cast<int>(rows_.size());
    const int after = static_cast<int>(rows.size());
    if (after < before) {
        // Going from 10 rows to 7 announces rows 7 to 9 as removed. The range is inclusive, hence
        // the -1.
        beginRemoveRows({}, after, before - 1);
        rows_.resize(static_cast<std::size_t>(after));
        endRemoveRows();
    }
    if (after > before) {
        beginInsertRows({}, before, after - 1);
        // Listeners may read the model as soon as endInsertRows() runs, so the added rows must
        // exist by then. They are blank until the move below, and ChangedAll() makes the view read
        // them again.
        rows_.resize(static_cast<std::size_t>(after));
        endInsertRows();
    }
    rows_ = std::move(rows);
    ChangedAll();
}

void OverviewModel::SetSpans(const std::vector<HistorySpanData>& spans) {
    for (const HistorySpanData& span : spans) {
        // A failed span is passed over, so its symbol keeps the last good summary.
        if (!span.error.empty()) {
            continue;
        }
        Recent& recent = recent_[span.query.symbol];
        // Both outputs are cleared first, so a span without values replaces an older summary with
        // an empty one.
        SummariseHour(span, recent.change, recent.sparkline);
    }
    for (OverviewRow& row : rows_) {
        Fill(row);
    }
    ChangedAll();
}

void OverviewModel::SetScorecards(const ScorecardResult& result) {
    // A failed result leaves the figures and the rows as they were.
    if (!result.error.empty()) {
        return;
    }
    figures_.clear();
    for (const AlarmScorecard& card : result.symbols) {
        Figures& figures = figures_[card.symbol];
        // Zero is taken as no step: the field stays empty and the cell blank, instead of showing a
        // date in 1970.
        if (card.lastStepMs != 0) {
            figures.lastStepMs = card.lastStepMs;
        }
        figures.roundTrips = card.roundTrips;
        figures.gainedShare = card.GainedShare();
        figures.realisedPips = card.realisedPips;
    }
    for (OverviewRow& row : rows_) {
        // Fill() skips a symbol that the new result lacks, so without these resets its old figures
        // would stay in the row.
        row.lastStepMs.reset();
        row.roundTrips.reset();
        row.gainedShare.reset();
        row.realisedPips.reset();
        Fill(row);
    }
    ChangedAll();
}

void OverviewModel::SetTexts(OverviewTexts texts) {
    texts_ = std::move(texts);
    // dataChanged does not cover headers, so they have their own signal. The cells are announced
    // as well because Position shows the buy and sell words.
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
    ChangedAll();
}

// ---- Drawing ----

namespace {

constexpr int kLampSize = 7;
constexpr int kLampGap = 2;

// Eight steps of 9 pixels plus 8 for the margins make 80; two rows of 9 plus 2 make the height 20.
constexpr int kLampsWidth = 8 * (kLampSize + kLampGap) + 8;
constexpr int kLampsHeight = 2 * (kLampSize + kLampGap) + 2;
constexpr int kArrowSize = 24;

void PaintLamps(QPainter& painter, const QRect& rect, const LampState& lamps) {
    const int rowHeight = kLampSize + kLampGap;
    // In a picture 20 pixels high center().y() is 9, so the rows start at 1 and 10.
    const int top = rect.center().y() - rowHeight + kLampGap / 2;
    painter.setPen(QColor(0x80, 0x80, 0x80));
    // Long lamps form the upper, green row and short lamps the lower, red one; unlit lamps are
    // grey in both.
    for (int side = 0; side < 2; ++side) {
        const std::array<bool, 8>& lit = side == 0 ? lamps.longLit : lamps.shortLit;
        const QColor on = side == 0 ? QColor(0, 170, 0) : QColor(220, 0, 0);
        for (int k = 0; k < 8; ++k) {
            painter.setBrush(lit[static_cast<std::size_t>(k)] ? on : QColor(0xe4, 0xe4, 0xe4));
            painter.drawEllipse(rect.left() + 4 + k * (kLampSize + kLampGap),
                                top + side * rowHeight, kLampSize, kLampSize);
        }
    }
}

void PaintArrow(QPainter& painter, const QRect& rect, const LampState& lamps) {
    const int direction = ArrowDirection(lamps);
    if (direction == 0) {
        return;
    }
    const QPointF c = QRectF(rect).center();
    // Half the arrow's side, at most 6. At a height of 20 it is min(14, 12) / 2 = 6; cells lower
    // than 18 shrink it.
    const double h = std::min(rect.height() - 6, 12) / 2.0;
    QPolygonF arrow;
    // y grows downwards, so the tip of an up arrow is at c.y() - h.
    if (direction > 0) {
        arrow << QPointF(c.x(), c.y() - h) << QPointF(c.x() + h, c.y() + h)
              << QPointF(c.x() - h, c.y() + h);
    } else {
        arrow << QPointF(c.x(), c.y() + h) << QPointF(c.x() + h, c.y() - h)
              << QPointF(c.x() - h, c.y() - h);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(direction > 0 ? QColor(0, 170, 0) : QColor(220, 0, 0));
    painter.drawPolygon(arrow);
}

// Draws the points as a stepped line in two passes: the first finds the range of the values, the
// second builds the path. Expects x from 0 to 1 in rising order, as SummariseHour() makes them
// from ordered samples.
void PaintSparkline(QPainter& painter, const QRect& rect, const QPolygonF& points) {
    const QRectF area = QRectF(rect).adjusted(3, 3, -3, -3);
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    for (const QPointF& p : points) {
        if (!std::isnan(p.y())) {
            low = std::min(low, p.y());
            high = std::max(high, p.y());
        }
    }
    // The bounds start crossed and stay so when there is no value to draw.
    if (low > high) {
        return;
    }
    // A flat hour is drawn flat in the middle, not stretched into noise.
    const double middle = (low + high) / 2;
    // The floor also prevents a division by zero. Values from 0.10 to 0.12 give a middle of 0.11
    // and a half of 0.02, so they take up half the height.
    const double half = std::max((high - low) / 2, 0.02);
    const auto y = [&](double v) {
        return area.center().y() - (v - middle) / half * area.height() / 2;
    };
    const auto x = [&](double f) { return area.left() + f * area.width(); };
    // The zero line appears just when zero lies in the drawn range: values from 0.1 to 0.5 get
    // none.
    if (0 >= middle - half && 0 <= middle + half) {
        painter.setPen(QColor(0xc8, 0xc8, 0xc8));
        painter.drawLine(QPointF(area.left(), y(0)), QPointF(area.right(), y(0)));
    }
    // A stored value holds until the next row; NaN breaks the line.
    QPainterPath path;
    bool drawing = false;
    double lastY = 0;
    for (const QPointF& p : points) {
        if (std::isnan(p.y())) {
            // The last value is carried level to where the gap begins. With 0.2 at x 0, NaN at 0.5
            // and 0.3 at 0.75, the line runs to 0.5, stops, and starts again at 0.75.
            if (drawing) {
                path.lineTo(x(p.x()), lastY);
            }
            drawing = false;
            continue;
        }
        if (drawing) {
            // Level at the old value first, then straight up or down to the new one, which makes a
            // step instead of a slope.
            path.lineTo(x(p.x()), lastY);
            path.lineTo(x(p.x()), y(p.y()));
        } else {
            path.moveTo(x(p.x()), y(p.y()));
        }
        drawing = true;
        lastY = y(p.y());
    }
    // The newest value holds to the right edge unless the points end in a gap.
    if (drawing) {
        path.lineTo(area.right(), lastY);
    }
    // A cosmetic pen is drawn without stroking the path: a hundred rows stay within a frame.
    QPen pen(QColor(0x1f, 0x4f, 0xd0), 1);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

}  // namespace

// Paints the three picture columns itself and leaves the rest to the base class.
void OverviewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const int column = index.column();
    if (column != OverviewModel::Lamps && column != OverviewModel::Arrow &&
        column != OverviewModel::Sparkline) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    // The style draws the cell's panel first, so selection shows behind the picture as it does in
    // text cells.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);
    // Paired with restore() below, so the clip and the render hint do not carry over into the next
    // cell.
    painter->save();
    painter->setClipRect(option.rect);
    if (column == OverviewModel::Sparkline) {
        painter->setRenderHint(QPainter::Antialiasing);
        PaintSparkline(*painter, option.rect,
                       index.data(OverviewModel::SparklineRole).value<QPolygonF>());
    } else {
        const LampState lamps = index.data(OverviewModel::LampsRole).value<LampState>();
        // The reference points into the cache, and a later Picture() call with another ratio
        // empties it, so use it before calling again.
        const QPixmap& picture =
            Picture(column == OverviewModel::Lamps, lamps, painter->device()->devicePixelRatioF());
        // Measured in logical pixels: at a ratio of 2 the lamp picture holds 160 x 40 pixels but
        // counts as 80 x 20 for centring.
        const QSize size = picture.deviceIndependentSize().toSize();
        painter->drawPixmap(QPoint(option.rect.left(),
                                   option.rect.top() + (option.rect.height() - size.height()) / 2),
                            picture);
    }
    painter->restore();
}

const QPixmap& OverviewDelegate::Picture(bool lampsColumn, const LampState& lamps,
                                         qreal ratio) const {
    // The lamps and arrows take few states: each is drawn once, antialiased, and then copied.
    std::uint32_t bits = 0;
    // Long lamp k sets bit k and short lamp k sets bit k + 8: the first two long lamps and the
    // first short one give 1 + 2 + 256 = 259.
    for (std::size_t k = 0; k < 8; ++k) {
        bits |= (lamps.longLit[k] ? 1u : 0u) << k;
        bits |= (lamps.shortLit[k] ? 1u : 0u) << (k + 8);
    }
    // Lamp keys use bits 0 to 15, so bit 32 keeps the arrow keys apart from them. Adding 1 turns
    // the direction into 0, 1 or 2, which avoids casting a negative number.
    const std::uint64_t key =
        lampsColumn ? bits : (1ull << 32) | static_cast<std::uint32_t>(ArrowDirection(lamps) + 1);
    // Pictures are drawn for one pixel ratio, so a change of ratio, such as a move to another
    // screen, discards them.
    if (ratio != pictureRatio_) {
        pictures_.clear();
        pictureRatio_ = ratio;
    }
    // A new key gets an empty pixmap, and added says that it still has to be drawn.
    auto [found, added] = pictures_.try_emplace(key);
    if (added) {
        const QSize size =
            lampsColumn ? QSize(kLampsWidth, kLampsHeight) : QSize(kArrowSize, kLampsHeight);
        QPixmap picture(size * ratio);
        // Set before the painter opens, so the drawing code can work in logical pixels at any
        // ratio.
        picture.setDevicePixelRatio(ratio);
        // A new pixmap starts with undefined contents; the transparent fill also lets the cell's
        // panel show through.
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        if (lampsColumn) {
            PaintLamps(painter, QRect(QPoint(0, 0), size), lamps);
        } else {
            PaintArrow(painter, QRect(QPoint(0, 0), size), lamps);
        }
        found->second = picture;
    }
    return found->second;
}

// The height is at least that of the lamp picture, so it fits in a row with a small font. The
// painted columns have no text to measure and get fixed widths.
QSize OverviewDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const QSize text = QStyledItemDelegate::sizeHint(option, index);
    const int height = std::max(text.height(), kLampsHeight);
    switch (index.column()) {
        case OverviewModel::Lamps:
            return {kLampsWidth, height};
        case OverviewModel::Arrow:
            return {kArrowSize, height};
        case OverviewModel::Sparkline:
            return {120, height};
        default:
            return {text.width(), height};
    }
}

}  // namespace orvanel
