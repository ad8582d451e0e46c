#include "app/TForm1.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <exception>

#include "app/HintFilter.h"
#include "app/Links.h"
#include "app/MessageSink.h"
#include "app/SoundPlayer.h"
#include "app/TrayIcon.h"
#include "app/WindowRelabel.h"
#include "feed/HttpClient.h"
#include "feed/PollEngine.h"
#include "feed/UpdateCheck.h"
#include "i18n/Language.h"
#include "settings/Settings.h"
#include "signal/AlarmEngine.h"
#include "signal/AtomicFile.h"
#include "signal/Error.h"
#include "signal/Lamps.h"
#include "signal/SignalConvert.h"
#include "signal/SignalRecord.h"
#include "terminal/TerminalBridge.h"

namespace orvanel {

namespace {

constexpr const char* kClassName = "TForm1";
constexpr const char* kTrayHintPrefix = "Orvanel--";
constexpr int kDiagnosticsPage = 3;

QString Text(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes);
}

std::string Bytes(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// A memo's lines as a file stores them: each line ended by CR LF.
std::string MemoFileText(const QPlainTextEdit* memo) {
    const QString text = memo->toPlainText();
    if (text.isEmpty()) {
        return {};
    }
    QString lines = text;
    lines.replace(u'\n', QLatin1String("\r\n"));
    return Bytes(lines + QLatin1String("\r\n"));
}

// Reads a text file into a memo's lines; false when it cannot be read.
bool LoadMemoFile(QPlainTextEdit* memo, const std::string& path) {
    QFile file(Text(path));
    if (QFileInfo(file).isDir() || !file.open(QIODevice::ReadOnly)) {
        return false;
    }
    memo->setPlainText(ValueLines(QString::fromLocal8Bit(file.readAll())).join(u'\n'));
    return true;
}

// Symbols keep the bytes they arrived with beside their shown text: a short symbol cut inside a
// multi-byte character does not survive a trip through QString, and the poll compares and the
// shutdown deletes by those bytes.
constexpr int kRawBytesRole = Qt::UserRole + 1;

std::string ItemBytes(const QListWidgetItem* item) {
    const QVariant raw = item->data(kRawBytesRole);
    if (raw.isValid()) {
        return raw.toByteArray().toStdString();
    }
    return Bytes(item->text());
}

void SetItemBytes(QListWidgetItem* item, const std::string& bytes) {
    item->setData(kRawBytesRole, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    item->setText(Text(bytes));
}

std::vector<std::string> ListItems(const QListWidget* list) {
    std::vector<std::string> items;
    items.reserve(static_cast<std::size_t>(list->count()));
    for (int row = 0; row < list->count(); ++row) {
        items.push_back(ItemBytes(list->item(row)));
    }
    return items;
}

}  // namespace

TForm1::TForm1(AppEnvironment env, QWidget* parent) : QMainWindow(parent), env_(std::move(env)) {
    messages_ = env_.messages;
    if (messages_ == nullptr) {
        ownSink_ = std::make_unique<DialogMessageSink>(this);
        messages_ = ownSink_.get();
    }
    BuildWidgets();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    hintFilter_ = std::make_unique<HintFilter>(this);
    sounds_ = std::make_unique<SoundPlayer>();
    for (const char* sound : {"open.wav", "Close.wav"}) {
        sounds_->Preload(Text(env_.appDir + sound));
    }
    http_ = std::make_unique<HttpClient>(this);
    poll_ = std::make_unique<PollEngine>(mirrors_, env_.dataDir);
    poll_->SetTimeouts(env_.pollTimeouts);
    ConnectHandlers();
    FormCreate();
    tray_->Show();
}

TForm1::~TForm1() {
    FormDestroy();
}

void TForm1::ConnectHandlers() {
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(TrackBar1, &QSlider::valueChanged, this, &TForm1::TrackBar1Change);
    connect(CheckBox1, &QCheckBox::toggled, this, &TForm1::CheckBox1Click);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(Edit3, &QLineEdit::textEdited, this, &TForm1::Edit3Change);
    // A click on an item refreshes even when the item was selected already (the ledger may not
    // have caught up yet); keyboard moves refresh as they happen. Selection changes made by the
    // poll or by a mouse press are not clicks.
    connect(ListBox1, &QListWidget::itemClicked, this, &TForm1::ListBox1Click);
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && !applyingSymbols_ && QGuiApplication::mouseButtons() == Qt::NoButton) {
            ListBox1Click();
        }
    });
    connect(Memo4, &QPlainTextEdit::textChanged, this, [this] {
        if (!showingMirrors_) {
            QString text = Memo4->toPlainText();
            text.replace(u'\n', QLatin1String("\r\n"));
            mirrors_.SetText(Bytes(text));
        }
    });
    connect(N1, &QAction::triggered, this, &TForm1::N1Click);
    connect(N2, &QAction::triggered, this, &TForm1::N2Click);
    connect(tray_, &TrayIcon::restoreRequested, this, &TForm1::Restore);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    OnLabelClick(Label18, [this] { Label18Click(); });
    OnLabelClick(Label23, [this] { Label23Click(); });
    OnLabelClick(Label25, [this] { Label25Click(); });
    OnLabelClick(Label26, [this] { Label26Click(); });
    // The session ending and the application quitting save like closing the window does.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { FormDestroy(); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TForm1::FormDestroy);

    PollHooks hooks;
    hooks.setStatus = [this](const std::string& text) { SetStatusText(Text(text)); };
    hooks.showServerIndex = [this](int index) { Label31->setText(QString::number(index)); };
    hooks.terminalDirectory = [this] { return Bytes(Edit2->text()); };
    hooks.exportSignalFiles = [](const std::string& directory, const SignalList& records) {
        ExportSignalFiles(directory, records);
    };
    hooks.symbolItems = [this] { return ListItems(ListBox1); };
    hooks.applySymbolList = [this](const SymbolListUpdate& update) {
        ApplySymbolList(update.items, update.changed);
    };
    hooks.refreshDisplay = [this] { RefreshSelectedSymbol(); };
    hooks.languageIndex = [this] { return translator_.CurrentLanguageIndex(); };
    poll_->SetHooks(std::move(hooks));
}

