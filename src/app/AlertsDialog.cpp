/*
 * Lets the user set up alarm delivery by mail and push, and ties that delivery to the session and
 * the main window. AttachAlerts finds or makes the one AlertCenter owned by the session, feeds it
 * the session's alarm steps, shows its notices in the status bar and puts a button on the advanced
 * page once that page is built. The button opens a new dialog, which fills its fields from the
 * center's settings and hands them back through Apply when the user presses OK. Secrets travel
 * apart from the settings and are passed on only if their field was edited.
 */
#include "app/AlertsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "alerts/AlertCenter.h"
#include "app/AppEnvironment.h"
#include "app/DesignedPage.h"
#include "session/Session.h"

namespace orvanel {
namespace {

// One minute in milliseconds, counted from the latest notice.
constexpr int kNoticeMs = 60000;

// The parent owns the field, and the name becomes its object name, by which it can be found from
// outside the dialog.
QLineEdit* Field(QWidget* parent, const char* name, const std::string& text) {
    auto* edit = new QLineEdit(QString::fromStdString(text), parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

QLabel* StatusLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Server replies and settings errors are shown as they are, never read as markup.
    label->setTextFormat(Qt::PlainText);
    // Messages can be long; wrapping lets them grow downwards instead of widening the dialog.
    label->setWordWrap(true);
    return label;
}

}  // namespace

// The center is held by reference, so it must outlive the dialog. The widgets come first, then the
// connections, then the first painting, and the secrets are requested last.
AlertsDialog::AlertsDialog(AlertCenter& center, std::function<std::string(const char*)> translate,
                           QWidget* parent)
    : QDialog(parent), center_(center), translate_(std::move(translate)) {
    setObjectName(QStringLiteral("AlertsDialog"));
    setWindowTitle(T("alerts_title", "Alerts"));
    const AlertSettings& s = center_.Settings();
    const QString kept = T("alerts_secret_kept", "(kept in the keyring)");

    auto* mail = new QGroupBox(T("alerts_mail", "E-mail"), this);
    mail->setObjectName(QStringLiteral("AlertsMail"));
    auto* mailForm = new QFormLayout(mail);
    mailEnabled_ = new QCheckBox(T("alerts_enabled", "Send alarms this way"), mail);
    mailEnabled_->setObjectName(QStringLiteral("AlertsMailEnabled"));
    mailEnabled_->setChecked(s.mailEnabled);
    mailForm->addRow(mailEnabled_);
    mailUrl_ = Field(mail, "AlertsMailUrl", s.mailUrl);
    mailUrl_->setPlaceholderText(QStringLiteral("smtps://smtp.example.com:465"));
    mailForm->addRow(T("alerts_url", "Server:"), mailUrl_);
    mailFrom_ = Field(mail, "AlertsMailFrom", s.mailFrom);
    mailForm->addRow(T("alerts_from", "From:"), mailFrom_);
    mailTo_ = Field(mail, "AlertsMailTo", s.mailTo);
    mailForm->addRow(T("alerts_to", "To:"), mailTo_);
    mailUser_ = Field(mail, "AlertsMailUser", s.mailUser);
    mailForm->addRow(T("alerts_user", "User:"), mailUser_);
    // Starts empty whether or not a password is stored; the placeholder set further down tells the
    // two cases apart.
    mailPassword_ = Field(mail, "AlertsMailPassword", std::string());
    mailPassword_->setEchoMode(QLineEdit::Password);
    mailForm->addRow(T("alerts_password", "Password:"), mailPassword_);
    auto* mailTest = new QPushButton(T("alerts_test", "Send test"), mail);
    mailTest->setObjectName(QStringLiteral("AlertsMailTest"));
    mailStatus_ = StatusLabel(mail, "AlertsMailStatus");
    auto* mailRow = new QHBoxLayout;
    mailRow->addWidget(mailTest);
    // The stretch gives the status text all the width the button leaves.
    mailRow->addWidget(mailStatus_, 1);
    mailForm->addRow(mailRow);

    auto* push = new QGroupBox(T("alerts_push", "Push"), this);
    push->setObjectName(QStringLiteral("AlertsPush"));
    auto* pushForm = new QFormLayout(push);
    pushEnabled_ = new QCheckBox(T("alerts_enabled", "Send alarms this way"), push);
    pushEnabled_->setObjectName(QStringLiteral("AlertsPushEnabled"));
    pushEnabled_->setChecked(s.pushEnabled);
    pushForm->addRow(pushEnabled_);
    pushFormat_ = new QComboBox(push);
    pushFormat_->setObjectName(QStringLiteral("AlertsPushFormat"));
    pushFormat_->addItems(
        {QStringLiteral("ntfy"), QStringLiteral("text"), QStringLiteral("telegram")});
    // A format the file names but we do not know stays visible, so saving does not change it.
    if (pushFormat_->findText(QString::fromStdString(s.pushFormat)) < 0) {
        pushFormat_->addItem(QString::fromStdString(s.pushFormat));
    }
    // In a list that cannot be typed into, setCurrentText selects an existing entry and otherwise
    // does nothing, so an unlisted format has to be added before this.
    pushFormat_->setCurrentText(QString::fromStdString(s.pushFormat));
    pushForm->addRow(T("alerts_format", "Format:"), pushFormat_);
    // The push address is handled like the password: masked, never filled in, and saved only when
    // edited.
    pushUrl_ = Field(push, "AlertsPushUrl", std::string());
    pushUrl_->setEchoMode(QLineEdit::Password);
    pushUrl_->setPlaceholderText(QStringLiteral("https://ntfy.sh/..."));
    pushForm->addRow(T("alerts_push_url", "Address:"), pushUrl_);
    pushChatId_ = Field(push, "AlertsPushChatId", s.pushChatId);
    pushForm->addRow(T("alerts_chat_id", "Chat ID:"), pushChatId_);
    auto* pushTest = new QPushButton(T("alerts_test", "Send test"), push);
    pushTest->setObjectName(QStringLiteral("AlertsPushTest"));
    pushStatus_ = StatusLabel(push, "AlertsPushStatus");
    auto* pushRow = new QHBoxLayout;
    pushRow->addWidget(pushTest);
    pushRow->addWidget(pushStatus_, 1);
    pushForm->addRow(pushRow);

    pending_ = StatusLabel(this, "AlertsPending");
    error_ = StatusLabel(this, "AlertsError");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("AlertsButtons"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mail);
    layout->addWidget(push);
    layout->addWidget(pending_);
    layout->addWidget(error_);
    layout->addWidget(buttons);

    // Secrets are never shown; an empty field with a note means "keep the one in the keyring".
    const auto paintSecrets = [this, kept] {
        // Once the user has typed, the placeholder is left alone, even if the secrets arrive
        // later.
        if (!mailPasswordEdited_) {
            mailPassword_->setPlaceholderText(center_.HasMailPassword() ? kept : QString());
        }
        if (!pushUrlEdited_) {
            // With a stored address the hint is the form the center allows to be shown, followed
            // by the note, as in "<address> (kept in the keyring)"; without one it is an example
            // address.
            pushUrl_->setPlaceholderText(center_.HasPushUrl()
                                             ? QString::fromStdString(center_.ShownPushAddress()) +
                                                   QStringLiteral(" ") + kept
                                             : QStringLiteral("https://ntfy.sh/..."));
        }
    };
    // textEdited fires for the user's own changes and not for setText, so the flag means a
    // deliberate edit. Typing something and erasing it again counts as one.
    connect(mailPassword_, &QLineEdit::textEdited, this, [this] { mailPasswordEdited_ = true; });
    connect(pushUrl_, &QLineEdit::textEdited, this, [this] { pushUrlEdited_ = true; });
    // The secrets may become known only after the dialog is open, so their hints are painted again
    // then.
    connect(&center_, &AlertCenter::ready, this, paintSecrets);
    connect(&center_, &AlertCenter::statusChanged, this, &AlertsDialog::Paint);
    connect(&center_, &AlertCenter::pendingChanged, this, &AlertsDialog::PaintPending);
    // The result goes to the label of the channel it belongs to. On success the label shows a
    // fixed text, otherwise the center's message.
    connect(&center_, &AlertCenter::testFinished, this,
            [this](AlertChannel channel, bool delivered, const QString& message) {
                QLabel* label = channel == AlertChannel::Mail ? mailStatus_ : pushStatus_;
                label->setText(delivered ? T("alerts_test_sent", "Sent.") : message);
            });
    // The dots stand until testFinished or a status change replaces them. Only the channel is
    // passed, so the test runs on the center's own settings and not on edits still waiting in the
    // fields.
    connect(mailTest, &QPushButton::clicked, this, [this] {
        mailStatus_->setText(QStringLiteral("..."));
        center_.SendTest(AlertChannel::Mail);
    });
    connect(pushTest, &QPushButton::clicked, this, [this] {
        pushStatus_->setText(QStringLiteral("..."));
        center_.SendTest(AlertChannel::Push);
    });
    // OK leads to Save rather than straight to accept, so that refused settings can keep the
    // dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &AlertsDialog::Save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The first painting uses what the center knows now. LoadSecrets comes after the connections
    // are in place, so a ready signal it leads to is not missed.
    paintSecrets();
    Paint();
    center_.LoadSecrets();
}

// An empty function is tested for because calling one would throw. The English text stands in both
// then and when the translation is empty.
QString AlertsDialog::T(const char* key, const char* english) const {
    const std::string text = translate_ ? translate_(key) : std::string();
    return text.empty() ? QString::fromUtf8(english) : QString::fromUtf8(text);
}

// Replaces both status texts, including a test result or the dots shown there.
void AlertsDialog::Paint() {
    mailStatus_->setText(center_.Status(AlertChannel::Mail));
    pushStatus_->setText(center_.Status(AlertChannel::Push));
    PaintPending(center_.Pending());
}

// A negative count is shown as 0. A translation has to keep the "%1", or the number has no place
// to go.
void AlertsDialog::PaintPending(int count) {
    pending_->setText(
        T("alerts_waiting", "Alerts waiting in the outbox: %1").arg(std::max(0, count)));
}

void AlertsDialog::Save() {
    // Starts from a copy of the current settings, so that anything the dialog has no field for is
    // passed back unchanged.
    AlertSettings s = center_.Settings();
    s.mailEnabled = mailEnabled_->isChecked();
    s.mailUrl = mailUrl_->text().trimmed().toStdString();
    s.mailFrom = mailFrom_->text().trimmed().toStdString();
    s.mailTo = mailTo_->text().trimmed().toStdString();
    s.mailUser = mailUser_->text().trimmed().toStdString();
    s.pushEnabled = pushEnabled_->isChecked();
    s.pushFormat = pushFormat_->currentText().toStdString();
    s.pushChatId = pushChatId_->text().trimmed().toStdString();
    // No value means the field was not touched; an empty string means the user cleared it. The two
    // must stay distinct, since an untouched field also looks empty.
    std::optional<std::string> password;
    std::optional<std::string> pushUrl;
    if (mailPasswordEdited_) {
        // Unlike the other entries the password is not trimmed, because blanks at its ends may
        // belong to it.
        password = mailPassword_->text().toStdString();
    }
    if (pushUrlEdited_) {
        pushUrl = pushUrl_->text().trimmed().toStdString();
    }
    // An empty string means success. On an error the dialog stays open with the message and
    // everything typed, so the user can correct it and press OK again.
    const std::string error = center_.Apply(s, password, pushUrl);
    if (!error.empty()) {
        error_->setText(QString::fromLocal8Bit(error));
        return;
    }
    accept();
}

namespace {

// Expects the page's controls to be built, since it looks for the switch among them. The center
// and the session are captured by reference and must live as long as the button can be clicked.
void AddAlertsButton(QMainWindow& window, AlertCenter& center, Session& session,
                     QWidget* advancedPage) {
    // Beside the desktop-notification switch, whose caption ends well before this place; the
    // switch gives up the empty end of its row.
    auto* button = new QPushButton(QStringLiteral("Alerts..."), advancedPage);
    button->setObjectName(QStringLiteral("AlertsButton"));
    button->setToolTip(QStringLiteral(
        "E-mail and push messages for every alarm, for when you are away from the desk"));
    button->setGeometry(312, 241, 96, 25);
    // Made inside a page on screen, it shows by itself only when the page is shown again.
    if (advancedPage->isVisible()) {
        button->show();
    }
    if (auto* notifications = advancedPage->findChild<QWidget*>(QStringLiteral("CheckBox3"))) {
        const QRect place = notifications->geometry();
        // The switch is only ever narrowed: a width of 400 becomes 296, a width of 250 stays. With
        // its left edge at 16 or less it then ends no further right than 312, where the button
        // begins.
        notifications->setGeometry(place.x(), place.y(), std::min(place.width(), 296),
                                   place.height());
    }
    QObject::connect(button, &QPushButton::clicked, &window, [&center, &session, &window] {
        // Made afresh for each click, so it opens with the center's current settings. It lives on
        // the heap because open() returns at once, while the dialog is still on screen; closing
        // deletes it.
        auto* dialog = new AlertsDialog(
            center, [&session](const char* key) { return session.Translate(key); }, &window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    });
}

}  // namespace

// May be called for several windows of one session: they share the center, while the notice label
// and the button are made for each window.
AlertCenter& AttachAlerts(QMainWindow& window, Session& session, const AppEnvironment& env,
                          DesignedPage* advancedPage) {
    // The center is recognised by the object name given to it below, so the two names must stay
    // the same.
    auto* center =
        session.findChild<AlertCenter*>(QStringLiteral("AlertCenter"), Qt::FindDirectChildrenOnly);
    const bool made = center == nullptr;
    // The alarm connection belongs to the new center alone. Made again for a second window, it
    // would queue every step twice.
    if (made) {
        AlertCenterEnvironment alertEnv;
        alertEnv.settingsPath = env.settingsPath;
        // Without a data directory of its own the program's directory is used.
        alertEnv.dataDir = env.dataDir.empty() ? env.appDir : env.dataDir;
        // The session becomes the parent and owns the center, so the center outlasts any single
        // window.
        center = new AlertCenter(alertEnv, &session);
        center->setObjectName(QStringLiteral("AlertCenter"));
        // The steps are queued with the time the session gave them, whatever window is open.
        QObject::connect(&session, &Session::alarmStep, center,
                         [center, &session](const AlarmStep& step, const QDateTime& when) {
                             const SignalList& records = session.Records();
                             const auto i = static_cast<std::size_t>(step.recordIndex);
                             // The unsigned conversion lets one comparison cover both ends: a
                             // negative index would become a huge number and be dropped like one
                             // past the last record.
                             if (i >= records.size()) {
                                 return;
                             }
                             // Looked up when the step arrives, so the message uses the language
                             // in force at that moment, with English for an empty translation.
                             const auto text = [&session](const char* key, const char* english) {
                                 std::string value = session.Translate(key);
                                 return value.empty() ? std::string(english) : value;
                             };
                             const AlertStepTexts texts{
                                 text("hist_buy", "Buy"),     text("hist_sell", "Sell"),
                                 text("hist_close", "Close"), text("hist_signal", "Signal"),
                                 text("hist_price", "Price"), text("hist_market", "Market time")};
                             center->Queue(MakeAlertStep(step, records[i], texts, when));
                         });
    }
    // A label of its own at the status bar's end while a notice stands, so the poll's status
    // beside it stays visible; between notices the status line is its one panel again.
    auto notice = std::make_shared<QPointer<QLabel>>();
    // The handler remembers its label through a shared QPointer: shared, so the handler can store
    // a new label in it, and a QPointer, so it turns null when the timer deletes the label. The
    // window as context ends the connection with the window.
    QObject::connect(
        center, &AlertCenter::notice, &window, [&window, notice](const QString& message) {
            QLabel* label = *notice;
            // True for the first notice and again after an earlier label has gone.
            if (label == nullptr) {
                label = new QLabel(window.statusBar());
                label->setObjectName(QStringLiteral("AlertsNotice"));
                label->setTextFormat(Qt::PlainText);
                window.statusBar()->addPermanentWidget(label);
                // As a child of the label the timer is deleted with it and cannot fire for a label
                // that no longer exists.
                auto* clear = new QTimer(label);
                clear->setObjectName(QStringLiteral("AlertsNoticeClear"));
                clear->setSingleShot(true);
                QObject::connect(clear, &QTimer::timeout, label, &QObject::deleteLater);
                *notice = label;
            }
            auto* clear = label->findChild<QTimer*>(QStringLiteral("AlertsNoticeClear"));
            // Notices that come together (the keyring's absence and a channel's error) stand side
            // by side until the label goes.
            label->setText(clear->isActive() && !label->text().isEmpty()
                               ? label->text() + QStringLiteral("  |  ") + message
                               : message);
            // Starting a running timer begins the minute anew for the whole text. If A comes at 0
            // seconds and B at 40, "A  |  B" stands until 100 seconds.
            clear->start(kNoticeMs);
        });

    // The advanced page makes its controls when first shown; the button joins them then, before
    // the page is relabelled, as it would have joined a page made with the window.
    if (advancedPage->Built()) {
        // The page is already built, so its signal may have passed and waiting for it could leave
        // the window without a button.
        AddAlertsButton(window, *center, session, advancedPage);
    } else {
        QObject::connect(advancedPage, &DesignedPage::formMade, &window,
                         [&window, center, &session, advancedPage] {
                             AddAlertsButton(window, *center, session, advancedPage);
                         });
    }
    // Started once, by the call that made it, and after the connections above, so that a notice
    // raised while starting reaches this window.
    if (made) {
        center->Start();
    }
    // The session keeps ownership; the caller must not delete the center or use it after the
    // session has gone.
    return *center;
}

}  // namespace orvanel
