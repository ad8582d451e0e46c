#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppEnvironment.h"
#include "app/ImageList.h"
#include "feed/MirrorList.h"
#include "i18n/Translator.h"
#include "signal/PositionTable.h"
#include "terminal/TerminalBridge.h"

class QAction;
class QLabel;

namespace Ui {
class AboutPage;
class DiagnosticsPage;
class SettingsPage;
class SignalPage;
class TForm1;
}  // namespace Ui

namespace orvanel {

class DesignedPage;
class HintFilter;
class HistoryPage;
class MessageSink;
class PollEngine;
class Session;
class SoundPlayer;
class TerminalDiscovery;
class TrayIcon;
class WindowAccessibility;
struct AlarmStep;
struct LampState;

// The main window: a view of a Session. It paints what the session holds and hands the user's
// choices back to it; its handlers are the entry points of everything the user does. Child
// widgets carry their designer names because the language files address them by name.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // A window over a session of its own, made from env.
    explicit TForm1(AppEnvironment env, QWidget* parent = nullptr);
    // A window over a session that outlives it. A session that has not started yet is started
    // (FormCreate); a running one is shown as it stands.
    TForm1(Session& session, AppEnvironment env, QWidget* parent = nullptr);
    // Runs neither the start-up nor the shutdown: the session goes on.
    ~TForm1() override;

    // The shutdown sequence (the session's); runs once however often it is asked for.
    void FormDestroy();
    bool ShutDown() const;
    // A stop request from the system (a signal, the desktop session's end): the shutdown
    // sequence without anything that waits for the user, then the window closes.
    void StopOnRequest();

    // Handlers, named after their control and event.
    void Timer1Timer();
    void ListBox1Click();
    void TrackBar1Change();
    void CheckBox1Click();
    void Button6Click();
    void Edit3Change(const QString& text);
    // "Select": choose the terminal directory and install the expert advisor into it.
    void Button1Click();
    // "&Call MT4": start the terminal of the selected row.
    void Button2Click();
    // The terminal list: "Add" a terminal, "Remove" the selected one, and its broker names
    // edited (kept when one of the three fields is left).
    void TerminalAddClick();
    void TerminalRemoveClick();
    void TerminalRulesEdited();
    // "Update": ask the current mirror for the newest version and offer its installer. The
    // answer arrives later; the button is disabled until it has.
    void Button7Click();
    void Label18Click();
    void Label23Click();
    void Label25Click();
    void Label26Click();
    void N1Click();
    void N2Click();

    // Restores the window from the minimised state and brings it to the front.
    void Restore();

    // Image list index shown by the tray icon (0 none, 1 long, 2 short).
    int TrayIndex() const;
    QString TrayHint() const;
    TrayIcon& Tray() { return *tray_; }
    bool HintsShown() const;
    QString StatusText() const;

    Session& SessionState() { return *session_; }
    PollEngine& Poll();
    const MirrorList& Mirrors() const;
    const PositionTable& Positions() const;
    const Translator& Language() const;
    const ImageList& Images() const { return images_; }
    // True once the first poll of the start-up has been started and the timer runs.
    bool PollingStarted() const;

    // The image property lamp and arrow labels carry: the image list index shown, -1 for none.
    static constexpr const char* kImageIndexProperty = "imageIndex";

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    TForm1(Session* session, AppEnvironment env, QWidget* parent);
    // The form, and what it cannot say: the window's frame, fonts of controls' own, pictures, the
    // tray.
    void SetUpForm();
    void ConnectHandlers();
    void ConnectSession();
    void FormCreate();
    void ReportPendingErrors();
    void ApplyLanguage();
    void ApplyDefaultFont();
    void ConnectTerminalHandlers(Ui::SettingsPage& page);

    // The pages behind the first are made when first shown: their controls are connected and
    // painted with the session's values then. Null until they are.
    Ui::SettingsPage* SettingsForm() const;
    Ui::AboutPage* AboutForm() const;
    Ui::DiagnosticsPage* DiagnosticsForm() const;
    std::array<DesignedPage*, 3> DesignedPages() const;
    void SettingsPageBuilt();
    void AboutPageBuilt();
    void DiagnosticsPageBuilt();

    // Painting the session's state; a painted control's signals are blocked meanwhile.
    void PaintAll();
    void PaintSettings();
    void PaintSettingsPage();
    void PaintCloseLamps();
    void PaintMirrors();
    void PaintServerIndex();
    void PaintUpdateButton();
    void PaintSymbols();
    void PaintView();
    // The history page follows the selected symbol and the alarm threshold.
    void PaintHistory();
    void ConnectHistory();
    void NotifyAlarm(const AlarmStep& step);
    void PaintLamps(const LampState& state);
    void PaintPositions();
    void PaintTerminals();
    void AppendAlarmLines(const QStringList& lines);
    void ShowNewestAlarmLines();

    void PlayAlarmSound(const std::string& path);
    void SetLampImage(QLabel* label, int index);
    void OpenAddress(const QString& text);
    // A terminal directory from the list of found terminals or the folder dialog; none when the
    // user cancelled.
    std::optional<QString> PickTerminal(const QString& start);
    void ShowInstallResult(const InstallResult& result);
    void ReportError(const std::string& message);
    void ReportErrors(const QStringList& messages);
    void NotifyErrors(const QStringList& messages);
    std::string PathOf(const char* fileName) const;

    // The form (TForm1.ui) and its "&Signal" page (SignalPage.ui): every control with its
    // designer name, the objectName the language files and tests find it by. The page has a form
    // of its own so its controls are made inside the window's tab: made apart and moved in
    // afterwards, each would take the window's font a second time.
    std::unique_ptr<Ui::TForm1> ui_;
    std::unique_ptr<Ui::SignalPage> signalPage_;
    // Image1 … Image8 (L1 … L8) and Image9 … Image16 (S1 … S8) of the form.
    std::array<QLabel*, 8> longLamps{};
    std::array<QLabel*, 8> shortLamps{};
    QAction* N1 = nullptr;
    QAction* N2 = nullptr;

    AppEnvironment env_;
    std::unique_ptr<Session> ownSession_;
    Session* session_ = nullptr;
    std::unique_ptr<MessageSink> ownSink_;
    MessageSink* messages_ = nullptr;
    ImageList images_;
    std::unique_ptr<SoundPlayer> sounds_;
    std::unique_ptr<HintFilter> hintFilter_;
    // The session started before the window, as the program starts: the memo shows the alarm
    // log's newest lines on the first paint and the rest right after it.
    bool alarmLogNewestFirst_ = false;
    TrayIcon* tray_ = nullptr;
    TerminalDiscovery* discovery_ = nullptr;
    QLabel* statusPanel_ = nullptr;
    WindowAccessibility* accessibility_ = nullptr;
    bool errorsScheduled_ = false;
    // The symbol list's row changed since the last mouse press, so the click that ends that press
    // has been refreshed for already.
    bool rowChangedSincePress_ = false;
    bool historyConnected_ = false;
    // An update check asked for by "Update" has not answered yet.
    bool updateCheckRunning_ = false;
};

}  // namespace orvanel
