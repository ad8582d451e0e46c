/*
 * Shows what following a symbol's alarm steps yielded over a span, as a line of figures and a step
 * curve, and asks for an export of the round trips. The panel remembers its last request, emits
 * it, and takes only an answer that matches it in symbol and both times. The card shown is kept as
 * well, so a language change can write the figures anew without asking again.
 * ConnectScorecardPanel ties these signals and answers to the history store.
 */
#include "app/ScorecardPanel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/ExportFile.h"
#include "history/HistoryStore.h"
#include "i18n/LanguageFile.h"

namespace orvanel {

QString PipsText(double pips) {
    // -0.04 rounds to "-0.0", which would read as a loss.
    const double shown = std::round(pips * 10) / 10;
    if (shown == 0) {
        return QStringLiteral("0.0");
    }
    return (shown > 0 ? QStringLiteral("+") : QString()) + QString::number(shown, 'f', 1);
}

ScorecardCurve::ScorecardCurve(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("HistoryScoreCurve"));
    setMinimumSize(120, 28);
}

// Points are expected in time order, since painting joins them in the order given.
void ScorecardCurve::SetCurve(std::int64_t fromMs, std::int64_t toMs,
                              std::vector<std::pair<std::int64_t, double>> points) {
    fromMs_ = fromMs;
    toMs_ = toMs;
    points_ = std::move(points);
    update();
}

void ScorecardCurve::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF area = QRectF(rect()).adjusted(1, 2, -1, -2);
    painter.fillRect(rect(), Qt::white);
    // Both limits start at 0, so the zero line is in view even when all values lie on one side of
    // it.
    double low = 0;
    double high = 0;
    for (const auto& [ms, pips] : points_) {
        low = std::min(low, pips);
        high = std::max(high, pips);
    }
    // A flat curve would divide by zero, so its range counts as 1. For values 5 and -3 the range
    // is 8, and zero lies 3/8 of the height above the bottom.
    const double range = high - low > 0 ? high - low : 1;
    const auto y = [&](double pips) {
        return area.bottom() - (pips - low) / range * area.height();
    };
    const double spanMs = static_cast<double>(std::max<std::int64_t>(toMs_ - fromMs_, 1));
    const auto x = [&](std::int64_t ms) {
        // Times outside the span are held at its edges. In a span from 1000 to 5000, time 2000
        // lies at 0.25 of the width and time 500 at the left edge.
        return area.left() +
               std::clamp(static_cast<double>(ms - fromMs_) / spanMs, 0.0, 1.0) * area.width();
    };
    painter.setPen(QColor(0x90, 0x90, 0x90));
    painter.drawLine(QPointF(area.left(), y(0)), QPointF(area.right(), y(0)));
    if (points_.empty()) {
        return;
    }
    // Realised pips change only when a trip closes: a step curve from the span's start.
    QPainterPath path(QPointF(area.left(), y(0)));
    double last = 0;
    for (const auto& [ms, pips] : points_) {
        // Across at the old level first, then up or down to the new one; a single line to the
        // point would draw a slope between trips.
        path.lineTo(x(ms), y(last));
        path.lineTo(x(ms), y(pips));
        last = pips;
    }
    // Carries the last level on to the end of the span, where no further trip closed.
    path.lineTo(area.right(), y(last));
    painter.setRenderHint(QPainter::Antialiasing);
    // The colour follows the final level alone: a curve that dips below zero but ends at or above
    // it is green.
    painter.setPen(QPen(last >= 0 ? QColor(0, 128, 0) : QColor(200, 0, 0), 1.5));
    painter.drawPath(path);
}

