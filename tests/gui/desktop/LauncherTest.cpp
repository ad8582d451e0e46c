#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include "GuiFixture.h"
#include "SoapMirror.h"

namespace orvanel {
namespace {

using guitest::WriteBytes;

constexpr int kWaitMs = 30000;

bool CopyExecutable(const QString& from, const QString& to) {
    return QDir().mkpath(QFileInfo(to).path()) && QFile::copy(from, to) &&
           QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A copy of the program in a folder of its own: the launcher under the name the user gave it in
// "app", the client where the launcher looks for it (libexec/orvanel beside "app").
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(QDir(root_.path()).mkpath(QStringLiteral("run")));
        ASSERT_TRUE(QFile::setPermissions(Path("run"),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    QString Path(const QString& name) const { return root_.filePath(name); }

    void Start(QProcess& process, const QString& executable) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), Path(QStringLiteral("run")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path(QStringLiteral("run")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + Path(QStringLiteral("run/none")));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        process.start(executable, {});
        ASSERT_TRUE(process.waitForStarted(kWaitMs));
    }

    QTemporaryDir root_;
};

// Everything named after the executable follows the file the user started, not the client it
// becomes: a portable copy renamed "trader" keeps trader.INI and its other files beside itself,
// and nothing lands beside the client.
TEST_F(LauncherTest, ARenamedPortableCopyKeepsItsFilesBesideTheStartedFile) {
    const QString app = Path(QStringLiteral("app"));
    const QString launcher = app + QStringLiteral("/trader");
    ASSERT_TRUE(CopyExecutable(QStringLiteral(ORVANEL_EXECUTABLE), launcher));
    const QString clientDir = Path(QStringLiteral("libexec/orvanel"));
    ASSERT_TRUE(CopyExecutable(QStringLiteral(ORVANEL_TEST_CLIENT),
                               clientDir + QStringLiteral("/orvanel")));
    const QDir shipped(QStringLiteral(ORVANEL_TEST_DATA_DIR));
    for (const QString& name : shipped.entryList(QDir::Files)) {
        ASSERT_TRUE(QFile::copy(shipped.filePath(name), app + u'/' + name)) << name.toStdString();
    }
    ASSERT_TRUE(WriteBytes((app + QStringLiteral("/portable")).toStdString(), ""));
    guitest::SoapMirror mirror;
    ASSERT_TRUE(WriteBytes((app + QStringLiteral("/server.txt")).toStdString(), mirror.BaseUrl()));

    QProcess client;
    Start(client, launcher);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mirror.SoapCalls() > 0; }, kWaitMs));
    ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
    ASSERT_TRUE(client.waitForFinished(kWaitMs));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);

    EXPECT_TRUE(QFileInfo::exists(app + QStringLiteral("/trader.INI")));
    EXPECT_TRUE(QFileInfo::exists(app + QStringLiteral("/ord.bin")));
    EXPECT_FALSE(QFileInfo::exists(app + QStringLiteral("/orvanel.INI")));
    EXPECT_EQ(QDir(clientDir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("orvanel")});
}

// A launcher copied without its client says what it missed and ends with a failure status.
TEST_F(LauncherTest, ALauncherWithoutItsClientSaysSo) {
    const QString launcher = Path(QStringLiteral("app/orvanel"));
    ASSERT_TRUE(CopyExecutable(QStringLiteral(ORVANEL_EXECUTABLE), launcher));
    QProcess alone;
    alone.setProcessChannelMode(QProcess::SeparateChannels);
    alone.start(launcher, {});
    ASSERT_TRUE(alone.waitForFinished(kWaitMs));
    EXPECT_EQ(alone.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(alone.exitCode(), 1);
    const QString error = QString::fromLocal8Bit(alone.readAllStandardError());
    EXPECT_TRUE(error.contains(QStringLiteral("cannot start"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("libexec/orvanel/orvanel"))) << error.toStdString();
}

}  // namespace
}  // namespace orvanel
