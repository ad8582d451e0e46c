/*
 * Drives the real main window against a loopback signal mirror and checks how alarm steps leave it
 * as push alerts, and how a channel that cannot deliver tells the user. A test sets the mirror's
 * payload, polls once, then waits for the HTTP requests at the local push receiver or for the
 * status text of the alert centre. Settings go into the INI file before the window starts, because
 * the tests expect the started window to act on them already. Failures are expected in the
 * window's notice label and the dialog, never as message boxes, which the recording sink would
 * catch.
 */
#include <httplib.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "GuiFixture.h"
#include "SoapMirror.h"
#include "alerts/AlertCenter.h"
#include "alerts/AlertOutbox.h"
#include "app/AlertsDialog.h"
#include "app/TForm1.h"
#include "settings/AlertSettings.h"

namespace orvanel {
namespace {

using guitest::Control;

// The alert texts are assembled from these entries: ptb, the symbol and pri give "BUY EURUSD at ",
// while hist_buy gives the "Buy" in the title "Orvanel: Buy EURUSD". The upper-case and mixed-case
// spellings keep the two sources apart in the assertions.
constexpr const char* kLanguageFile =
    "!LanguageID=1033\r\n"
    "TForm1.AlertsButton.Caption=Alerts (test)...\r\n"
    "alerts_title=Alerts under test\r\n"
    "hist_buy=Buy\r\nhist_sell=Sell\r\nhist_close=Close\r\n"
    "ptb=BUY \r\npts=SELL \r\nptc=CLOSE \r\npri= at \r\ntm= on \r\n";

// Records each POST's body.
class Receiver {
public:
    // Binds before the thread starts, so the port is known to Url() as soon as the constructor
    // returns. The pattern accepts a POST to any path.
    Receiver() {
        server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            // The handler runs on the server's threads. Body and title are added under one lock,
            // so a reader that has seen two bodies also finds two titles.
            std::lock_guard lock(mutex_);
            bodies_.push_back(request.body);
            titles_.push_back(request.get_header_value("Title"));
            response.status = status_;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits for the accept loop, since a stop() issued before it runs could go unheeded and
        // leave the destructor stuck in join().
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
    }
    ~Receiver() {
        // stop() makes listen_after_bind() return, which lets join() finish; the thread must be
        // joined before its member is destroyed.
        server_.stop();
        thread_.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/orvanel"; }
    std::vector<std::string> Bodies() const {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    std::vector<std::string> Titles() const {
        std::lock_guard lock(mutex_);
        return titles_;
    }
    void SetStatus(int status) { status_ = status; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> bodies_;
    std::vector<std::string> titles_;
    // Atomic because the test thread sets it while handler threads read it, outside the mutex.
    std::atomic<int> status_{200};
};

// The window is a local of each test body, so it is gone before the mirror, sink and receiver it
// talks to are destroyed.
class AlertsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        appDir_ = dir_.path().toStdString() + "/";
        ASSERT_TRUE(guitest::WriteAppFiles(appDir_, kLanguageFile, "Help\r\n", mirror_.BaseUrl()));
        // A signal of 0 lights no lamp, so the start-up poll raises no alarm and the next payload
        // is the first step.
        mirror_.SetPayload(clock_.Payload({{"EURUSD", "0"}}));
    }
    AppEnvironment Env() {
        AppEnvironment env = guitest::LoopbackEnv(appDir_, &sink_);
        return env;
    }

    QTemporaryDir dir_;
    std::string appDir_;
    guitest::SoapMirror mirror_;
    guitest::RecordingSink sink_;
    guitest::SignalClock clock_;
    Receiver receiver_;
};

TEST_F(AlertsWindowTest, AlarmStepsOfThePollReachThePushReceiver) {
    // Must be written before the window starts. The address is put in plain text on purpose, to
    // see it moved out during start-up.
    ASSERT_TRUE(guitest::WriteBytes(
        appDir_ + "orvanel.INI", "[Form]\r\nOpenS=3\r\n[Push]\r\nenabled=1\r\nformat=ntfy\r\nurl=" +
                                     receiver_.Url() + "\r\n"));
    auto form = guitest::StartWindow(Env(), 10000);
    auto* center = form->SessionState().findChild<AlertCenter*>(QStringLiteral("AlertCenter"));
    ASSERT_NE(center, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return center->Ready(); }, 10000));
    // The address was a secret in the settings file: now it is in the (fallback) store only.
    const std::string settings = guitest::ReadBytes(appDir_ + "orvanel.INI");
    EXPECT_EQ(settings.find("url="), std::string::npos) << settings;
    struct stat info {};
    ASSERT_EQ(::stat((appDir_ + "orvanel.INI.secrets").c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The user was told once, in the window's status bar, not in a box.
    EXPECT_TRUE(Control<QLabel>(*form, "AlertsNotice")
                    ->text()
                    .contains(QStringLiteral("readable only by you")));
    EXPECT_TRUE(sink_.messages.isEmpty()) << sink_.messages.join(u'\n').toStdString();

    // At 0.03125 per lamp, 0.2 lights six long lamps and -0.1 three short ones, so both reach
    // OpenS=3 and give one BUY and one SELL.
    mirror_.SetPayload(clock_.Payload({{"EURUSD", "0.2"}, {"GBPUSD", "-0.1"}}));
    ASSERT_TRUE(guitest::PollOnce(*form, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return receiver_.Bodies().size() == 2; }, 10000));
    const std::vector<std::string> bodies = receiver_.Bodies();
    // rfind with position 0 tests for a prefix only; the price and time that follow are left open.
    EXPECT_EQ(bodies[0].rfind("BUY EURUSD at ", 0), 0u) << bodies[0];
    EXPECT_EQ(bodies[1].rfind("SELL GBPUSD at ", 0), 0u) << bodies[1];
    EXPECT_EQ(receiver_.Titles(),
              (std::vector<std::string>{"Orvanel: Buy EURUSD", "Orvanel: Sell GBPUSD"}));
}

TEST_F(AlertsWindowTest, ARefusedPushAddressSaysTheChannelNeedsAttention) {
    // The push server refuses the address (a revoked token): the step stays in the outbox and
    // the window says which channel needs the user.
    receiver_.SetStatus(401);
    ASSERT_TRUE(guitest::WriteBytes(
        appDir_ + "orvanel.INI", "[Form]\r\nOpenS=3\r\n[Push]\r\nenabled=1\r\nformat=ntfy\r\nurl=" +
                                     receiver_.Url() + "\r\n"));
    auto form = guitest::StartWindow(Env(), 10000);
    auto* center = form->SessionState().findChild<AlertCenter*>(QStringLiteral("AlertCenter"));
    ASSERT_NE(center, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return center->Ready(); }, 10000));
    mirror_.SetPayload(clock_.Payload({{"EURUSD", "0.2"}}));
    ASSERT_TRUE(guitest::PollOnce(*form, 10000));
    const QString expected = QStringLiteral("Push alerts need attention: ");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return center->Status(AlertChannel::Push).startsWith(expected); }, 10000))
        << center->Status(AlertChannel::Push).toStdString();
    EXPECT_TRUE(center->Status(AlertChannel::Push).contains(QStringLiteral("HTTP 401")));
    EXPECT_TRUE(Control<QLabel>(*form, "AlertsNotice")->text().contains(expected))
        << Control<QLabel>(*form, "AlertsNotice")->text().toStdString();
    Control<QPushButton>(*form, "AlertsButton")->click();
    auto* dialog = form->findChild<QDialog*>(QStringLiteral("AlertsDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(Control<QLabel>(*dialog, "AlertsPushStatus")->text().startsWith(expected));
    // The one refused step is still counted, so a refusal does not discard the alert.
    EXPECT_EQ(Control<QLabel>(*dialog, "AlertsPending")->text(),
              QStringLiteral("Alerts waiting in the outbox: 1"));
    EXPECT_TRUE(sink_.messages.isEmpty()) << sink_.messages.join(u'\n').toStdString();
}

TEST_F(AlertsWindowTest, AlertsButtonOpensTheDialogAndBadInputTurnsTheChannelOff) {
    auto form = guitest::StartWindow(Env(), 10000);
    auto* button = Control<QPushButton>(*form, "AlertsButton");
    EXPECT_EQ(button->text(), QStringLiteral("Alerts (test)..."));
    // The page keeps its layout: the button overlaps no other control of the page.
    QWidget* page = button->parentWidget();
    EXPECT_EQ(page->objectName(), QStringLiteral("TabSheet2"));
    // Only direct children are compared, because geometry() is relative to the parent and siblings
    // share its coordinates.
    for (QWidget* other : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (other != button) {
            EXPECT_FALSE(other->geometry().intersects(button->geometry()))
                << other->objectName().toStdString();
        }
    }
    button->click();
    auto* dialog = form->findChild<QDialog*>(QStringLiteral("AlertsDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Alerts under test"));
    EXPECT_EQ(Control<QLineEdit>(*dialog, "AlertsMailPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Control<QLineEdit>(*dialog, "AlertsPushUrl")->echoMode(), QLineEdit::Password);

    // An empty to=: the settings are kept, the channel is off and says why.
    Control<QCheckBox>(*dialog, "AlertsMailEnabled")->setChecked(true);
    Control<QLineEdit>(*dialog, "AlertsMailUrl")->setText(QStringLiteral("smtp://127.0.0.1:2525"));
    Control<QLineEdit>(*dialog, "AlertsMailFrom")->setText(QStringLiteral("me@example.com"));
    // Save() belongs to AlertsDialog, so the QDialog found by name has to be cast first.
    auto* alerts = qobject_cast<AlertsDialog*>(dialog);
    ASSERT_NE(alerts, nullptr);
    alerts->Save();
    EXPECT_EQ(alerts->result(), QDialog::Accepted);
    const AlertSettings saved = LoadAlertSettings(appDir_ + "orvanel.INI");
    // The stored switch stays on although the channel reports "Off": the file keeps the user's
    // choice, the status tells whether it can work.
    EXPECT_TRUE(saved.mailEnabled);
    EXPECT_EQ(saved.mailUrl, "smtp://127.0.0.1:2525");
    auto* center = form->SessionState().findChild<AlertCenter*>(QStringLiteral("AlertCenter"));
    ASSERT_NE(center, nullptr);
    EXPECT_TRUE(
        center->Status(AlertChannel::Mail).startsWith(QStringLiteral("Off: No mail recipient")))
        << center->Status(AlertChannel::Mail).toStdString();
    EXPECT_TRUE(Control<QLabel>(*form, "AlertsNotice")
                    ->text()
                    .contains(QStringLiteral("No mail recipient")));
    // No box: the notice is all.
    for (const QString& shown : sink_.messages + sink_.errors) {
        EXPECT_FALSE(shown.contains(QStringLiteral("mail"), Qt::CaseInsensitive))
            << shown.toStdString();
    }
    // The rest of the client goes on.
    EXPECT_TRUE(guitest::PollOnce(*form, 10000));
}

}  // namespace
}  // namespace orvanel

int main(int argc, char** argv) {
    // No keyring answers here: the test must not reach the desktop's own.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvanel-test-bus", 1);
    ::unsetenv("DISPLAY");
    // Runs after the environment is changed, since D-Bus clients look up the bus address when they
    // connect and setenv must not race with other threads.
    return orvanel::guitest::RunGuiTests(argc, argv);
}