// The box belongs to the page and is only read here, when an export starts; it may be null, which
// counts as unchecked.
ScorecardPanel::ScorecardPanel(QCheckBox* allSymbols, QWidget* parent)
    : QWidget(parent), allSymbols_(allSymbols), fileDialog_(AskCsvFile) {
    setObjectName(QStringLiteral("HistoryScorecard"));
    figures_ = new QLabel(this);
    figures_->setObjectName(QStringLiteral("HistoryScoreFigures"));
    // The symbol is the service's text and the figures may come to name it: never markup.
    figures_->setTextFormat(Qt::PlainText);
    figures_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    curve_ = new ScorecardCurve(this);
    export_ = new QPushButton(QStringLiteral("Export round trips..."), this);
    export_->setObjectName(QStringLiteral("HistoryExportTrips"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("HistoryScoreStatus"));
    status_->setTextFormat(Qt::PlainText);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    figures_->setWordWrap(true);
    curve_->setFixedHeight(32);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(figures_, 1);
    row->addWidget(export_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(row);
    layout->addWidget(curve_);
    layout->addWidget(status_);
    connect(export_, &QPushButton::clicked, this, [this] { ExportClicked(); });
}

void ScorecardPanel::SetSpan(const HistoryQuery& query) {
    // Without a request on record, an answer still on its way is dropped and the export button
    // does nothing.
    if (query.symbol.empty()) {
        // The figures are the program's own text: none before there is a symbol to show.
        asked_.reset();
        shown_.reset();
        figures_->clear();
        curve_->SetCurve(0, 1, {});
        return;
    }
    // Stored before the signal goes out, so that even an answer delivered during the emit is
    // matched against the new request.
    asked_ = ScorecardRequest{query.symbol, query.fromMs, query.toMs};
    emit scorecardRequested(*asked_);
}

void ScorecardPanel::SetScorecards(const ScorecardResult& result) {
    // The store's signal also brings answers to other askers, such as the Overview's request
    // without a symbol.
    if (!asked_ || result.request.symbol != asked_->symbol ||
        result.request.fromMs != asked_->fromMs || result.request.toMs != asked_->toMs) {
        return;
    }
    status_->setText(QString::fromLocal8Bit(result.error));
    // The request named one symbol, so the first card is the one to show; an empty list shows the
    // "none" text.
    ShowFigures(result.symbols.empty() ? nullptr : &result.symbols.front());
}

void ScorecardPanel::ShowFigures(const AlarmScorecard* card) {
    // A last step time of 0 counts as no alarm steps at all.
    if (card == nullptr || card->lastStepMs == 0) {
        shown_.reset();
        figures_->setText(noneText_);
        curve_->SetCurve(0, 1, {});
        return;
    }
    shown_ = *card;
    const std::optional<double> share = card->GainedShare();
    // All five values go into one arg call, so a "%" in the share is not taken for a placeholder
    // of a later one. A share of 0.666 reads "67%", and a missing share reads "-".
    figures_->setText(figuresText_.arg(
        QString::number(card->roundTrips),
        share ? QString::number(std::lround(*share * 100)) + QStringLiteral("%")
              : QStringLiteral("-"),
        PipsText(card->realisedPips), PipsText(card->openPips), QString::number(card->openUnits)));
    curve_->SetCurve(asked_ ? asked_->fromMs : 0, asked_ ? asked_->toMs : 1, card->curve);
}

QString ScorecardPanel::FiguresText() const {
    return figures_->text();
}

QString ScorecardPanel::StatusText() const {
    return status_->text();
}

void ScorecardPanel::ExportClicked() {
    const bool all = allSymbols_ != nullptr && allSymbols_->isChecked();
    // Even an export of all symbols needs a request on record, because its span comes from there.
    if (!asked_ || (!all && !asked_->symbol)) {
        return;
    }
    const QString name = all ? QString() : SymbolFileNamePart(*asked_->symbol);
    // The name part is empty for all symbols, or if nothing of the symbol is left for a file name;
    // both suggest "round-trips". A part "EURUSD" suggests "EURUSD-trips".
    const QString suggested = SuggestedCsvPath(name.isEmpty() ? QStringLiteral("round-trips")
                                                              : name + QStringLiteral("-trips"));
    const QString path = fileDialog_(this, exportTitle_, suggested);
    if (path.isEmpty()) {
        return;
    }
    HistoryExportRequest request;
    request.path = path.toLocal8Bit().toStdString();
    if (!all) {
        request.symbol = asked_->symbol;
    }
    request.fromMs = asked_->fromMs;
    request.toMs = asked_->toMs;
    emit roundTripsExportRequested(request);
}

void ScorecardPanel::ShowExportResult(const HistoryExportResult& result) {
    // The path is turned back from the local 8-bit form in which ExportClicked stored it.
    status_->setText(result.error.empty()
                         ? exportedText_.arg(QString::number(result.rows),
                                             QString::fromLocal8Bit(result.request.path))
                         : QString::fromLocal8Bit(result.error));
}

void ScorecardPanel::ApplyLanguage(const LanguageFile& table) {
    auto text = [&](const char* key, const QString& fallback) {
        const std::string value = table.Translate(key);
        return value.empty() ? fallback : QString::fromLocal8Bit(value);
    };
    figuresText_ = text("score_figures", figuresText_);
    noneText_ = text("score_none", noneText_);
    exportTitle_ = text("score_export_title", exportTitle_);
    exportedText_ = text("score_exported", exportedText_);
    if (shown_) {
        // ShowFigures assigns to shown_, so it is given a copy rather than a pointer into the
        // member it writes.
        const AlarmScorecard card = *shown_;
        ShowFigures(&card);
    } else if (!figures_->text().isEmpty()) {
        ShowFigures(nullptr);
    }
}

// Call it once for a pair: each call adds its own connections, so a second would send every
// request twice.
void ConnectScorecardPanel(HistoryStore& store, ScorecardPanel& panel) {
    QObject::connect(
        &panel, &ScorecardPanel::scorecardRequested, &store,
        [&store](const ScorecardRequest& request) { store.RequestScorecards(request); });
    QObject::connect(
        &panel, &ScorecardPanel::roundTripsExportRequested, &store,
        [&store](const HistoryExportRequest& request) { store.ExportRoundTrips(request); });
    QObject::connect(&store, &HistoryStore::scorecardsReady, &panel,
                     &ScorecardPanel::SetScorecards);
    QObject::connect(&store, &HistoryStore::roundTripsExported, &panel,
                     &ScorecardPanel::ShowExportResult);
}

}  // namespace orvanel
