#include "app/HistoryPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "history/HistoryStore.h"
#include "i18n/LanguageFile.h"

namespace orvanel {

namespace {

constexpr std::int64_t kHourMs = 60LL * 60 * 1000;
constexpr std::int64_t kSpanMs[] = {kHourMs, 24 * kHourMs, 7 * 24 * kHourMs, 90 * 24 * kHourMs};
// Each span is drawn from at most about 2,200 samples, folded per bucket by the store: the
// chart is a few hundred pixels wide, and a week of polls would otherwise be 40,000 rows.
constexpr std::int64_t kBucketMs[] = {0, 60 * 1000, 5 * 60 * 1000, kHourMs};

QString DefaultDialog(QWidget* parent, const QString& title, const QString& suggested) {
    return QFileDialog::getSaveFileName(parent, title, suggested,
                                        QStringLiteral("CSV (*.csv);;* (*)"));
}

// A file name made of the symbol's plain characters only: a symbol from the service must not
// pick the folder or the kind of the file.
QString FileNamePart(const std::string& symbol) {
    QString out;
    for (const QChar c : QString::fromLocal8Bit(symbol)) {
        out += c.isLetterOrNumber() || c == u'-' || c == u'_' ? c : QChar(u'_');
    }
    return out.isEmpty() ? QStringLiteral("history") : out;
}

}  // namespace

HistoryPage::HistoryPage(QWidget* parent)
    : QWidget(parent),
      nowMs_([] { return QDateTime::currentMSecsSinceEpoch(); }),
      fileDialog_(DefaultDialog) {
    setObjectName(QStringLiteral("HistoryPage"));
    auto* spanLabel = new QLabel(QStringLiteral("Span:"), this);
    spanLabel->setObjectName(QStringLiteral("HistoryLabel1"));
    span_ = new QComboBox(this);
    span_->setObjectName(QStringLiteral("HistorySpan"));
    span_->addItems({QStringLiteral("Last hour"), QStringLiteral("Last day"),
                     QStringLiteral("Last week"), QStringLiteral("Last 90 days")});
    span_->setCurrentIndex(static_cast<int>(Span::Day));
    symbolLabel_ = new QLabel(this);
    symbolLabel_->setObjectName(QStringLiteral("HistorySymbol"));
    // The symbol came from the network and the status may name it: never read as markup.
    symbolLabel_->setTextFormat(Qt::PlainText);
    allSymbols_ = new QCheckBox(QStringLiteral("All symbols"), this);
    allSymbols_->setObjectName(QStringLiteral("HistoryAllSymbols"));
    export_ = new QPushButton(QStringLiteral("Export CSV..."), this);
    export_->setObjectName(QStringLiteral("HistoryExport"));
    chart_ = new HistoryChart(this);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("HistoryStatus"));
    status_->setTextFormat(Qt::PlainText);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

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
    layout->addWidget(status_);

    connect(span_, &QComboBox::currentIndexChanged, this, [this] { RequestRefresh(); });
    // A span the user picks stays; until then the page follows the stored data.
    connect(span_, &QComboBox::activated, this, [this] { fitSpanToData_ = false; });
    connect(export_, &QPushButton::clicked, this, [this] { ExportClicked(); });
}

void HistoryPage::SetSymbol(std::string symbol) {
    if (symbol == symbol_) {
        return;
    }
    symbol_ = std::move(symbol);
    symbolLabel_->setText(QString::fromLocal8Bit(symbol_));
    chart_->SetData({});
    RequestRefresh();
}

void HistoryPage::SetThreshold(std::optional<int> lampNumber, double perLampValue) {
    chart_->SetThreshold(lampNumber, perLampValue);
}

void HistoryPage::SetSpan(Span span) {
    fitSpanToData_ = false;
    span_->setCurrentIndex(static_cast<int>(span));
}

HistoryPage::Span HistoryPage::CurrentSpan() const {
    const int index = span_->currentIndex();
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
}

void HistoryPage::SetRows(const HistorySpanData& data) {
    if (!asked_ || data.query.symbol != asked_->symbol || data.query.fromMs != asked_->fromMs ||
        data.query.toMs != asked_->toMs || data.query.bucketMs != asked_->bucketMs) {
        return;
    }
    status_->setText(QString::fromLocal8Bit(data.error));
    chart_->SetData(data);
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
        span_->setCurrentIndex(wanted);
    }
}

void HistoryPage::ExportClicked() {
    const bool all = allSymbols_->isChecked();
    if (!all && symbol_.empty()) {
        return;
    }
    const HistoryQuery query = QueryFor(nowMs_());
    const QString suggested = QDir::home().filePath(
        (all ? QStringLiteral("history") : FileNamePart(symbol_)) + QStringLiteral("-") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".csv"));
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

void HistoryPage::ShowExportResult(const HistoryExportResult& result) {
    status_->setText(result.error.empty()
                         ? exportedText_.arg(QString::number(result.rows),
                                             QString::fromLocal8Bit(result.request.path))
                         : QString::fromLocal8Bit(result.error));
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
    chart_->SetTexts(texts);
    exportTitle_ = text("hist_export_title", exportTitle_);
    exportedText_ = text("hist_exported", exportedText_);
}

void ConnectHistoryPage(HistoryStore& store, HistoryPage& page) {
    QObject::connect(&page, &HistoryPage::refreshRequested, &store,
                     [&store](const HistoryQuery& query) { store.RequestSpan(query); });
    QObject::connect(&page, &HistoryPage::exportRequested, &store,
                     [&store](const HistoryExportRequest& request) { store.Export(request); });
    QObject::connect(&store, &HistoryStore::spanReady, &page, &HistoryPage::SetRows);
    QObject::connect(&store, &HistoryStore::exportFinished, &page, &HistoryPage::ShowExportResult);
    QObject::connect(&store, &HistoryStore::pollStored, &page, [&page] { page.RequestRefresh(); });
}

}  // namespace orvanel
