#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/LazyPage.h"
#include "app/OverviewModel.h"

class QLabel;
class QSortFilterProxyModel;
class QTableView;

namespace orvanel {

class LanguageFile;
class Session;

// The "Overview" page: every record of the current payload at a glance, one row each as in the
// symbol list, with its lamps, the last hour of its signal from the history and what following
// its alarms did. It reads only what the session and the history already hold, and nothing of it
// is made or asked for before it is first shown. Activating a row (double-click, Enter) asks for
// that record on the "Signal" page by symbolActivated.
class OverviewPage : public LazyPage {
    Q_OBJECT
public:
    explicit OverviewPage(QWidget* parent = nullptr);

    // The session the page shows; followed from the page's first showing on.
    void Attach(Session& session);
    // The page's words (keys "ov_*"); kept until the page is built.
    void ApplyLanguage(const LanguageFile& table);
    void SetClock(std::function<std::int64_t()> nowMs) { nowMs_ = std::move(nowMs); }

    // Paints the session's records and ledger now (the page does this after every poll and
    // ledger change).
    void Update();
    // Asks the history for the last hour of each symbol (after every stored poll).
    void RequestHour();
    // Asks the history for the figures of following the alarms (after every alarm step).
    void RequestFigures();

    // Built on first use.
    QTableView* Table();
    OverviewModel* Model();
    QSortFilterProxyModel* Proxy();

signals:
    // The record at this position was activated.
    void symbolActivated(int recordIndex);

protected:
    void Build() override;

private:
    void ConnectStore();
    void SetColumnWidths();
    void Activated(const QModelIndex& index);

    Session* session_ = nullptr;
    bool storeConnected_ = false;
    bool updateQueued_ = false;
    bool figuresQueued_ = false;
    std::optional<ScorecardRequest> figuresAsked_;
    std::function<std::int64_t()> nowMs_;
    OverviewTexts texts_;
    QString tableName_ = QStringLiteral("Every symbol");
    QString tableDescription_;
    OverviewModel* model_ = nullptr;
    QSortFilterProxyModel* proxy_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* note_ = nullptr;
    QString noteText_ = QStringLiteral(
        "Double-click a symbol (or press Enter) to show it on the Signal page. "
        "Round trips, gains and pips follow every alarm step stored.");
};

}  // namespace orvanel
