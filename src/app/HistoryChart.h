#pragma once

#include <QColor>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "history/HistoryTypes.h"

namespace orvanel {

// The words the chart's tooltip uses; the page fills them from the language file.
struct HistoryChartTexts {
    QString pollTime = QStringLiteral("Poll time");
    QString marketTime = QStringLiteral("Market time");
    QString signal = QStringLiteral("Signal");
    QString price = QStringLiteral("Price");
    QString buy = QStringLiteral("Buy");
    QString sell = QStringLiteral("Sell");
    QString close = QStringLiteral("Close");
};

// One symbol's signal against poll time, drawn with QPainter: the signal on a fixed -1 … 1 axis
// (left), the price on its own axis (right), the band of the current alarm threshold, and alarm
// steps as markers. A stored value holds until the next sample, since rows are only written
// when a record changes; an empty value breaks the line.
class HistoryChart : public QWidget {
    Q_OBJECT
public:
    explicit HistoryChart(QWidget* parent = nullptr);

    void SetData(HistorySpanData data);
    const HistorySpanData& Data() const { return data_; }
    // lampNumber empty ("None") draws no band; otherwise the band is ± lampNumber × perLampValue.
    void SetThreshold(std::optional<int> lampNumber, double perLampValue);
    void SetTexts(HistoryChartTexts texts) { texts_ = std::move(texts); }
    // The newest value and the span shown, in words (the chart's accessible description): summary
    // has %1 the newest signal, %2 its poll time, %3 and %4 the span's first and last poll times;
    // noData, for a span without a signal, %1 and %2 the span's ends.
    void SetSummaryTexts(QString summary, QString noData);
    QString Summary() const;

    // The rectangle the values are drawn in; everything outside it is axes and labels.
    QRect PlotArea() const;
    // The tooltip for a point of the widget: the values held at that poll time, and an alarm
    // step when one is drawn there, as plain text (shown through PlainToolTip). Empty outside the
    // plot or before the first sample.
    QString ToolTipAt(QPoint point) const;

    static QColor SignalColor() { return QColor(0x1f, 0x4f, 0xd0); }
    static QColor PriceColor() { return QColor(0xb0, 0x80, 0x20); }
    static QColor BandColor() { return QColor(0xff, 0xe8, 0xb0); }

    QSize sizeHint() const override { return QSize(760, 400); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    double XOf(std::int64_t ms) const;
    double SignalY(double value) const;
    // The sample whose value holds at ms: the newest at or before it.
    const HistorySample* SampleAt(std::int64_t ms) const;
    std::int64_t HoldEnd() const;
    void Describe();

    HistorySpanData data_;
    std::optional<int> lampNumber_;
    double perLampValue_ = 0;
    double priceLow_ = 0;
    double priceHigh_ = 0;
    bool hasPrice_ = false;
    HistoryChartTexts texts_;
    QString summary_ = QStringLiteral("Latest signal %1 at %2; span %3 to %4");
    QString noData_ = QStringLiteral("No signal stored from %1 to %2");
};

// Reduces a polyline to at most four points per pixel column (first, lowest, highest, last):
// the same pixels are drawn, but a week of polls costs as much as the widget is wide.
std::vector<QPointF> CompressColumns(const std::vector<QPointF>& points);

}  // namespace orvanel
