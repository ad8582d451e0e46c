#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <thread>

#include "ClientFolder.h"
#include "GuiFixture.h"
#include "PrivateBus.h"
#include "SoapMirror.h"
#include "app/AppEntry.h"
#include "app/TForm1.h"
#include "app/TrayIcon.h"
#include "feed/PollEngine.h"
#include "platform/app/SingleInstance.h"
#include "platform/app/linux/DesktopBusNotifier.h"

namespace orvanel {
namespace {

using guitest::BusBarrier;
using guitest::Control;
using guitest::PrivateBus;
using guitest::ReadBytes;
using guitest::WriteBytes;

constexpr int kWaitMs = 20000;

constexpr const char* kLanguageFile =
    "!LanguageID=1033\r\n"
    "help=help.txt\r\n"
    "ea_help=ea.txt\r\n"
    "ptb=Open a BUY order: \r\n"
    "pri= price: \r\n"
    "tm= time: \r\n";

// Stands in for a desktop's notification server that offers clicks on its notifications.
class ClickableNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    int notified = 0;

public slots:
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }
    uint Notify(const QString&, uint, const QString&, const QString&, const QString&,
                const QStringList&, const QVariantMap&, int) {
        return static_cast<uint>(++notified);
    }
};

TForm1* RunningWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<TForm1*>(widget)) {
            return form;
        }
    }
    return nullptr;
}

// A temporary application folder: HOME, the runtime folder and the data folder of real starts.
class SecondLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Make());
        ASSERT_TRUE(WriteBytes((Path("data") + "/server.txt").toStdString(), mirror_.BaseUrl()));
    }

    // Whatever a failed check left running is stopped with the test.
    void TearDown() override {
        Stop(first_);
        Stop(second_);
    }

    QString Path(const char* name) const { return folder_.Path(name); }

    // The real executable with its files in the temporary folder.
    void Start(QProcess& process) {
        ASSERT_TRUE(folder_.Start(process, QStringLiteral(ORVANEL_EXECUTABLE), kWaitMs));
    }

    // Waits with the event loop running, so an in-process copy can answer.
    static bool WaitForExit(QProcess& process, int limitMs) {
        return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, limitMs);
    }

    static void Stop(QProcess& process) {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kWaitMs);
        }
    }

    // The first copy runs in this process, so its window can be looked at; its files lie in
    // "app". A notification area is there, so a minimised window leaves the screen as it does on
    // a desktop; offscreen, nothing draws it.
    AppEnvironment FirstCopy(DesktopNotifier& notifier) {
        const std::string app = (Path("app") + u'/').toStdString();
        EXPECT_TRUE(QDir(folder_.Root()).mkpath(QStringLiteral("app")));
        EXPECT_TRUE(guitest::WriteAppFiles(app, kLanguageFile, "Help\r\n", mirror_.BaseUrl()));
        mirror_.SetPayload(clock_.Payload({{"EURUSD", "0"}}));
        AppEnvironment env;
        env.appDir = app;
        env.dataDir = app;
        env.settingsPath = app + "orvanel.INI";
        env.notifier = &notifier;
        env.messages = &sink_;
        env.playSound = [](const std::string&) {};
        env.openUrl = [](const QUrl&) {};
        env.systemTrayAvailable = [] { return true; };
        env.fetchTimeouts = {2000, 2000, 2000};
        env.pollTimeouts = {2000, 2000, 2000};
        return env;
    }

    // Runs the program's entry with env and, once its window has made the start-up poll, the
    // script on that window; then closes it, which ends the entry. False when the window never
    // came up.
    bool RunFirstCopy(const AppEnvironment& env, const std::function<void(TForm1&)>& script) {
        bool scripted = false;
        QTimer::singleShot(0, [&] {
            TForm1* form = nullptr;
            const bool up = QTest::qWaitFor(
                [&] {
                    form = RunningWindow();
                    return form != nullptr && form->PollingStarted() &&
                           !form->Poll().PollInFlight();
                },
                kWaitMs);
            if (up) {
                scripted = true;
                script(*form);
                form->close();
            }
            QCoreApplication::quit();
        });
        EXPECT_EQ(RunOrvanel(env, Path("run")), 0);
        EXPECT_TRUE(sink_.errors.isEmpty()) << sink_.errors.join(u'|').toStdString();
        return scripted;
    }

    // Minimises the window, which then leaves the screen for the notification area.
    static void Minimise(TForm1& form) {
        form.showMinimized();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, kWaitMs));
    }

    static bool ShownAgain(const TForm1& form) { return form.isVisible() && !form.isMinimized(); }

    guitest::ClientFolder folder_;
    guitest::SoapMirror mirror_;
    guitest::SignalClock clock_;
    guitest::RecordingSink sink_;
    QProcess first_;
    QProcess second_;
};

