#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "GuiFixture.h"
#include "SoapMirror.h"
#include "app/AppEntry.h"
#include "app/SingleInstance.h"

namespace orvanel {
namespace {

using guitest::ReadBytes;
using guitest::WriteBytes;

constexpr int kWaitMs = 20000;

// A temporary application folder: HOME, the runtime folder and the data folder of real starts.
class SecondLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        for (const char* folder : {"home", "run", "data"}) {
            ASSERT_TRUE(QDir(root_.path()).mkpath(QString::fromLatin1(folder)));
        }
        // The runtime folder must be the user's alone, or Qt will not use it.
        QFile::setPermissions(Path("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(WriteBytes((Path("data") + "/server.txt").toStdString(), mirror_.BaseUrl()));
    }

    // Whatever a failed check left running is stopped with the test.
    void TearDown() override {
        Stop(first_);
        Stop(second_);
    }

    QString Path(const char* name) const { return root_.filePath(QString::fromLatin1(name)); }

    // The real executable with its files in the temporary folder.
    void Start(QProcess& process) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), Path("home"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path("run"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // No desktop buses: the program must run without them.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + Path("run") + QStringLiteral("/none"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(ORVANEL_EXECUTABLE),
                      {QStringLiteral("--data-dir"), Path("data")});
        ASSERT_TRUE(process.waitForStarted(kWaitMs));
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

    QTemporaryDir root_;
    guitest::SoapMirror mirror_;
    QProcess first_;
    QProcess second_;
};

TEST_F(SecondLaunchTest, ALaterStartRaisesTheRunningCopyAndLeaves) {
    SingleInstance running(QString::fromLatin1(kInstanceName), Path("run"));
    ASSERT_TRUE(running.TryAcquire());
    ASSERT_TRUE(running.Listen());
    QSignalSpy raised(&running, &SingleInstance::raiseRequested);

    QProcess& second = second_;
    Start(second);
    const bool ended = WaitForExit(second, kWaitMs);
    // A copy that could not reach this one would sit in its message box until killed.
    ASSERT_TRUE(ended);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(raised.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(Path("data") + QStringLiteral("/orvanel.INI")));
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
