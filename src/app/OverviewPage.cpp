/*
 * Shows one table row per record of the current payload, filled from two sources: the session
 * supplies the rows, and the history store answers later with each symbol's last hour and its
 * alarm figures. Session signals are folded into one queued update per burst, a stored poll asks
 * for a new hour, and alarm steps ask for new figures. The view reads the model through a sorting
 * proxy, so a view index has to be mapped back before its row names a record. Updates and requests
 * return early while the page is not built or has no session.
 */
#include "app/OverviewPage.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>
#include <set>

#include "history/HistoryStore.h"
#include "i18n/LanguageFile.h"
#include "session/Session.h"

namespace orvanel {

namespace {

constexpr std::int64_t kHourMs = 60LL * 60 * 1000;
// Sixty points across the hour: as many as a sparkline's width can tell apart.
constexpr std::int64_t kSparkBucketMs = 60LL * 1000;

}  // namespace

// The clock is a replaceable function, so every time span the page asks for can be driven by
// SetClock.
OverviewPage::OverviewPage(QWidget* parent)
    : LazyPage(parent), nowMs_([] { return QDateTime::currentMSecsSinceEpoch(); }) {
    setObjectName(QStringLiteral("OverviewPage"));
}

void OverviewPage::Attach(Session& session) {
    session_ = &session;
    // Several of these come with one poll; they are answered once, after it.
    const auto schedule = [this] {
        // Signals that come before the page is built are dropped, since Build makes its own first
        // update and requests.
        if (!Built() || updateQueued_) {
            return;
        }
        updateQueued_ = true;
        // Queuing puts the work behind the signals still being delivered; with the page as
        // context, a pending call is dropped if the page is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the work, so a signal raised while Update runs queues another
                // pass instead of being swallowed.
                updateQueued_ = false;
                Update();
            },
            Qt::QueuedConnection);
    };
    connect(&session, &Session::symbolsChanged, this, schedule);
    connect(&session, &Session::positionsChanged, this, schedule);
    connect(&session, &Session::pollFinished, this, schedule);
    // A pass may make many steps; the figures are asked for once, after it. Reading every stored
    // step takes the store a while, and other pages' queries wait behind it.
    connect(&session, &Session::alarmStep, this, [this] {
        if (!Built() || figuresQueued_) {
            return;
        }
        figuresQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                figuresQueued_ = false;
                RequestFigures();
            },
            Qt::QueuedConnection);
    });
}

void OverviewPage::ApplyLanguage(const LanguageFile& table) {
    // The fallback is the text in use now, so a key the table lacks keeps the words of the last
    // language applied.
    auto text = [&](const char* key, const QString& fallback) {
        const std::string value = table.Translate(key);
        return value.empty() ? fallback : QString::fromLocal8Bit(value);
    };
    // The order must match OverviewModel::Column, because one index picks both the key and the
    // header: "ov_arrow" is entry 3, as Arrow is column 3.
    const char* const keys[] = {"ov_symbol", "ov_signal",   "ov_lamps",   "ov_arrow",
                                "ov_change", "ov_position", "ov_alarm",   "ov_sparkline",
                                "ov_trips",  "ov_gained",   "ov_realised"};
    for (int i = 0; i < OverviewModel::ColumnCount; ++i) {
        texts_.headers[i] = text(keys[i], texts_.headers[i]);
    }
    texts_.buy = text("hist_buy", texts_.buy);
    texts_.sell = text("hist_sell", texts_.sell);
    tableName_ = text("ov_table", tableName_);
    tableDescription_ = text("ov_table_description", tableDescription_);
    noteText_ = text("ov_note", noteText_);
    // Before the page is built the words only wait in the members, and Build reads them from
    // there.
    if (Built()) {
        model_->SetTexts(texts_);
        SetColumnWidths();
        table_->setAccessibleName(tableName_);
        table_->setAccessibleDescription(tableDescription_);
        note_->setText(noteText_);
    }
}

void OverviewPage::Build() {
    model_ = new OverviewModel(this);
    model_->SetTexts(texts_);
    proxy_ = new QSortFilterProxyModel(this);
    proxy_->setSourceModel(model_);
    proxy_->setSortRole(OverviewModel::SortRole);
    proxy_->setSortCaseSensitivity(Qt::CaseInsensitive);
    // Every update re-sorts in place: the selection and the scroll position stay.
    proxy_->setDynamicSortFilter(true);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("OverviewTable"));
    table_->setModel(proxy_);
    // The view does not take ownership of a delegate, so the table is made its parent.
    table_->setItemDelegate(new OverviewDelegate(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->setTabKeyNavigation(false);
    table_->verticalHeader()->setVisible(false);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(2 * 9 + 6);
    // The sparkline takes what the other columns leave, so the table fits the window.
    table_->horizontalHeader()->setSectionResizeMode(OverviewModel::Sparkline,
                                                     QHeaderView::Stretch);
    table_->horizontalHeader()->setSortIndicatorShown(true);
    // Payload order until the user picks a column.
    table_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Enabling sorting sorts at once by the header's current indicator, so the indicator must
    // already be at -1; otherwise the table would open sorted by a column.
    table_->setSortingEnabled(true);
    table_->setAccessibleName(tableName_);
    table_->setAccessibleDescription(tableDescription_);
    SetColumnWidths();
    note_ = new QLabel(noteText_, this);
    note_->setObjectName(QStringLiteral("OverviewNote"));
    note_->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_, 1);
    layout->addWidget(note_);
    connect(table_, &QAbstractItemView::activated, this, &OverviewPage::Activated);
    Update();
    RequestHour();
    RequestFigures();
}