TEST_F(SecondLaunchTest, ALaterStartBringsBackTheMinimisedWindowAndLeaves) {
    DesktopBusNotifier notifier(QDBusConnection(QStringLiteral("orvanel-test-no-bus")));
    bool shownAgain = false;
    const bool ran = RunFirstCopy(FirstCopy(notifier), [&](TForm1& form) {
        Minimise(form);
        ASSERT_FALSE(form.isVisible());

        // The real program, started beside this one.
        QProcess& second = second_;
        Start(second);
        const bool ended = WaitForExit(second, kWaitMs);
        // A copy that could not reach this one would sit in its message box until killed.
        ASSERT_TRUE(ended);
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
        // The answer goes out as the window is brought back, before the later copy can leave.
        shownAgain = ShownAgain(form);
    });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(shownAgain);
    EXPECT_FALSE(QFileInfo::exists(Path("data") + QStringLiteral("/orvanel.INI")));
}

TEST_F(SecondLaunchTest, AClickOnANotificationBringsBackTheMinimisedWindow) {
    ASSERT_TRUE(PrivateBus::Installed()) << "dbus-daemon is missing; scripts/setup installs it";
    PrivateBus bus;
    ASSERT_TRUE(bus.Up());
    ClickableNotifications server;
    QDBusConnection serverBus = bus.Connect();
    ASSERT_TRUE(serverBus.registerObject(QString::fromLatin1(DesktopBusNotifier::kPath), &server,
                                         QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serverBus.registerService(QString::fromLatin1(DesktopBusNotifier::kService)));
    QDBusConnection client = bus.Connect();
    DesktopBusNotifier notifier(client);
    BusBarrier barrier(client);

    bool shownAgain = false;
    const bool ran = RunFirstCopy(FirstCopy(notifier), [&](TForm1& form) {
        notifier.Notify({QStringLiteral("EURUSD"), QStringLiteral("s"), QStringLiteral("b")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.notified == 1; }, kWaitMs));
        // The id of the notification is known once a later answer to the client is in.
        ASSERT_TRUE(guitest::RoundTrip(client, QString::fromLatin1(DesktopBusNotifier::kService),
                                       QString::fromLatin1(DesktopBusNotifier::kPath),
                                       QString::fromLatin1(DesktopBusNotifier::kInterface),
                                       QStringLiteral("GetCapabilities")));
        Minimise(form);

        QDBusMessage click = QDBusMessage::createSignal(
            QString::fromLatin1(DesktopBusNotifier::kPath),
            QString::fromLatin1(DesktopBusNotifier::kInterface), QStringLiteral("ActionInvoked"));
        click << 1u << QStringLiteral("default");
        ASSERT_TRUE(serverBus.send(click));
        ASSERT_TRUE(barrier.Pass(serverBus));
        shownAgain = ShownAgain(form);
    });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(shownAgain);
}

TEST_F(SecondLaunchTest, WithoutANotificationServiceTheTrayShowsTheAlarm) {
    ASSERT_TRUE(PrivateBus::Installed()) << "dbus-daemon is missing; scripts/setup installs it";
    // A session bus where nothing serves notifications.
    PrivateBus bus;
    ASSERT_TRUE(bus.Up());
    DesktopBusNotifier notifier(bus.Connect());

    QString title;
    QString text;
    const bool ran = RunFirstCopy(FirstCopy(notifier), [&](TForm1& form) {
        // Lamp number 3 of 0.0625: a signal of 0.2 opens one long step, an alarm.
        Control<QComboBox>(form, "ComboBox1")->setCurrentIndex(3);
        mirror_.SetPayload(clock_.Payload({{"EURUSD", "0.2"}}));
        ASSERT_TRUE(guitest::PollOnce(form, kWaitMs));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !form.Tray().LastMessageText().isEmpty(); }, kWaitMs));
        title = form.Tray().LastMessageTitle();
        text = form.Tray().LastMessageText();
    });
    ASSERT_TRUE(ran);
    EXPECT_EQ(title, QStringLiteral("Open a BUY order: EURUSD"));
    EXPECT_TRUE(text.startsWith(title + QStringLiteral(" price: "))) << text.toStdString();
}

