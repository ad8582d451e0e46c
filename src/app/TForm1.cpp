#include "app/TForm1.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <exception>
#include <utility>

#include "app/AboutPage.h"
#include "app/Accessibility.h"
#include "app/AfterFirstPaint.h"
#include "app/AlarmNotice.h"
#include "app/AlertsDialog.h"
#include "app/DesignedPage.h"
#include "app/DiagnosticsPage.h"
#include "app/HintFilter.h"
#include "app/HistoryPage.h"
#include "app/Links.h"
#include "app/MessageSink.h"
#include "app/NewestLinesFirst.h"
#include "app/OverviewPage.h"
#include "app/SettingsPage.h"
#include "app/TerminalChooser.h"
#include "app/TrayIcon.h"
#include "app/WindowRelabel.h"
#include "feed/PollEngine.h"
#include "feed/UpdateCheck.h"
#include "platform/app/SoundPlayer.h"
#include "session/Session.h"
#include "signal/Lamps.h"
#include "terminal/TerminalBridge.h"
#include "terminal/TerminalDiscovery.h"
#include "ui_AboutPage.h"
#include "ui_DiagnosticsPage.h"
#include "ui_SettingsPage.h"
#include "ui_SignalPage.h"
#include "ui_TForm1.h"

namespace orvanel {

namespace {

constexpr const char* kClassName = "TForm1";

QString Text(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes);
}

std::string Bytes(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// Symbols keep the bytes they arrived with beside their shown text: a short symbol cut inside a
// multi-byte character does not survive a trip through QString, so the list compares by them.
constexpr int kRawBytesRole = Qt::UserRole + 1;

// One more line than the editor shows at its size: the form gives the alarm memo a fixed one.
int VisibleLines(const QPlainTextEdit& editor) {
    return editor.height() / std::max(1, editor.fontMetrics().lineSpacing()) + 1;
}

std::string ItemBytes(const QListWidgetItem* item) {
    const QVariant raw = item->data(kRawBytesRole);
    return raw.isValid() ? raw.toByteArray().toStdString() : Bytes(item->text());
}

void SetItemBytes(QListWidgetItem* item, const std::string& bytes) {
    item->setData(kRawBytesRole, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    item->setText(Text(bytes));
}

// Painting a control blocks its signals, so every change signal a control gives is the user's
// and reaches the session once, and painting never echoes back as an edit.
template <typename... Controls>
class Quiet {
public:
    explicit Quiet(Controls*... controls) : blockers_{QSignalBlocker(controls)...} {}

private:
    QSignalBlocker blockers_[sizeof...(Controls)];
};

}  // namespace

TForm1::TForm1(AppEnvironment env, QWidget* parent) : TForm1(nullptr, std::move(env), parent) {}

TForm1::TForm1(Session& session, AppEnvironment env, QWidget* parent)
    : TForm1(&session, std::move(env), parent) {}

TForm1::TForm1(Session* session, AppEnvironment env, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TForm1>()), env_(std::move(env)) {
    if (session == nullptr) {
        ownSession_ = std::make_unique<Session>(env_.ForSession());
        session = ownSession_.get();
    }
    session_ = session;
    messages_ = env_.messages;
    if (messages_ == nullptr) {
        ownSink_ = std::make_unique<DialogMessageSink>(this);
        messages_ = ownSink_.get();
    }
    // A session started before its window knows the language already: the window's font set
    // now reaches each widget as it is made, where setting it afterwards walks them all again.
    if (session_->Started() && session_->Language().CurrentLanguageIndex() >= 0 &&
        session_->Language().LastLoadSucceeded()) {
        ApplyDefaultFont();
    }
    alarmLogNewestFirst_ = session_->Started();
    SetUpForm();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    hintFilter_ = std::make_unique<HintFilter>(this);
    sounds_ = std::make_unique<SoundPlayer>([] { QApplication::beep(); });
    // Setting up the sound service takes longer than building the whole window; loaded once the
    // window is on screen, the sounds are still there long before a first alarm could want them
    // (a sound asked for earlier is loaded then).
    RunAfterFirstPaint(*this, kAfterFirstPaintLimitMs, [this] {
        for (const char* sound : {"open.wav", "Close.wav"}) {
            sounds_->Preload(Text(PathOf(sound)));
        }
    });
    ConnectHandlers();
    ConnectSession();
    AttachAlerts(*this, *session_, env_, ui_->TabSheet2);
    FormCreate();
    tray_->Show();
}

TForm1::~TForm1() {
    // The session outlives this window (or goes with it when it is the window's own); nothing it
    // says reaches a window that is being taken apart.
    disconnect(session_, nullptr, this, nullptr);
}

void TForm1::ConnectHandlers() {
    // The session holds every value; a control's change signal is the user's edit (painting
    // blocks them), reported once.
    connect(signalPage_->CheckBox2, &QCheckBox::toggled, session_, &Session::SetSound);
    connect(signalPage_->ComboBox1, &QComboBox::currentIndexChanged, this, [this](int index) {
        session_->SetOpenLamps(index);
        PaintHistory();
    });
    connect(signalPage_->Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    // Every change of the row the user makes refreshes once, whatever made it (any mouse
    // button, a drag, the keyboard); a click on the row already current refreshes too (the ledger
    // may not have caught up yet), but not a second time when its press just changed the row.
    // Painting the list from the session is no change of the user's.
    signalPage_->ListBox1->viewport()->installEventFilter(this);
    connect(signalPage_->ListBox1, &QListWidget::itemClicked, this, [this] {
        if (!std::exchange(rowChangedSincePress_, false)) {
            ListBox1Click();
        }
    });
    connect(signalPage_->ListBox1, &QListWidget::currentRowChanged, this, [this](int row) {
        session_->SelectSymbol(row);
        if (row >= 0) {
            rowChangedSincePress_ = true;
            ListBox1Click();
        }
    });
    // The memo keeps what the session keeps of the alarm log, however long the client runs.
    signalPage_->Memo1->setMaximumBlockCount(Session::kAlarmLogLines);
    // The alarm log is an editable memo; what the user types is theirs.
    connect(signalPage_->Memo1, &QPlainTextEdit::textChanged, this,
            [this] { session_->SetAlarmLog(signalPage_->Memo1->toPlainText()); });
    connect(N1, &QAction::triggered, this, &TForm1::N1Click);
    connect(N2, &QAction::triggered, this, &TForm1::N2Click);
    connect(tray_, &TrayIcon::restoreRequested, this, &TForm1::Restore);
    // A desktop session's save request writes the files and leaves the client running; the
    // shutdown comes with the close or the quit that may follow.
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [this] { session_->SaveFiles(StopCause::Request); });
    connect(ui_->TabSheet2, &LazyPage::built, this, &TForm1::SettingsPageBuilt);
    connect(ui_->TabSheet3, &LazyPage::built, this, &TForm1::AboutPageBuilt);
    connect(ui_->TabSheet4, &LazyPage::built, this, &TForm1::DiagnosticsPageBuilt);
    ui_->OverviewPage->Attach(*session_);
    connect(ui_->OverviewPage, &OverviewPage::symbolActivated, this, [this](int row) {
        if (row < 0 || row >= signalPage_->ListBox1->count()) {
            return;
        }
        ui_->PageControl1->setCurrentWidget(ui_->TabSheet1);
        // As a click in the symbol list: the row already current is refreshed all the same.
        if (signalPage_->ListBox1->currentRow() == row) {
            ListBox1Click();
        } else {
            signalPage_->ListBox1->setCurrentRow(row);
        }
    });
}

void TForm1::ConnectSession() {
    connect(session_, &Session::statusChanged, this,
            [this] { statusPanel_->setText(Text(session_->StatusText())); });
    connect(session_, &Session::serverIndexShown, this, &TForm1::PaintServerIndex);
    connect(session_, &Session::mirrorsChanged, this, &TForm1::PaintMirrors);
    connect(session_, &Session::symbolsChanged, this, &TForm1::PaintSymbols);
    connect(session_, &Session::viewChanged, this, &TForm1::PaintView);
    connect(session_, &Session::positionsChanged, this, &TForm1::PaintPositions);
    connect(session_, &Session::alarmLinesAdded, this, &TForm1::AppendAlarmLines);
    connect(session_, &Session::soundRequested, this, &TForm1::PlayAlarmSound);
    connect(session_, &Session::restoreRequested, this, &TForm1::Restore);
    connect(session_, &Session::errorsOccurred, this, &TForm1::ReportErrors);
    connect(session_, &Session::unattendedErrors, this, &TForm1::NotifyErrors);
    connect(session_, &Session::terminalsChanged, this, &TForm1::PaintTerminals);
    connect(session_, &Session::noticeOccurred, this,
            [this](const QString& text) { messages_->ShowPlainMessage(text); });
    connect(session_, &Session::alarmStep, this, &TForm1::NotifyAlarm);
    // Beside the connection status, for as long as a poll lasts; never a box to click away.
    connect(session_, &Session::statusMessage, this,
            [this](const QString& text) { statusBar()->showMessage(text, 15000); });
    ConnectHistory();
}

void TForm1::ConnectHistory() {
    // The store exists from the session's start-up on; a window made over a running session
    // connects at once, the first window after the start-up has made it.
    if (historyConnected_ || session_->History() == nullptr) {
        return;
    }
    historyConnected_ = true;
    ConnectHistoryPage(*session_->History(), *ui_->HistoryPage);
    PaintHistory();
}

void TForm1::PaintHistory() {
    ui_->HistoryPage->SetSymbol(session_->SelectedSymbolValue());
    const int lamps = session_->Settings().openLamps;
    ui_->HistoryPage->SetThreshold(lamps > 0 ? std::optional<int>(lamps) : std::nullopt,
                                   session_->PerLamp().value);
}

void TForm1::NotifyAlarm(const AlarmStep& step) {
    if (env_.notifier == nullptr || !session_->Settings().notifications) {
        return;
    }
    const SignalList& records = session_->Records();
    const std::size_t i = static_cast<std::size_t>(step.recordIndex);
    const std::string symbol = i < records.size() ? ExtractField(records[i], "Symbol") : "";
    env_.notifier->Notify(MakeAlarmNotice(step.line, symbol, session_->Translate("pri")));
}

// ---- Start-up ----

void TForm1::FormCreate() {
    ui_->PageControl1->setTabVisible(ui_->PageControl1->indexOf(ui_->TabSheet4), false);
    // The terminals of this machine are looked for while the user has not asked yet, so "Select"
    // can offer them at once; the scan never holds up the start.
    discovery_ = new TerminalDiscovery(this);
    discovery_->Start(DefaultDiscoveryPlaces(env_.terminalDirs));
    session_->Start();
    ConnectHistory();
    // The lamp group needs no buffering of its own: Qt paints every widget double-buffered, and
    // PaintLamps hands all seventeen pictures over in one repaint.
    ApplyLanguage();
    PaintAll();
}

void TForm1::ApplyLanguage() {
    const Translator& language = session_->Language();
    if (language.CurrentLanguageIndex() < 0 || !language.LastLoadSucceeded()) {
        return;
    }
    // The language's texts are no edits of the user's; the session's values are painted after.
    const Quiet quiet(signalPage_->ComboBox1, signalPage_->Memo1);
    ApplyDefaultFont();
    accessibility_->SetSpeech(
        SignalSpeech::From([this](const char* key) { return session_->Translate(key); }));
    // A page not made yet is relabelled as it is made; one made already is relabelled with the
    // window, the same words for its controls.
    std::vector<QSignalBlocker> quietPages;
    for (DesignedPage* page : DesignedPages()) {
        if (page->Built()) {
            for (QSignalBlocker& blocker : page->QuietControls()) {
                quietPages.push_back(std::move(blocker));
            }
        } else {
            page->ApplyLanguage(language.Table());
        }
    }
    RelabelWindow(this, kClassName, language.Table());
    ui_->HistoryPage->ApplyLanguage(language.Table());
    ui_->OverviewPage->ApplyLanguage(language.Table());
}

void TForm1::ApplyDefaultFont() {
    const std::optional<std::string> defaultFont =
        session_->Language().Table().Raw("!TranslationDefaultFont");
    setFont(defaultFont ? ApplyDefaultFontDescription(font(), ParseFontDescription(*defaultFont))
                        : QFontDatabase::systemFont(QFontDatabase::GeneralFont));
}

// ---- The pages made when first shown ----

Ui::SettingsPage* TForm1::SettingsForm() const {
    return ui_->TabSheet2->Form();
}

Ui::AboutPage* TForm1::AboutForm() const {
    return ui_->TabSheet3->Form();
}

Ui::DiagnosticsPage* TForm1::DiagnosticsForm() const {
    return ui_->TabSheet4->Form();
}

std::array<DesignedPage*, 3> TForm1::DesignedPages() const {
    return {ui_->TabSheet2, ui_->TabSheet3, ui_->TabSheet4};
}

// Each page is painted with the session's values as they are now and connected after, so the
// painting reaches nobody; until then a change needed no painting.

void TForm1::SettingsPageBuilt() {
    Ui::SettingsPage& page = *SettingsForm();
    PaintSettingsPage();
    page.Memo3->setPlainText(session_->ExpertHelpText());
    PaintTerminals();
    // The alerts button has joined the page: it comes next after the notifications switch.
    accessibility_->TakeInAddedControls();
    connect(page.TrackBar1, &QSlider::valueChanged, this, &TForm1::TrackBar1Change);
    connect(page.CheckBox1, &QCheckBox::toggled, this, &TForm1::CheckBox1Click);
    connect(page.CheckBox3, &QCheckBox::toggled, session_, &Session::SetNotifications);
    connect(page.Edit2, &QLineEdit::textChanged, this,
            [this](const QString& text) { session_->SetTerminalDirectory(Bytes(text)); });
    connect(page.Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(page.Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    OnLabelClick(page.Label18, [this] { Label18Click(); });
    OnLabelClick(page.Label23, [this] { Label23Click(); });
    ConnectTerminalHandlers(page);
}

void TForm1::AboutPageBuilt() {
    Ui::AboutPage& page = *AboutForm();
    page.Label22->setText(Text(session_->Translate("orvanel_pro")));
    page.Memo2->setPlainText(session_->HelpText());
    PaintUpdateButton();
    connect(page.Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    OnLabelClick(page.Label25, [this] { Label25Click(); });
    OnLabelClick(page.Label26, [this] { Label26Click(); });
}

void TForm1::DiagnosticsPageBuilt() {
    Ui::DiagnosticsPage& page = *DiagnosticsForm();
    PaintCloseLamps();
    PaintMirrors();
    PaintServerIndex();
    connect(page.ComboBox2, &QComboBox::currentIndexChanged, session_, &Session::SetCloseLamps);
    connect(page.Edit3, &QLineEdit::textEdited, this, &TForm1::Edit3Change);
    // The mirror list is an editable memo; what the user types is theirs.
    connect(page.Memo4, &QPlainTextEdit::textChanged, this,
            [this, memo = page.Memo4] { session_->SetMirrorLines(memo->toPlainText()); });
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!errorsScheduled_) {
        errorsScheduled_ = true;
        QTimer::singleShot(0, this, &TForm1::ReportPendingErrors);
    }
}

void TForm1::ReportPendingErrors() {
    const QStringList errors = session_->TakeStartupErrors();
    if (!errors.isEmpty()) {
        ReportErrors(errors);
    }
}

// ---- Painting the session ----

void TForm1::PaintAll() {
    PaintSettings();
    {
        const Quiet quiet(signalPage_->Memo1);
        if (alarmLogNewestFirst_) {
            // A year's log is thousands of lines; the first paint needs the newest screenful.
            alarmLogNewestFirst_ = false;
            ShowNewestLinesFirst(session_->AlarmLog(), *signalPage_->Memo1, Session::kAlarmLogLines,
                                 VisibleLines(*signalPage_->Memo1),
                                 [this] { ShowNewestAlarmLines(); });
        } else {
            signalPage_->Memo1->setPlainText(session_->AlarmLog());
        }
    }
    ShowNewestAlarmLines();
    PaintMirrors();
    statusPanel_->setText(Text(session_->StatusText()));
    PaintServerIndex();
    PaintSymbols();
    PaintView();
    PaintPositions();
    PaintTerminals();
}

void TForm1::PaintSettings() {
    const Quiet quiet(signalPage_->CheckBox2, signalPage_->ComboBox1);
    const Settings& settings = session_->Settings();
    signalPage_->CheckBox2->setChecked(settings.sound);
    hintFilter_->SetEnabled(settings.hint);
    signalPage_->ComboBox1->setCurrentIndex(settings.openLamps);
    PaintSettingsPage();
    PaintCloseLamps();
}

void TForm1::PaintCloseLamps() {
    if (Ui::DiagnosticsPage* page = DiagnosticsForm()) {
        const Quiet quiet(page->ComboBox2);
        page->ComboBox2->setCurrentIndex(session_->Settings().closeLamps);
    }
}

void TForm1::PaintSettingsPage() {
    Ui::SettingsPage* page = SettingsForm();
    if (page == nullptr) {
        return;
    }
    const Quiet quiet(page->CheckBox1, page->CheckBox3, page->TrackBar1, page->Edit2);
    const Settings& settings = session_->Settings();
    page->CheckBox1->setChecked(settings.hint);
    page->CheckBox3->setChecked(settings.notifications);
    page->TrackBar1->setValue(settings.sensitivity);
    page->Edit1->setText(Text(session_->PerLamp().text));
    page->Edit2->setText(Text(session_->TerminalDirectory()));
}

void TForm1::PaintMirrors() {
    if (Ui::DiagnosticsPage* page = DiagnosticsForm()) {
        const Quiet quiet(page->Memo4);
        page->Memo4->setPlainText(session_->MirrorLines());
    }
}

void TForm1::PaintServerIndex() {
    if (Ui::DiagnosticsPage* page = DiagnosticsForm()) {
        page->Label31->setText(QString::number(session_->ShownServerIndex()));
    }
}

void TForm1::PaintUpdateButton() {
    if (Ui::AboutPage* page = AboutForm()) {
        page->Button7->setEnabled(!updateCheckRunning_);
    }
}

void TForm1::PaintSymbols() {
    const Quiet quiet(signalPage_->ListBox1);
    const std::vector<std::string>& items = session_->Symbols();
    while (signalPage_->ListBox1->count() > static_cast<int>(items.size())) {
        delete signalPage_->ListBox1->takeItem(signalPage_->ListBox1->count() - 1);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const int row = static_cast<int>(i);
        if (row < signalPage_->ListBox1->count()) {
            if (ItemBytes(signalPage_->ListBox1->item(row)) != items[i]) {
                SetItemBytes(signalPage_->ListBox1->item(row), items[i]);
            }
        } else {
            auto* item = new QListWidgetItem;
            SetItemBytes(item, items[i]);
            signalPage_->ListBox1->addItem(item);
        }
    }
    const int selected = session_->SelectedIndex();
    signalPage_->ListBox1->setCurrentRow(selected < signalPage_->ListBox1->count() ? selected : -1);
}

void TForm1::PaintView() {
    const SymbolView& view = session_->View();
    signalPage_->Label9->setText(Text(view.signalText));
    if (view.lamps) {
        QPalette palette;
        switch (view.lamps->color) {
            case LabelColor::Green:
                palette.setColor(QPalette::WindowText, QColor(0, 128, 0));
                break;
            case LabelColor::Red:
                palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
                break;
            case LabelColor::WindowText:
                // An empty palette inherits the window text colour of the group.
                break;
        }
        signalPage_->Label9->setPalette(palette);
        PaintLamps(*view.lamps);
    }
    signalPage_->Label6->setText(Text(view.symbol));
    signalPage_->Label7->setText(Text(view.price));
    signalPage_->Label8->setText(Text(view.time));
    if (view.trayHint) {
        tray_->SetToolTip(Text(*view.trayHint));
    }
    PaintHistory();
}

void TForm1::PaintLamps(const LampState& state) {
    // One repaint for all seventeen pictures, so the panel never shows half an update.
    signalPage_->GroupBox2->setUpdatesEnabled(false);
    SetLampImage(signalPage_->Image17, state.arrowImage);
    for (std::size_t k = 0; k < 8; ++k) {
        SetLampImage(longLamps[k], state.longLit[k] ? ImageList::LampLong : ImageList::LampOff);
        SetLampImage(shortLamps[k], state.shortLit[k] ? ImageList::LampShort : ImageList::LampOff);
    }
    tray_->SetImageIndex(state.trayIndex);
    signalPage_->GroupBox2->setUpdatesEnabled(true);
    accessibility_->PaintSignal(state);
}

void TForm1::SetLampImage(QLabel* label, int index) {
    if (ImageList::IsValid(index)) {
        label->setPixmap(images_.Pixmap(index));
    } else {
        label->clear();
        index = -1;
    }
    label->setProperty(kImageIndexProperty, index);
}

void TForm1::PaintPositions() {
    signalPage_->ListView1->clear();
    QList<QTreeWidgetItem*> rows;
    for (const PositionRow& row : session_->PositionRows()) {
        rows << new QTreeWidgetItem({Text(row.symbol), Text(row.type), Text(row.number)});
    }
    signalPage_->ListView1->addTopLevelItems(rows);
}

void TForm1::AppendAlarmLines(const QStringList& lines) {
    {
        const Quiet quiet(signalPage_->Memo1);
        for (const QString& line : lines) {
            signalPage_->Memo1->appendPlainText(line);
        }
    }
    ShowNewestAlarmLines();
}

void TForm1::ShowNewestAlarmLines() {
    // The newest alarm is the one the trader needs to see, also after a restart.
    // The start of the last line, so the view scrolls down without scrolling the lines' beginnings
    // (the prompt and the symbol) out of sight to the left.
    signalPage_->Memo1->moveCursor(QTextCursor::End);
    signalPage_->Memo1->moveCursor(QTextCursor::StartOfBlock);
    signalPage_->Memo1->ensureCursorVisible();
    signalPage_->Memo1->horizontalScrollBar()->setValue(0);
}

void TForm1::PlayAlarmSound(const std::string& path) {
    if (env_.playSound) {
        env_.playSound(path);
    } else {
        sounds_->Play(Text(path));
    }
}

// ---- Shutdown ----

void TForm1::closeEvent(QCloseEvent* event) {
    FormDestroy();
    event->accept();
}

void TForm1::FormDestroy() {
    session_->ShutDown();
}

void TForm1::StopOnRequest() {
    session_->ShutDown(StopCause::Request);
    close();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // A new press starts a new click: whether it changes the row is for this press to tell.
    if (watched == signalPage_->ListBox1->viewport() &&
        (event->type() == QEvent::MouseButtonPress ||
         event->type() == QEvent::MouseButtonDblClick)) {
        rowChangedSincePress_ = false;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TForm1::ShutDown() const {
    return session_->IsShutDown();
}

// ---- The user's choices ----

void TForm1::Timer1Timer() {
    session_->Poll();
}

void TForm1::ListBox1Click() {
    if (const std::string error = session_->SymbolClicked(); !error.empty()) {
        ReportError(error);
    }
}

void TForm1::TrackBar1Change() {
    Ui::SettingsPage* page = SettingsForm();
    if (page == nullptr) {
        return;
    }
    session_->SetSensitivity(page->TrackBar1->value());
    page->Edit1->setText(Text(session_->PerLamp().text));
    PaintHistory();
}

void TForm1::CheckBox1Click() {
    Ui::SettingsPage* page = SettingsForm();
    if (page == nullptr) {
        return;
    }
    session_->SetHint(page->CheckBox1->isChecked());
    hintFilter_->SetEnabled(session_->Settings().hint);
}

bool TForm1::HintsShown() const {
    return hintFilter_->Enabled();
}

void TForm1::Button6Click() {
    session_->ClearPositions();
}

void TForm1::Edit3Change(const QString& text) {
    if (session_->IsShutDown()) {
        return;
    }
    try {
        session_->OverrideServerIndex(Bytes(text));
    } catch (const std::exception& error) {
        ReportError(error.what());
    }
}

void TForm1::Restore() {
    // A window minimised into the tray is hidden as well; showing it again brings back its
    // taskbar entry.
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
}

void TForm1::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized() || !tray_->Available()) {
        return;
    }
    // Hiding inside the state change would fight the window manager's own handling of it; the
    // window leaves the taskbar once that is done, unless it was restored in between. Without a
    // notification area it stays an ordinary minimised window, so it can always be found.
    QTimer::singleShot(0, this, [this] {
        if (isMinimized() && tray_->Available()) {
            hide();
        }
    });
}

void TForm1::N1Click() {
    Restore();
}

void TForm1::N2Click() {
    close();
    // A window hidden in the tray is no longer a visible last window whose closing ends the
    // event loop, so the loop is ended here.
    QCoreApplication::quit();
}

int TForm1::TrayIndex() const {
    return tray_->ImageIndex();
}

QString TForm1::TrayHint() const {
    return tray_->ToolTip();
}

QString TForm1::StatusText() const {
    return statusPanel_->text();
}

PollEngine& TForm1::Poll() {
    return session_->Engine();
}

const MirrorList& TForm1::Mirrors() const {
    return session_->Mirrors();
}

const PositionTable& TForm1::Positions() const {
    return session_->Positions();
}

const Translator& TForm1::Language() const {
    return session_->Language();
}

bool TForm1::PollingStarted() const {
    return session_->PollingStarted();
}

// ---- Links ----

// The addresses are the links' captions, from the form and the language file: a page not shown
// yet is made to know them.
void TForm1::Label18Click() {
    ui_->TabSheet2->EnsureBuilt();
    OpenAddress(SettingsForm()->Label18->text().trimmed());
}

void TForm1::Label23Click() {
    ui_->TabSheet2->EnsureBuilt();
    OpenAddress(SettingsForm()->Label23->text().trimmed());
}

void TForm1::Label25Click() {
    ui_->TabSheet3->EnsureBuilt();
    OpenAddress(QStringLiteral("mailto:") + AboutForm()->Label25->text().trimmed());
}

void TForm1::Label26Click() {
    ui_->TabSheet3->EnsureBuilt();
    OpenAddress(AboutForm()->Label26->text().trimmed());
}

void TForm1::OpenAddress(const QString& text) {
    const QUrl address = OpenableAddress(text);
    if (!address.isValid()) {
        messages_->ShowErrorReport(StandardErrorText(
            QStringLiteral("'%1' is not a web or mail address and is not opened").arg(text)));
        return;
    }
    if (env_.openUrl) {
        env_.openUrl(address);
    } else {
        QDesktopServices::openUrl(address);
    }
}

// ---- The terminal bridge ----

void TForm1::ConnectTerminalHandlers(Ui::SettingsPage& page) {
    connect(page.TerminalAdd, &QPushButton::clicked, this, &TForm1::TerminalAddClick);
    connect(page.TerminalRemove, &QPushButton::clicked, this, &TForm1::TerminalRemoveClick);
    QTreeWidget* list = page.TerminalList;
    connect(list, &QTreeWidget::currentItemChanged, this, [this, list](QTreeWidgetItem* item) {
        if (item != nullptr) {
            session_->SelectTerminal(list->indexOfTopLevelItem(item));
        }
    });
    // A field is kept when it is left or Return is pressed, and only when it changed.
    for (QLineEdit* edit : {page.TerminalPrefix, page.TerminalSuffix, page.TerminalMap}) {
        connect(edit, &QLineEdit::editingFinished, this, &TForm1::TerminalRulesEdited);
    }
}

void TForm1::PaintTerminals() {
    Ui::SettingsPage* page = SettingsForm();
    if (page == nullptr) {
        return;
    }
    const Quiet quiet(page->TerminalList, page->Edit2);
    const std::vector<TerminalEntry>& entries = session_->Terminals();
    while (page->TerminalList->topLevelItemCount() > static_cast<int>(entries.size())) {
        delete page->TerminalList->takeTopLevelItem(page->TerminalList->topLevelItemCount() - 1);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const int row = static_cast<int>(i);
        QTreeWidgetItem* item = page->TerminalList->topLevelItem(row);
        if (item == nullptr) {
            item = new QTreeWidgetItem;
            page->TerminalList->addTopLevelItem(item);
        }
        const TerminalEntry& entry = entries[i];
        const QString cells[] = {Text(entry.path), Text(entry.prefix), Text(entry.suffix),
                                 Text(entry.map)};
        for (int column = 0; column < 4; ++column) {
            item->setText(column, cells[column]);
        }
        item->setToolTip(0, cells[0]);
    }
    // Without any terminal, row 0 (still the row "Select" and "Call MT4" work on) gives its place
    // to a line that says so, rather than showing as an empty highlighted row.
    const bool none = entries.size() == 1 && entries.front().path.empty();
    page->TerminalList->topLevelItem(0)->setHidden(none);
    page->TerminalListEmpty->setVisible(none);
    const int selected = session_->SelectedTerminal();
    page->TerminalList->setCurrentItem(page->TerminalList->topLevelItem(selected));
    const TerminalEntry& entry = entries[static_cast<std::size_t>(selected)];
    page->TerminalPrefix->setText(Text(entry.prefix));
    page->TerminalSuffix->setText(Text(entry.suffix));
    page->TerminalMap->setText(Text(entry.map));
    // Row 0 is the field's directory; the field follows it (a field left as it is keeps its
    // cursor).
    if (page->Edit2->text() != Text(session_->TerminalDirectory())) {
        page->Edit2->setText(Text(session_->TerminalDirectory()));
    }
}

std::optional<QString> TForm1::PickTerminal(const QString& start) {
    // The list is offered while the scan runs or when it found something; with nothing to offer
    // it would only be one more click on the way to the folder dialog.
    if (discovery_->IsRunning() || !discovery_->LastResult().terminals.empty()) {
        TerminalChoice pick;
        if (env_.chooseTerminal) {
            pick = env_.chooseTerminal(*discovery_);
        } else {
            TerminalChooser chooser(this);
            const std::string incomplete = session_->Translate("chooser_incomplete");
            if (!incomplete.empty()) {
                chooser.SetIncompleteText(Text(incomplete));
            }
            chooser.Follow(discovery_);
            chooser.exec();
            pick = {chooser.choice(), chooser.directory()};
        }
        switch (pick.choice) {
            case TerminalChooser::Choice::Cancelled:
                return std::nullopt;
            case TerminalChooser::Choice::Terminal:
                return pick.directory;
            case TerminalChooser::Choice::OtherFolder:
                break;
        }
    }
    const QString caption = QString::fromLatin1(kSelectFolderCaption);
    const QString chosen = env_.chooseDirectory
                               ? env_.chooseDirectory(caption, start)
                               : QFileDialog::getExistingDirectory(this, caption, start);
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return chosen;
}

void TForm1::ShowInstallResult(const InstallResult& result) {
    switch (result.outcome) {
        case InstallOutcome::Installed:
            break;
        case InstallOutcome::AcceptedWithoutExpert:
            messages_->ShowPlainMessage(result.notice.empty()
                                            ? QString::fromLatin1(kExpertNotInstalledMessage)
                                            : Text(result.notice));
            break;
        case InstallOutcome::NotMt4Dir:
            messages_->ShowPlainMessage(QString::fromLatin1(kNotMt4DirMessage));
            break;
    }
}

void TForm1::Button1Click() {
    if (session_->IsShutDown()) {
        return;
    }
    const int row = session_->SelectedTerminal();
    const std::optional<QString> chosen =
        PickTerminal(Text(session_->Terminals()[static_cast<std::size_t>(row)].path));
    if (!chosen) {
        return;
    }
    // The terminal directory is held without a trailing separator.
    ShowInstallResult(session_->ChooseTerminal(row, Bytes(QDir::cleanPath(*chosen))));
}

void TForm1::TerminalAddClick() {
    if (session_->IsShutDown()) {
        return;
    }
    const std::optional<QString> chosen = PickTerminal(Text(session_->TerminalDirectory()));
    if (!chosen) {
        return;
    }
    ShowInstallResult(session_->AddTerminal(Bytes(QDir::cleanPath(*chosen))));
}

void TForm1::TerminalRemoveClick() {
    if (!session_->IsShutDown()) {
        session_->RemoveTerminal(session_->SelectedTerminal());
    }
}

void TForm1::TerminalRulesEdited() {
    Ui::SettingsPage* page = SettingsForm();
    if (session_->IsShutDown() || page == nullptr) {
        return;
    }
    const SymbolNameRules rules{Bytes(page->TerminalPrefix->text()),
                                Bytes(page->TerminalSuffix->text()),
                                Bytes(page->TerminalMap->text())};
    const std::string error = session_->SetTerminalRules(session_->SelectedTerminal(), rules);
    // The fields keep what the user typed, so a mistake can be corrected rather than retyped.
    if (!error.empty()) {
        messages_->ShowPlainMessage(Text(error));
    }
}

void TForm1::Button2Click() {
    const std::string directory =
        session_->Terminals()[static_cast<std::size_t>(session_->SelectedTerminal())].path;
    if (env_.startTerminal) {
        env_.startTerminal(directory);
    } else {
        StartTerminal(directory);
    }
}

// ---- Update ----

void TForm1::Button7Click() {
    if (session_->IsShutDown() || updateCheckRunning_) {
        return;
    }
    const QString before = Text(session_->Translate("CurrVer1"));
    const QString after = Text(session_->Translate("CurrVer2"));
    const QString upToDate = Text(session_->Translate("showmessage1"));
    updateCheckRunning_ = true;
    PaintUpdateButton();
    // The session outlives windows; an answer for a window that has gone is dropped.
    QPointer<TForm1> window(this);
    session_->CheckForUpdate([window, before, after, upToDate](UpdateResult result) {
        if (!window) {
            return;
        }
        window->updateCheckRunning_ = false;
        window->PaintUpdateButton();
        switch (result.kind) {
            case UpdateResult::Kind::Failed:
                window->ReportError(result.error);
                break;
            case UpdateResult::Kind::UpToDate:
                window->messages_->ShowPlainMessage(upToDate);
                break;
            case UpdateResult::Kind::Newer:
                if (window->messages_->ConfirmInformation(before + Text(result.remoteBody) +
                                                          after)) {
                    window->OpenAddress(Text(result.installerUrl));
                }
                break;
        }
    });
}

void TForm1::ReportError(const std::string& message) {
    messages_->ShowErrorReport(StandardErrorText(message));
}

void TForm1::NotifyErrors(const QStringList& messages) {
    // Shown beside the exit, never in its way; the error log holds them already.
    const QString body = messages.join(u'\n');
    if (env_.notifier != nullptr && env_.notifier->Enabled()) {
        env_.notifier->Notify({QString(), ApplicationTitle(), body});
    } else {
        tray_->ShowMessage(ApplicationTitle(), body);
    }
}

void TForm1::ReportErrors(const QStringList& messages) {
    QStringList texts;
    for (const QString& message : messages) {
        texts << StandardErrorText(message);
    }
    messages_->ShowErrorReport(texts.join(u'\n'));
}

std::string TForm1::PathOf(const char* fileName) const {
    return env_.appDir + fileName;
}

}  // namespace orvanel
