#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/HistoryChart.h"
#include "app/LazyPage.h"
#include "history/HistoryTypes.h"
#include "i18n/LanguageFile.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace orvanel {

class HistoryStore;
class ScorecardPanel;

// The "History" page: the selected symbol's signal over the last hour, day, week or 90 days, and
// the CSV export of that span. It opens on the shortest span that holds the stored data and
// follows the data as it grows, until a span is picked. It holds no history itself: it asks for a
// span by refreshRequested and paints what SetRows gives it, so it works against any source of
// values. Child widgets are named for the language files (TForm1.<name>.Caption and so on). Its
// controls are made when the page is first shown (EnsureBuilt); what it is given before then is
// kept and painted as they are made.
class HistoryPage : public LazyPage {
    Q_OBJECT
public:
    enum class Span { Hour = 0, Day = 1, Week = 2, NinetyDays = 3 };

    // Asks for a file to export to; an empty text cancels. Tests set one that never blocks.
    using FileDialog =
        std::function<QString(QWidget* parent, const QString& title, const QString& suggested)>;

    explicit HistoryPage(QWidget* parent = nullptr);

    // The full "Symbol" value of the selected record, as received; requests a refresh when it
    // changes. Empty shows nothing.
    void SetSymbol(std::string symbol);
    const std::string& Symbol() const { return symbol_; }
    // The alarm threshold in use: lamp number 1 … 8, or empty for "None", and the per-lamp value.
    void SetThreshold(std::optional<int> lampNumber, double perLampValue);
    // Paints a span; an answer for another symbol or span than the last asked for is dropped.
    void SetRows(const HistorySpanData& data);
    // Asks for the selected span ending now (after every poll and on every change of symbol
    // or span).
    void RequestRefresh();
    // Shows how an export went.
    void ShowExportResult(const HistoryExportResult& result);

    // Picks a span; from then on the span no longer follows the data.
    void SetSpan(Span span);
    Span CurrentSpan() const;
    // The poll times of the span ending at nowMs.
    HistoryQuery QueryFor(std::int64_t nowMs) const;

    void SetClock(std::function<std::int64_t()> nowMs) { nowMs_ = std::move(nowMs); }
    void SetFileDialog(FileDialog dialog);
    // The tooltip words and the dialog title (keys "hist_*"); missing keys keep English. A page
    // not yet built keeps the table and relabels its controls from it as they are made.
    void ApplyLanguage(const LanguageFile& table);

    // Null until the page is built.
    HistoryChart* Chart() const { return chart_; }
    // What following the alarms did over the span, and the round trips' export; null until the
    // page is built.
    ScorecardPanel* Scorecard() const { return scorecard_; }

protected:
    void Build() override;

signals:
    void refreshRequested(const orvanel::HistoryQuery& query);
    void exportRequested(const orvanel::HistoryExportRequest& request);

private:
    void ExportClicked();
    // One step towards the shortest span that holds the stored data of an answer.
    void FitSpanTo(const HistorySpanData& data);
    // Selects a span as the span list would, asking for it when it changes.
    void ChangeSpan(int index);

    std::string symbol_;
    std::optional<HistoryQuery> asked_;
    bool fitSpanToData_ = true;
    std::function<std::int64_t()> nowMs_;
    FileDialog fileDialog_;
    QString exportTitle_ = QStringLiteral("Export CSV");
    QString exportedText_ = QStringLiteral("%1 rows written to %2");
    // What the controls show, kept so a page built later paints it.
    int spanIndex_ = static_cast<int>(Span::Day);
    std::optional<int> thresholdLamp_;
    double perLampValue_ = 0;
    std::optional<HistorySpanData> rows_;
    QString statusText_;
    HistoryChartTexts chartTexts_;
    std::optional<LanguageFile> pendingLanguage_;
    QComboBox* span_ = nullptr;
    QCheckBox* allSymbols_ = nullptr;
    QPushButton* export_ = nullptr;
    QLabel* symbolLabel_ = nullptr;
    QLabel* status_ = nullptr;
    HistoryChart* chart_ = nullptr;
    ScorecardPanel* scorecard_ = nullptr;
};

// Wires the page to the store: its requests go to the store, the answers come back to it, and
// every stored poll repaints it.
void ConnectHistoryPage(HistoryStore& store, HistoryPage& page);

}  // namespace orvanel
