#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QWidget;

namespace orvanel {

class AlertCenter;
class DesignedPage;
class Session;
struct AppEnvironment;

// "Alerts...": the e-mail and push settings, their secrets (shown as dots, kept in the keyring),
// "Send test" for each channel with its outcome beside it, and the alerts waiting in the outbox.
class AlertsDialog : public QDialog {
    Q_OBJECT
public:
    // translate gives a language file's text for a key (empty when it has none).
    AlertsDialog(AlertCenter& center, std::function<std::string(const char*)> translate,
                 QWidget* parent = nullptr);

    // The dialog's "OK": saves and applies; a settings file that cannot be written keeps the
    // dialog open with the reason.
    void Save();

private:
    QString T(const char* key, const char* english) const;
    void Paint();
    void PaintPending(int count);

    AlertCenter& center_;
    std::function<std::string(const char*)> translate_;
    QCheckBox* mailEnabled_;
    QLineEdit* mailUrl_;
    QLineEdit* mailFrom_;
    QLineEdit* mailTo_;
    QLineEdit* mailUser_;
    QLineEdit* mailPassword_;
    QLabel* mailStatus_;
    QCheckBox* pushEnabled_;
    QComboBox* pushFormat_;
    QLineEdit* pushUrl_;
    QLineEdit* pushChatId_;
    QLabel* pushStatus_;
    QLabel* pending_;
    QLabel* error_;
    bool mailPasswordEdited_ = false;
    bool pushUrlEdited_ = false;
};

// Puts "Alerts..." on the advanced page of window (beside the desktop notification switch), as
// that page makes its controls, and connects the session's alarm steps to the alerts, made once
// per session and kept with it. Notices of the alerts appear in the window's status bar, never in
// a box.
AlertCenter& AttachAlerts(QMainWindow& window, Session& session, const AppEnvironment& env,
                          DesignedPage* advancedPage);

}  // namespace orvanel
