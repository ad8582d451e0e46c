#pragma once

#include <QAbstractTableModel>
#include <QPixmap>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "history/AlarmScorecard.h"
#include "history/HistoryTypes.h"
#include "signal/Lamps.h"
#include "signal/SignalRecord.h"

namespace orvanel {

class PositionTable;

// One record of the payload as the Overview shows it. Row i is record i, as in the symbol list
// and the ledger, so a payload that carries a symbol twice has two rows.
struct OverviewRow {
    // The full "Symbol" value the history is keyed by, and the short symbol shown.
    std::string symbolValue;
    QString symbol;
    QString signalText;
    std::optional<double> signal;
    LampState lamps;
    // The ledger's count for this position: > 0 long, < 0 short.
    int position = 0;
    // From the history: the signal's change over the last hour, its line over that hour (x from
    // 0 to 1 across the hour, NaN y for a gap) and the newest alarm step.
    std::optional<double> change;
    std::vector<QPointF> sparkline;
    std::optional<std::int64_t> lastStepMs;
    // Following the alarms over everything stored; empty before the figures arrive.
    std::optional<int> roundTrips;
    std::optional<double> gainedShare;
    std::optional<double> realisedPips;
};

// The rows of records, with what only the payload and the ledger tell (the history's parts are
// left empty). fullScale lights all eight lamps of a side.
std::vector<OverviewRow> OverviewRowsOf(const SignalList& records, const PositionTable& positions,
                                        double fullScale);

// The words of the Overview; the page fills them from the language file.
struct OverviewTexts {
    QStringList headers = {
        QStringLiteral("Symbol"),     QStringLiteral("Signal"),     QStringLiteral("Lamps"),
        QStringLiteral("Trend"),      QStringLiteral("1 h change"), QStringLiteral("Position"),
        QStringLiteral("Last alarm"), QStringLiteral("Last hour"),  QStringLiteral("Trips"),
        QStringLiteral("Gained"),     QStringLiteral("Pips")};
    QString buy = QStringLiteral("Buy");
    QString sell = QStringLiteral("Sell");
};

// The Overview's table: one row per record, in payload order; a view sorts it through a proxy
// on SortRole. Updates change rows in place, so a sorting proxy keeps the selection and the
// view its scroll position.
class OverviewModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        Symbol,
        Signal,
        Lamps,
        Arrow,
        Change,
        Position,
        LastAlarm,
        Sparkline,
        RoundTrips,
        Gained,
        Realised,
        ColumnCount
    };
    // The value a column sorts by; a missing value sorts below every present one.
    static constexpr int SortRole = Qt::UserRole;
    // The LampState of the Lamps and Arrow columns, and the sparkline's points.
    static constexpr int LampsRole = Qt::UserRole + 1;
    static constexpr int SparklineRole = Qt::UserRole + 2;

    explicit OverviewModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The records' new rows; what the history said of a row's symbol stays until it says anew.
    void SetRows(std::vector<OverviewRow> rows);
    // The last hour of each symbol answered; rows of other symbols keep theirs.
    void SetSpans(const std::vector<HistorySpanData>& spans);
    void SetScorecards(const ScorecardResult& result);
    void SetTexts(OverviewTexts texts);

    const std::vector<OverviewRow>& Rows() const { return rows_; }

private:
    struct Recent {
        std::optional<double> change;
        std::vector<QPointF> sparkline;
    };
    struct Figures {
        std::optional<std::int64_t> lastStepMs;
        int roundTrips = 0;
        std::optional<double> gainedShare;
        double realisedPips = 0;
    };
    void Fill(OverviewRow& row) const;
    void ChangedAll();

    std::vector<OverviewRow> rows_;
    std::map<std::string, Recent> recent_;
    std::map<std::string, Figures> figures_;
    OverviewTexts texts_;
};

// Draws the lamps, the arrow and the sparkline of the Overview's table.
class OverviewDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const QPixmap& Picture(bool lampsColumn, const LampState& lamps, qreal ratio) const;

    mutable std::unordered_map<std::uint64_t, QPixmap> pictures_;
    mutable qreal pictureRatio_ = 0;
};

// The last hour of a span as the Overview draws it: the change of the signal from the span's
// start (the value held then) to its newest value, and the line over the hour.
void SummariseHour(const HistorySpanData& span, std::optional<double>& change,
                   std::vector<QPointF>& sparkline);

}  // namespace orvanel

Q_DECLARE_METATYPE(orvanel::LampState)
