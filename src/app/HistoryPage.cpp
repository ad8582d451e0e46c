#include "app/HistoryPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ExportFile.h"
#include "app/ScorecardPanel.h"
#include "app/WindowRelabel.h"
#include "history/HistoryStore.h"
#include "i18n/LanguageFile.h"

namespace orvanel {

namespace {

// The page's controls are addressed in the language files as the window's.
constexpr const char* kLanguagePrefix = "TForm1";
constexpr std::int64_t kHourMs = 60LL * 60 * 1000;
constexpr std::int64_t kSpanMs[] = {kHourMs, 24 * kHourMs, 7 * 24 * kHourMs, 90 * 24 * kHourMs};
// Each span is drawn from at most about 2,200 samples, folded per bucket by the store: the
// chart is a few hundred pixels wide, and a week of polls would otherwise be 40,000 rows.
constexpr std::int64_t kBucketMs[] = {0, 60 * 1000, 5 * 60 * 1000, kHourMs};

// The export's file name starts with the symbol's plain characters, or "history".
QString SymbolNameOr(const std::string& symbol) {
    const QString part = SymbolFileNamePart(symbol);
    return part.isEmpty() ? QStringLiteral("history") : part;
}

}  // namespace

HistoryPage::HistoryPage(QWidget* parent)
    : LazyPage(parent),
      nowMs_([] { return QDateTime::currentMSecsSinceEpoch(); }),
      fileDialog_(AskCsvFile) {
    setObjectName(QStringLiteral("HistoryPage"));
}

void HistoryPage::Build() {
    auto* spanLabel = new QLabel(QStringLiteral("Span:"), this);
    spanLabel->setObjectName(QStringLiteral("HistoryLabel1"));
    span_ = new QComboBox(this);
    span_->setObjectName(QStringLiteral("HistorySpan"));
    span_->addItems({QStringLiteral("Last hour"), QStringLiteral("Last day"),
                     QStringLiteral("Last week"), QStringLiteral("Last 90 days")});
    span_->setCurrentIndex(spanIndex_);
    symbolLabel_ = new QLabel(this);
    symbolLabel_->setObjectName(QStringLiteral("HistorySymbol"));
    // The symbol came from the network and the status may name it: never read as markup.
    symbolLabel_->setTextFormat(Qt::PlainText);
    symbolLabel_->setText(QString::fromLocal8Bit(symbol_));
    allSymbols_ = new QCheckBox(QStringLiteral("All symbols"), this);
    allSymbols_->setObjectName(QStringLiteral("HistoryAllSymbols"));
    export_ = new QPushButton(QStringLiteral("Export CSV..."), this);
    export_->setObjectName(QStringLiteral("HistoryExport"));
    chart_ = new HistoryChart(this);
    chart_->SetTexts(chartTexts_);
    chart_->SetThreshold(thresholdLamp_, perLampValue_);
    if (rows_) {
        chart_->SetData(*rows_);
    }
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("HistoryStatus"));
    status_->setTextFormat(Qt::PlainText);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->setText(statusText_);
    scorecard_ = new ScorecardPanel(allSymbols_, this);
    scorecard_->SetFileDialog(fileDialog_);

