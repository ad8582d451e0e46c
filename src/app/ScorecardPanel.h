#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "history/AlarmScorecard.h"
#include "history/HistoryTypes.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace orvanel {

class HistoryStore;
class LanguageFile;

// The realised pips after each round trip of a span, as a small step curve around a zero line.
class ScorecardCurve : public QWidget {
    Q_OBJECT
public:
    explicit ScorecardCurve(QWidget* parent = nullptr);
    void SetCurve(std::int64_t fromMs, std::int64_t toMs,
                  std::vector<std::pair<std::int64_t, double>> points);
    QSize sizeHint() const override { return QSize(220, 36); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::int64_t fromMs_ = 0;
    std::int64_t toMs_ = 0;
    std::vector<std::pair<std::int64_t, double>> points_;
};

// What following the alarm steps of the History page's symbol did over its span (round trips,
// the share that gained, realised and open pips, the curve of realised pips), and the
// "Export round trips..." button. Like the page it holds no history: it asks by
// scorecardRequested and shows what SetScorecards gives it. The page's "All symbols" box picks
// what the export covers, as it does for the CSV export.
class ScorecardPanel : public QWidget {
    Q_OBJECT
public:
    using FileDialog =
        std::function<QString(QWidget* parent, const QString& title, const QString& suggested)>;

    ScorecardPanel(QCheckBox* allSymbols, QWidget* parent = nullptr);

    // The page's symbol and span; asks for the figures (empty symbol shows none).
    void SetSpan(const HistoryQuery& query);
    // Shows the figures; an answer for another symbol or span than the last asked is dropped.
    void SetScorecards(const ScorecardResult& result);
    void ShowExportResult(const HistoryExportResult& result);
    void SetFileDialog(FileDialog dialog) { fileDialog_ = std::move(dialog); }
    // The figures' words (keys "score_*"); missing keys keep English.
    void ApplyLanguage(const LanguageFile& table);

    QString FiguresText() const;
    QString StatusText() const;
    QPushButton* ExportButton() const { return export_; }
    ScorecardCurve* Curve() const { return curve_; }

signals:
    void scorecardRequested(const orvanel::ScorecardRequest& request);
    void roundTripsExportRequested(const orvanel::HistoryExportRequest& request);

private:
    void ExportClicked();
    void ShowFigures(const AlarmScorecard* card);

    QCheckBox* allSymbols_ = nullptr;
    std::optional<ScorecardRequest> asked_;
    std::optional<AlarmScorecard> shown_;
    FileDialog fileDialog_;
    QString figuresText_ = QStringLiteral(
        "Following the alarms: %1 round trips, %2 gained, realised %3 pips, open %4 pips (%5 "
        "units)");
    QString noneText_ = QStringLiteral("Following the alarms: no alarm steps up to this span");
    QString exportTitle_ = QStringLiteral("Export round trips");
    QString exportedText_ = QStringLiteral("%1 round trips written to %2");
    QLabel* figures_ = nullptr;
    ScorecardCurve* curve_ = nullptr;
    QPushButton* export_ = nullptr;
    QLabel* status_ = nullptr;
};

// Wires the panel to the store: its requests go there and the answers come back.
void ConnectScorecardPanel(HistoryStore& store, ScorecardPanel& panel);

// A signed number of pips with one decimal ("+12.5", "-3.0", "0.0").
QString PipsText(double pips);

}  // namespace orvanel