// ---- Start-up ----

void TForm1::FormCreate() {
    PageControl1->setTabVisible(kDiagnosticsPage, false);
    ApplyBuildLanguage();
    // The lamp group needs no buffering of its own: Qt paints every widget double-buffered, and
    // PaintLamps hands all seventeen pictures over in one repaint.
    LoadSettings();
    try {
        positions_.LoadFile(PathOf("ord.bin"));
    } catch (const std::exception& error) {
        StartupError(error.what());
    }
    LoadHelpTexts();
    poll_->SetSignals({});
    LoadAlarmLog();

    // A failed step no longer ends the start-up: without a mirror list the poll still runs (and
    // reports "Disconnect!") and the timer keeps trying, so a fixed network heals by itself.
    bool haveMirrors = true;
    try {
        mirrors_.LoadFile(PathOf("server.txt"));
    } catch (const std::exception& error) {
        StartupError(error.what());
        haveMirrors = false;
    }
    ShowMirrorList();
    if (haveMirrors) {
        RefreshMirrorList(
            *http_, mirrors_,
            [this](std::string error) {
                if (!error.empty()) {
                    SetStatusText(QString::fromLatin1(kStatusDisconnect));
                    try {
                        AppendErrorLog(
                            PathOf("error_log.txt"),
                            error + ", , " + FormatLogDateTime(QDateTime::currentDateTime()));
                    } catch (const std::exception&) {
                        // The status line already says the mirror is unreachable.
                    }
                }
                ShowMirrorList();
                StartPolling();
            },
            env_.fetchTimeouts);
    } else {
        StartPolling();
    }
    Label22->setText(Text(translator_.Translate("orvanel_pro")));
}

void TForm1::StartPolling() {
    if (shutDown_ || pollingStarted_) {
        return;
    }
    pollingStarted_ = true;
    Timer1Timer();
    Timer1->start(env_.pollIntervalMs);
}

void TForm1::ApplyBuildLanguage() {
    const int index = LanguageIndexForMarker(Bytes(Label30->text()));
    if (!translator_.ApplyLanguage(index, env_.appDir)) {
        return;
    }
    if (!translator_.LastLoadSucceeded()) {
        StartupError("Cannot open file " + env_.appDir +
                     Languages()[static_cast<std::size_t>(index)].fileName + ".txt");
        return;
    }
    ApplyDefaultFont();
    RelabelWindow(this, kClassName, translator_.Table());
}

void TForm1::ApplyDefaultFont() {
    const std::optional<std::string> defaultFont =
        translator_.Table().Raw("!TranslationDefaultFont");
    setFont(defaultFont ? ApplyDefaultFontDescription(font(), ParseFontDescription(*defaultFont))
                        : QFontDatabase::systemFont(QFontDatabase::GeneralFont));
}