    auto* top = new QHBoxLayout;
    top->addWidget(spanLabel);
    top->addWidget(span_);
    top->addSpacing(12);
    top->addWidget(symbolLabel_);
    top->addStretch(1);
    top->addWidget(allSymbols_);
    top->addWidget(export_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(chart_, 1);
    layout->addWidget(scorecard_);
    layout->addWidget(status_);

    if (pendingLanguage_) {
        RelabelChildren(this, kLanguagePrefix, *pendingLanguage_);
        scorecard_->ApplyLanguage(*pendingLanguage_);
        pendingLanguage_.reset();
    }

    connect(span_, &QComboBox::currentIndexChanged, this, [this](int index) {
        spanIndex_ = index;
        RequestRefresh();
    });
    // A span the user picks stays; until then the page follows the stored data.
    connect(span_, &QComboBox::activated, this, [this] { fitSpanToData_ = false; });
    connect(export_, &QPushButton::clicked, this, [this] { ExportClicked(); });
}

void HistoryPage::SetSymbol(std::string symbol) {
    if (symbol == symbol_) {
        return;
    }
    symbol_ = std::move(symbol);
    rows_.reset();
    if (Built()) {
        symbolLabel_->setText(QString::fromLocal8Bit(symbol_));
        chart_->SetData({});
    }
    RequestRefresh();
}

void HistoryPage::SetThreshold(std::optional<int> lampNumber, double perLampValue) {
    thresholdLamp_ = lampNumber;
    perLampValue_ = perLampValue;
    if (Built()) {
        chart_->SetThreshold(lampNumber, perLampValue);
    }
}

void HistoryPage::SetSpan(Span span) {
    fitSpanToData_ = false;
    ChangeSpan(static_cast<int>(span));
}

void HistoryPage::ChangeSpan(int index) {
    if (Built()) {
        // The list's change signal asks for the span.
        span_->setCurrentIndex(index);
    } else if (index != spanIndex_) {
        spanIndex_ = index;
        RequestRefresh();
    }
}

HistoryPage::Span HistoryPage::CurrentSpan() const {
    const int index = spanIndex_;
    return index >= 0 && index <= 3 ? static_cast<Span>(index) : Span::Day;
}

HistoryQuery HistoryPage::QueryFor(std::int64_t nowMs) const {
    const int span = static_cast<int>(CurrentSpan());
    return HistoryQuery{symbol_, nowMs - kSpanMs[span], nowMs, kBucketMs[span]};
}

void HistoryPage::RequestRefresh() {
    if (symbol_.empty()) {
        return;
    }
    asked_ = QueryFor(nowMs_());
    emit refreshRequested(*asked_);
    if (scorecard_ != nullptr) {
        scorecard_->SetSpan(*asked_);
    }
}

void HistoryPage::SetRows(const HistorySpanData& data) {
    if (!asked_ || data.query.symbol != asked_->symbol || data.query.fromMs != asked_->fromMs ||
        data.query.toMs != asked_->toMs || data.query.bucketMs != asked_->bucketMs) {
        return;
    }
    statusText_ = QString::fromLocal8Bit(data.error);
    rows_ = data;
    if (Built()) {
        status_->setText(statusText_);
        chart_->SetData(data);
    }
    if (fitSpanToData_ && data.error.empty() && !data.samples.empty()) {
        FitSpanTo(data);
    }
}

void HistoryPage::FitSpanTo(const HistorySpanData& data) {
    // A span holds the stored data when nothing lies before it: the store answers with the last
    // sample before the span when there is one. One step at a time, each checked by its own
    // answer, so a span is never chosen on a guess.
    const int current = static_cast<int>(CurrentSpan());
    const std::int64_t oldest = data.samples.front().pollMs;
    int wanted = current;
    if (oldest < data.query.fromMs) {
        wanted = std::min(current + 1, static_cast<int>(Span::NinetyDays));
    } else if (current > 0 && oldest >= data.query.toMs - kSpanMs[current - 1]) {
        wanted = current - 1;
    }
    if (wanted != current) {
        ChangeSpan(wanted);
    }
}

void HistoryPage::ExportClicked() {
    const bool all = allSymbols_ != nullptr && allSymbols_->isChecked();
    if (!all && symbol_.empty()) {
        return;
    }
    const HistoryQuery query = QueryFor(nowMs_());
    const QString suggested =
        SuggestedCsvPath(all ? QStringLiteral("history") : SymbolNameOr(symbol_));
    const QString path = fileDialog_(this, exportTitle_, suggested);
    if (path.isEmpty()) {
        return;
    }
    HistoryExportRequest request;
    request.path = path.toLocal8Bit().toStdString();
    if (!all) {
        request.symbol = symbol_;
    }
    request.fromMs = query.fromMs;
    request.toMs = query.toMs;
    emit exportRequested(request);
}

void HistoryPage::SetFileDialog(FileDialog dialog) {
    fileDialog_ = std::move(dialog);
    if (scorecard_ != nullptr) {
        scorecard_->SetFileDialog(fileDialog_);
    }
}

void HistoryPage::ShowExportResult(const HistoryExportResult& result) {
    statusText_ = result.error.empty()
                      ? exportedText_.arg(QString::number(result.rows),
                                          QString::fromLocal8Bit(result.request.path))
                      : QString::fromLocal8Bit(result.error);
    if (Built()) {
        status_->setText(statusText_);
    }
}

void HistoryPage::ApplyLanguage(const LanguageFile& table) {
    auto text = [&](const char* key, const QString& fallback) {
        const std::string value = table.Translate(key);
        return value.empty() ? fallback : QString::fromLocal8Bit(value);
    };
    HistoryChartTexts texts;
    texts.pollTime = text("hist_poll", texts.pollTime);
    texts.marketTime = text("hist_market", texts.marketTime);
    texts.signal = text("hist_signal", texts.signal);
    texts.price = text("hist_price", texts.price);
    texts.buy = text("hist_buy", texts.buy);
    texts.sell = text("hist_sell", texts.sell);
    texts.close = text("hist_close", texts.close);
    chartTexts_ = texts;
    exportTitle_ = text("hist_export_title", exportTitle_);
    exportedText_ = text("hist_exported", exportedText_);
    if (Built()) {
        chart_->SetTexts(texts);
        scorecard_->ApplyLanguage(table);
    } else {
        // The window relabels the controls it holds; these are made later, from this table.
        pendingLanguage_ = table;
    }
}

void ConnectHistoryPage(HistoryStore& store, HistoryPage& page) {
    QObject::connect(&page, &HistoryPage::refreshRequested, &store,
                     [&store](const HistoryQuery& query) { store.RequestSpan(query); });
    QObject::connect(&page, &HistoryPage::exportRequested, &store,
                     [&store](const HistoryExportRequest& request) { store.Export(request); });
    QObject::connect(&store, &HistoryStore::spanReady, &page, &HistoryPage::SetRows);
    QObject::connect(&store, &HistoryStore::exportFinished, &page, &HistoryPage::ShowExportResult);
    QObject::connect(&store, &HistoryStore::pollStored, &page, [&page] { page.RequestRefresh(); });
    // The figures are asked for only once the page is there to show them; its first request
    // then goes out through the new connection.
    auto connectScorecard = [&store, &page] {
        ConnectScorecardPanel(store, *page.Scorecard());
        page.RequestRefresh();
    };
    if (page.Built()) {
        connectScorecard();
    } else {
        QObject::connect(&page, &LazyPage::built, &store, connectScorecard,
                         Qt::SingleShotConnection);
    }
}

}  // namespace orvanel