TEST_F(SecondLaunchTest, OnlyTheRaiseRequestIsAnswered) {
    SingleInstance running(QString::fromLatin1(kInstanceName), Path("run"));
    ASSERT_TRUE(running.TryAcquire());
    ASSERT_TRUE(running.Listen());
    QSignalSpy raised(&running, &SingleInstance::raiseRequested);
    QLocalSocket stranger;
    stranger.connectToServer(running.SocketPath());
    ASSERT_TRUE(stranger.waitForConnected(kWaitMs));
    stranger.write("quit\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stranger.state() == QLocalSocket::UnconnectedState; },
                                kWaitMs));
    EXPECT_EQ(stranger.readAll(), QByteArray());
    EXPECT_EQ(raised.size(), 0);

    // The lock held by a copy that does not listen (one that hangs, or an older one): no answer.
    QTemporaryDir other;
    SingleInstance silent(QString::fromLatin1(kInstanceName), other.path());
    ASSERT_TRUE(silent.TryAcquire());
    SingleInstance later(QString::fromLatin1(kInstanceName), other.path());
    ASSERT_FALSE(later.TryAcquire());
    EXPECT_FALSE(later.AskRunningToRaise(2000));
}

// The lock is the system's to hold: a file left behind holds nothing, and a copy that still takes
// the lock with QLockFile (an older one) and this one keep each other out.
TEST_F(SecondLaunchTest, TheLockIsHeldByAProcessNotByAFile) {
    QTemporaryDir folder;
    const QString name = QString::fromLatin1(kInstanceName);
    const QString lockPath = folder.filePath(name + QStringLiteral(".lock"));
    WriteBytes(lockPath.toStdString(), "999999\nOrvanel\nsomewhere\n");
    {
        SingleInstance first(name, folder.path());
        ASSERT_TRUE(first.TryAcquire());
        QLockFile older(lockPath);
        older.setStaleLockTime(0);
        EXPECT_FALSE(older.tryLock(0));
        SingleInstance second(name, folder.path());
        EXPECT_FALSE(second.TryAcquire());
    }
    EXPECT_FALSE(QFileInfo::exists(lockPath));

    QLockFile older(lockPath);
    older.setStaleLockTime(0);
    ASSERT_TRUE(older.tryLock(0));
    SingleInstance later(name, folder.path());
    EXPECT_FALSE(later.TryAcquire());
    older.unlock();
    EXPECT_TRUE(later.TryAcquire());

    // A lock that cannot be taken at all is no leave to run beside another copy.
    QTemporaryDir blocked;
    ASSERT_TRUE(QDir().mkpath(blocked.filePath(name + QStringLiteral(".lock"))));
    SingleInstance unlockable(name, blocked.path());
    EXPECT_FALSE(unlockable.TryAcquire());
}

// The program listens once its window is on screen; a start in the moment before asks until then.
TEST_F(SecondLaunchTest, ALaterStartWaitsForTheRunningCopyToListen) {
    QTemporaryDir folder;
    const QString name = QString::fromLatin1(kInstanceName);
    SingleInstance running(name, folder.path());
    ASSERT_TRUE(running.TryAcquire());
    QSignalSpy raised(&running, &SingleInstance::raiseRequested);
    std::atomic<int> answer{-1};
    std::thread later([&] {
        const SingleInstance asking(name, folder.path());
        answer = asking.AskRunningToRaise(kWaitMs) ? 1 : 0;
    });
    QTest::qWait(150);
    EXPECT_EQ(answer.load(), -1);
    ASSERT_TRUE(running.Listen());
    const bool answered = QTest::qWaitFor([&] { return answer.load() != -1; }, kWaitMs);
    later.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer.load(), 1);
    EXPECT_EQ(raised.size(), 1);
}

TEST_F(SecondLaunchTest, TwoRealStartsInOneFolder) {
    QProcess& first = first_;
    Start(first);
    const QString socket =
        Path("run") + u'/' + QString::fromLatin1(kInstanceName) + QStringLiteral(".socket");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(socket); }, kWaitMs));
    // The first copy's start-up poll has reached the mirror.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mirror_.SoapCalls() > 0; }, kWaitMs));

    QProcess& second = second_;
    Start(second);
    const bool secondEnded = WaitForExit(second, kWaitMs);
    EXPECT_TRUE(secondEnded);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    // The first copy stops on SIGTERM as on a close, and its files are in the data folder.
    first.terminate();
    const bool firstEnded = WaitForExit(first, kWaitMs);
    ASSERT_TRUE(firstEnded);
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    const std::string data = (Path("data") + u'/').toStdString();
    EXPECT_EQ(ReadBytes(data + "ord.bin").size(), 2400u);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(data + "orvanel.INI")));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(data + "log.txt")));
    EXPECT_EQ(ReadBytes(data + "server.txt"), mirror_.BaseUrl());
}

}  // namespace
}  // namespace orvanel

int main(int argc, char** argv) {
    return orvanel::guitest::RunGuiTests(argc, argv);
}

#include "SecondLaunchTest.moc"