void TForm1::LoadHelpTexts() {
    // Without a language file the help files have no names; its own error says so already.
    if (!translator_.LastLoadSucceeded()) {
        return;
    }
    const std::pair<QPlainTextEdit*, const char*> helps[] = {{Memo3, "ea_help"}, {Memo2, "help"}};
    for (const auto& [memo, key] : helps) {
        const std::string path = env_.appDir + translator_.Translate(key);
        if (!LoadMemoFile(memo, path)) {
            StartupError("Cannot open file " + path);
        }
    }
}

void TForm1::LoadAlarmLog() {
    const std::string path = PathOf("log.txt");
    if (QFileInfo::exists(Text(path)) && !LoadMemoFile(Memo1, path)) {
        StartupError("Cannot open file " + path);
    }
    ShowNewestAlarmLines();
}

void TForm1::ShowNewestAlarmLines() {
    // The newest alarm is the one the trader needs to see, also after a restart.
    // The start of the last line, so the view scrolls down without scrolling the lines' beginnings
    // (the prompt and the symbol) out of sight to the left.
    Memo1->moveCursor(QTextCursor::End);
    Memo1->moveCursor(QTextCursor::StartOfBlock);
    Memo1->ensureCursorVisible();
    Memo1->horizontalScrollBar()->setValue(0);
}

void TForm1::LoadSettings() {
    const Settings settings = orvanel::LoadSettings(env_.settingsPath);
    CheckBox2->setChecked(settings.sound);
    CheckBox1->setChecked(settings.hint);
    ComboBox1->setCurrentIndex(settings.openS);
    ComboBox2->setCurrentIndex(settings.closeS);
    mirrors_.SetServerIndex(settings.serverIndex);
    Label31->setText(QString::number(settings.serverIndex));
    TrackBar1->setValue(settings.maxS);
    Edit2->setText(Text(settings.mt4Path));
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!errorsScheduled_) {
        errorsScheduled_ = true;
        QTimer::singleShot(0, this, &TForm1::ReportPendingErrors);
    }
}

void TForm1::ReportPendingErrors() {
    if (startupErrors_.isEmpty()) {
        return;
    }
    const QString text = startupErrors_.join(u'\n');
    startupErrors_.clear();
    messages_->ShowErrorReport(text);
}

void TForm1::StartupError(const std::string& message) {
    startupErrors_ << StandardErrorText(message);
}

// ---- Shutdown ----

void TForm1::closeEvent(QCloseEvent* event) {
    FormDestroy();
    event->accept();
}

void TForm1::FormDestroy() {
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    // Every step is tried even when one before it failed, so one unwritable file does not cost
    // the others; the failures are reported together at the end.
    QStringList failures;
    const auto attempt = [&failures](auto&& step) {
        try {
            step();
        } catch (const std::exception& error) {
            failures << StandardErrorText(std::string(error.what()));
        }
    };
    attempt([this] { SaveLedger(); });
    // Freeing the poll drops its records; with the HTTP client it stops every reply still on
    // its way, so nothing changes the state being saved.
    poll_.reset();
    http_.reset();
    Timer1->stop();
    attempt([this] { SaveAlarmLog(); });
    attempt([this] { mirrors_.SaveFile(PathOf("server.txt")); });
    attempt([this] { SaveSettings(); });
    if (!Edit2->text().isEmpty()) {
        DeleteSignalFiles(Bytes(Edit2->text()), ListItems(ListBox1));
    }
    if (!failures.isEmpty()) {
        messages_->ShowErrorReport(failures.join(u'\n'));
    }
}

void TForm1::SaveLedger() {
    positions_.SaveFile(PathOf("ord.bin"));
}

void TForm1::SaveAlarmLog() {
    const std::string error = WriteFileAtomically(PathOf("log.txt"), MemoFileText(Memo1));
    if (!error.empty()) {
        throw Error(error);
    }
}

void TForm1::SaveSettings() {
    Settings settings;
    settings.sound = CheckBox2->isChecked();
    settings.hint = CheckBox1->isChecked();
    settings.openS = ComboBox1->currentIndex();
    settings.closeS = ComboBox2->currentIndex();
    settings.maxS = TrackBar1->value();
    settings.serverIndex = mirrors_.ServerIndex();
    settings.mt4Path = Bytes(Edit2->text());
    orvanel::SaveSettings(env_.settingsPath, settings);
}

// ---- The poll and the display ----

void TForm1::Timer1Timer() {
    if (poll_) {
        poll_->Timer1Timer();
    }
}