// Needs the table and the current header texts, so it runs again whenever the language changes. A
// header measuring 70 pixels in a column of 62 gives max(62, 70 + 22) = 92.
void OverviewPage::SetColumnWidths() {
    // The window is 792 pixels wide: the columns fit it unless a language's headers are longer.
    const int widths[] = {64, 62, 82, 24, 64, 60, 84, 72, 44, 52, 52};
    const QFontMetrics metrics(table_->horizontalHeader()->font());
    for (int i = 0; i < static_cast<int>(std::size(widths)); ++i) {
        // The stretch mode sets this column's width; its entry in widths only keeps the later
        // indexes in step with the columns.
        if (i == OverviewModel::Sparkline) {
            continue;
        }
        table_->setColumnWidth(
            i, std::max(widths[i], metrics.horizontalAdvance(texts_.headers[i]) + 22));
    }
}

QTableView* OverviewPage::Table() {
    EnsureBuilt();
    return table_;
}

OverviewModel* OverviewPage::Model() {
    EnsureBuilt();
    return model_;
}

QSortFilterProxyModel* OverviewPage::Proxy() {
    EnsureBuilt();
    return proxy_;
}

// Called ahead of each use of the store because the session may have no history yet when the page
// is built. The flag keeps a second call from connecting twice, which would handle every answer
// twice. The handlers use model_, so callers check Built() first.
void OverviewPage::ConnectStore() {
    HistoryStore* store = session_ != nullptr ? session_->History() : nullptr;
    if (storeConnected_ || store == nullptr) {
        return;
    }
    storeConnected_ = true;
    connect(store, &HistoryStore::spansReady, this,
            [this](const std::vector<HistorySpanData>& spans) { model_->SetSpans(spans); });
    connect(store, &HistoryStore::scorecardsReady, this, [this](const ScorecardResult& result) {
        // The History page asks for one symbol; these answers are its own.
        if (figuresAsked_ && !result.request.symbol && result.request.toMs == figuresAsked_->toMs) {
            model_->SetScorecards(result);
        }
    });
    // The hour moves on with every stored poll.
    connect(store, &HistoryStore::pollStored, this, &OverviewPage::RequestHour);
}

void OverviewPage::Update() {
    if (!Built() || session_ == nullptr) {
        return;
    }
    ConnectStore();
    // The scale is eight times the value of one lamp: at 5 per lamp, a signal of 40 lights a whole
    // side.
    model_->SetRows(
        OverviewRowsOf(session_->Records(), session_->Positions(), session_->PerLamp().value * 8));
}

void OverviewPage::RequestHour() {
    HistoryStore* store = session_ != nullptr ? session_->History() : nullptr;
    if (!Built() || store == nullptr) {
        return;
    }
    ConnectStore();
    // Each symbol once, however often the payload carries it.
    std::set<std::string> symbols;
    for (const SignalRecord record : session_->Records()) {
        symbols.insert(ExtractField(record, "Symbol"));
    }
    // Read once, so that all symbols are asked about the same hour. With now at 10,000,000 ms the
    // span starts at 6,400,000 and splits into 60 buckets of one minute.
    const std::int64_t now = nowMs_();
    std::vector<HistoryQuery> queries;
    queries.reserve(symbols.size());
    for (const std::string& symbol : symbols) {
        queries.push_back({symbol, now - kHourMs, now, kSparkBucketMs});
    }
    store->RequestSpans(std::move(queries));
}

void OverviewPage::RequestFigures() {
    if (!Built() || session_ == nullptr) {
        return;
    }
    // Connected before the request goes out, so that its answer finds a receiver.
    ConnectStore();
    if (HistoryStore* store = session_->History()) {
        // No symbol stands for all of them, and the span runs from 0 to now to cover every stored
        // step. The request is kept first because the answer is matched against it.
        figuresAsked_ = ScorecardRequest{std::nullopt, 0, nowMs_()};
        store->RequestScorecards(*figuresAsked_);
    }
}

// The index belongs to the proxy, whose rows follow the sorting. If record 5 is sorted to the top,
// view row 0 maps back to source row 5, and that is the record index emitted.
void OverviewPage::Activated(const QModelIndex& index) {
    const QModelIndex source = proxy_->mapToSource(index);
    if (source.isValid()) {
        emit symbolActivated(source.row());
    }
}

}  // namespace orvanel
