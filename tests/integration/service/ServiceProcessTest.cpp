// The executable as an operator runs it: exit codes, the start-up line and a clean stop.

#include <gtest/gtest.h>
#include <httplib.h>

#include <QProcess>
#include <QRegularExpression>

#include "Version.h"
#include "service/SignalServer.h"

namespace orvanel::service {
namespace {

// exitCode keeps -1 unless the program ended by itself, so a run that could not start, overran or
// crashed matches none of the statuses 0, 1 and 2 that the tests expect.
struct Finished {
    int exitCode = -1;
    std::string out;
    std::string err;
};

Finished RunToEnd(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(ORVANEL_SERVICE_BINARY), args);
    Finished finished;
    // A false result also covers a program that never started. Killing and then waiting reaps a
    // hung child before QProcess is destroyed; its output is dropped.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return finished;
    }
    // QProcess gives exitCode() a meaning only after a normal exit, so a crash is turned into -1.
    finished.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    finished.out = process.readAllStandardOutput().toStdString();
    finished.err = process.readAllStandardError().toStdString();
    return finished;
}

TEST(ServiceProcess, RefusesBadOptionsWithStatusTwo) {
    const struct {
        QStringList args;
        std::string messagePart;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--symbols", "EUR/USD"}, "'EUR/USD' is not a symbol"},
        {{"--tick-ms", "abc"}, "--tick-ms"},
        {{"--replay", "/nonexistent/quotes.csv"}, "cannot open replay file"},
    };
    for (const auto& c : cases) {
        const Finished finished = RunToEnd(c.args);
        EXPECT_EQ(finished.exitCode, 2) << c.messagePart;
        EXPECT_NE(finished.err.find(c.messagePart), std::string::npos) << finished.err;
    }
    const Finished help = RunToEnd({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--replay FILE.csv"), std::string::npos);
}

TEST(ServiceProcess, ServesUntilTerminatedThenExitsZero) {
    QProcess process;
    // Port 0 lets the system pick a free port, which is why the number has to be read back from
    // the start-up line.
    process.start(QStringLiteral(ORVANEL_SERVICE_BINARY),
                  {"--listen", "127.0.0.1:0", "--tick-ms", "50", "--seed", "3"});
    ASSERT_TRUE(process.waitForStarted(5000));
    // waitForReadyRead watches the current read channel, standard output by default; without this
    // the loop below would wait on the wrong stream.
    process.setReadChannel(QProcess::StandardError);
    // The start-up line names the address actually bound.
    const QRegularExpression serving(QStringLiteral("on http://127\\.0\\.0\\.1:(\\d+)"));
    QString err;
    QRegularExpressionMatch match;
    // The line may arrive in pieces, so the text is gathered and matched again after each read;
    // five seconds without new output, or the program's end, stops the loop.
    while (!(match = serving.match(err)).hasMatch() && process.waitForReadyRead(5000)) {
        err += QString::fromLocal8Bit(process.readAllStandardError());
    }
    ASSERT_TRUE(match.hasMatch()) << err.toStdString();
    const int port = match.captured(1).toInt();

    httplib::Client client("127.0.0.1", port);
    const auto version = client.Get("/ver.txt");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->body, kVersionText);

    // A second mirror cannot silently share the port.
    const Finished second = RunToEnd({"--listen", "127.0.0.1:" + QString::number(port)});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << second.err;

    process.terminate();  // SIGTERM
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

}  // namespace
}  // namespace orvanel::service