void TForm1::ApplySymbolList(const std::vector<std::string>& items, bool changed) {
    // The poll sets the list; only the user's clicks count as clicks.
    applyingSymbols_ = true;
    while (ListBox1->count() > static_cast<int>(items.size())) {
        delete ListBox1->takeItem(ListBox1->count() - 1);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const int row = static_cast<int>(i);
        if (row < ListBox1->count()) {
            if (ItemBytes(ListBox1->item(row)) != items[i]) {
                SetItemBytes(ListBox1->item(row), items[i]);
            }
        } else {
            auto* item = new QListWidgetItem;
            SetItemBytes(item, items[i]);
            ListBox1->addItem(item);
        }
    }
    if (changed && ListBox1->count() > 0) {
        ListBox1->setCurrentRow(0);
    }
    applyingSymbols_ = false;
}

void TForm1::ListBox1Click() {
    // Nothing to show is not an error: an empty list, or one emptied under the selection.
    if (shutDown_ || ListBox1->count() == 0 || ListBox1->currentRow() < 0) {
        return;
    }
    try {
        RefreshSelectedSymbol();
    } catch (const std::exception& error) {
        ReportError(error.what());
    }
}

void TForm1::RefreshSelectedSymbol() {
    if (!poll_) {
        return;
    }
    const SignalList& records = poll_->Signals();
    const int i = ListBox1->currentRow();
    if (i < 0 || i >= static_cast<int>(records.size()) || i >= ListBox1->count()) {
        throw Error("List index out of bounds (" + std::to_string(i) + ")");
    }
    const SignalRecord& record = records[static_cast<std::size_t>(i)];

    const std::string signalText = ExtractField(record, "Signal");
    Label9->setText(Text(signalText));
    const double signal = ReadDecimal(signalText);
    QPalette palette;
    switch (ColorFor(signal)) {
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
    Label9->setPalette(palette);

    const double perLamp = ReadDecimal(Bytes(Edit1->text()));
    PaintLamps(perLamp * 8, signal);

    Label6->setText(Text(ShortSymbol(record)));
    Label7->setText(Text(ExtractField(record, "Price")));
    Label8->setText(Text(ExtractField(record, "Time")));

    std::optional<double> threshold;
    if (const int lamps = ComboBox1->currentIndex(); lamps > 0) {
        threshold = perLamp * lamps;
    }
    const AlarmTexts texts{translator_.Translate("ptb"), translator_.Translate("pts"),
                           translator_.Translate("ptc"), translator_.Translate("pri"),
                           translator_.Translate("tm")};
    const AlarmPassResult result = RunAlarmPass(records, positions_, threshold, texts);
    ShowAlarmPass(result);
    if (!result.error.empty()) {
        throw Error(result.error);
    }

    SetTrayHint(QString::fromLatin1(kTrayHintPrefix) + ListBox1->item(i)->text());
}

void TForm1::ShowAlarmPass(const AlarmPassResult& result) {
    ListView1->clear();
    QList<QTreeWidgetItem*> rows;
    for (const PositionRow& row : result.rows) {
        rows << new QTreeWidgetItem({Text(row.symbol), Text(row.type), Text(row.number)});
    }
    ListView1->addTopLevelItems(rows);
    for (const AlarmStep& step : result.steps) {
        Memo1->appendPlainText(Text(step.line));
        if (CheckBox2->isChecked()) {
            PlayAlarmSound(step.sound == AlarmSound::Open ? "open.wav" : "Close.wav");
        }
    }
    if (!result.steps.empty()) {
        ShowNewestAlarmLines();
    }
    if (result.ledgerChanged) {
        // Steps are written at once, so a crash never costs the trader a position.
        SaveLedger();
    }
    if (result.fired) {
        Restore();
    }
}

void TForm1::PlayAlarmSound(const std::string& fileName) {
    // Resolved beside the executable: the working directory is wherever the user started it.
    const std::string path = env_.appDir + fileName;
    if (env_.playSound) {
        env_.playSound(path);
    } else {
        sounds_->Play(Text(path));
    }
}

void TForm1::PaintLamps(double fullScale, double signal) {
    const LampState state = ComputeLamps(fullScale, signal);
    // One repaint for all seventeen pictures, so the panel never shows half an update.
    GroupBox2->setUpdatesEnabled(false);
    SetLampImage(Image17, state.arrowImage);
    for (std::size_t k = 0; k < 8; ++k) {
        SetLampImage(longLamps[k], state.longLit[k] ? ImageList::LampLong : ImageList::LampOff);
        SetLampImage(shortLamps[k], state.shortLit[k] ? ImageList::LampShort : ImageList::LampOff);
    }
    SetTrayIndex(state.trayIndex);
    GroupBox2->setUpdatesEnabled(true);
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

void TForm1::SetTrayIndex(int index) {
    tray_->SetImageIndex(index);
}

void TForm1::SetTrayHint(const QString& hint) {
    tray_->SetToolTip(hint);
}

int TForm1::TrayIndex() const {
    return tray_->ImageIndex();
}

QString TForm1::TrayHint() const {
    return tray_->ToolTip();
}

void TForm1::TrackBar1Change() {
    Edit1->setText(Text(FormatGeneralFloat(PerLampValue(TrackBar1->value()))));
}

void TForm1::CheckBox1Click() {
    hintFilter_->SetEnabled(CheckBox1->isChecked());
}

bool TForm1::HintsShown() const {
    return hintFilter_->Enabled();
}

void TForm1::Button6Click() {
    if (shutDown_) {
        return;
    }
    ClearPositions(positions_, poll_->Signals().size());
    ListView1->clear();
    try {
        SaveLedger();
    } catch (const std::exception& error) {
        ReportError(error.what());
    }
}

void TForm1::Edit3Change(const QString& text) {
    if (shutDown_) {
        return;
    }
    try {
        poll_->OverrideServerIndex(Bytes(text));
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

// ---- Links ----

void TForm1::Label18Click() {
    OpenAddress(Label18->text().trimmed());
}

void TForm1::Label23Click() {
    OpenAddress(Label23->text().trimmed());
}

void TForm1::Label25Click() {
    OpenAddress(QStringLiteral("mailto:") + Label25->text().trimmed());
}

void TForm1::Label26Click() {
    OpenAddress(Label26->text().trimmed());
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

void TForm1::Button1Click() {
    if (shutDown_) {
        return;
    }
    const QString caption = QString::fromLatin1(kSelectFolderCaption);
    const QString chosen = env_.chooseDirectory
                               ? env_.chooseDirectory(caption, Edit2->text())
                               : QFileDialog::getExistingDirectory(this, caption, Edit2->text());
    if (chosen.isEmpty()) {
        return;
    }
    // The field holds the directory without a trailing separator.
    const QString directory = QDir::cleanPath(chosen);
    Edit2->setText(directory);
    const InstallResult result = InstallExpertAdvisor(env_.appDir, Bytes(directory));
    switch (result.outcome) {
        case InstallOutcome::Installed:
            break;
        case InstallOutcome::AcceptedWithoutExpert:
            messages_->ShowPlainMessage(QString::fromLatin1(kExpertNotInstalledMessage));
            break;
        case InstallOutcome::NotMt4Dir:
            messages_->ShowPlainMessage(QString::fromLatin1(kNotMt4DirMessage));
            Edit2->clear();
            break;
    }
}

void TForm1::Button2Click() {
    const std::string directory = Bytes(Edit2->text());
    if (env_.startTerminal) {
        env_.startTerminal(directory);
    } else {
        StartTerminal(directory);
    }
}

// ---- Update ----

void TForm1::Button7Click() {
    if (shutDown_ || !http_ || !Button7->isEnabled()) {
        return;
    }
    const QString before = Text(translator_.Translate("CurrVer1"));
    const QString after = Text(translator_.Translate("CurrVer2"));
    const QString upToDate = Text(translator_.Translate("showmessage1"));
    Button7->setEnabled(false);
    // The reply comes back through the HTTP client, which the shutdown frees first, so it never
    // reaches a window that is going away.
    CheckForUpdate(
        *http_, mirrors_.CurrentBase(), Bytes(Label29->text()), translator_.CurrentLanguageIndex(),
        [this, before, after, upToDate](UpdateResult result) {
            Button7->setEnabled(true);
            switch (result.kind) {
                case UpdateResult::Kind::Failed:
                    ReportError(result.error);
                    break;
                case UpdateResult::Kind::UpToDate:
                    messages_->ShowPlainMessage(upToDate);
                    break;
                case UpdateResult::Kind::Newer:
                    if (messages_->ConfirmInformation(before + Text(result.remoteBody) + after)) {
                        OpenAddress(Text(result.installerUrl));
                    }
                    break;
            }
        },
        env_.fetchTimeouts);
}

void TForm1::ShowMirrorList() {
    showingMirrors_ = true;
    QString text = Text(mirrors_.Text());
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    Memo4->setPlainText(text);
    showingMirrors_ = false;
}

void TForm1::SetStatusText(const QString& text) {
    statusPanel_->setText(text);
}

QString TForm1::StatusText() const {
    return statusPanel_->text();
}

void TForm1::ReportError(const std::string& message) {
    messages_->ShowErrorReport(StandardErrorText(message));
}

std::string TForm1::PathOf(const char* fileName) const {
    return env_.dataDir + fileName;
}

}  // namespace orvanel
