#include "base/ControlEscape.h"
#include "feed/ErrorLogLine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>

#include "base/Error.h"

namespace orvanel {
namespace {

TEST(CapLogPart, KeepsShortPartsWholeAndCutsLongOnes) {
    const std::string k4(4096, 'a');
    const struct {
        const char* name;
        std::string part;
        std::string expected;
    } cases[] = {
        {"empty", "", ""},
        {"short", "Socket Error # 111 Connection refused", "Socket Error # 111 Connection refused"},
        {"exactly the limit", k4, k4},
        {"one byte over", k4 + "b", k4 + "... (4097 bytes)"},
        {"megabytes", std::string(7 * 1024 * 1024, 'x'),
         std::string(4096, 'x') + "... (7340032 bytes)"},
        // The cut falls inside a two-byte character ("é" = C3 A9 at bytes 4095 and 4096): the
        // whole character goes.
        {"two-byte character at the cut", std::string(4095, 'a') + "\xC3\xA9" + "zz",
         std::string(4095, 'a') + "... (4099 bytes)"},
        // A four-byte character starting at byte 4093.
        {"four-byte character at the cut", std::string(4093, 'a') + "\xF0\x9F\x98\x80" + "z",
         std::string(4093, 'a') + "... (4098 bytes)"},
        // A character that ends right at the limit stays.
        {"character ending at the limit", std::string(4094, 'a') + "\xC3\xA9" + "z",
         std::string(4094, 'a') + "\xC3\xA9" + "... (4097 bytes)"},
        // Bytes that are no character at all (junk from a mirror) are cut at the limit.
        {"continuation bytes only", std::string(5000, '\x80'),
         std::string(4096, '\x80') + "... (5000 bytes)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CapLogPart(c.part), c.expected) << c.name;
    }
}

TEST(ErrorLogLine, CapsMessageAndPayloadButNotTheTime) {
    EXPECT_EQ(ErrorLogLine("Socket Error # 110 Connection timed out", "", "7.6.2011 10:30:00"),
              "Socket Error # 110 Connection timed out, , 7.6.2011 10:30:00");

    // A conversion error quotes the payload: each part is cut on its own.
    const std::string payload = "(Symbol=EURUSD,Time=" + std::string(10000, '9') + ",X=1)";
    const std::string message = "'" + std::string(10000, '9') + "' is not a valid date and time";
    const std::string line = ErrorLogLine(message, payload, "7.6.2011 10:30:00");
    EXPECT_EQ(line, message.substr(0, 4096) + "... (10031 bytes), " + payload.substr(0, 4096) +
                        "... (10025 bytes), 7.6.2011 10:30:00");
}

TEST(ErrorLogLine, WritesTheNetworksControlCharactersEscaped) {
    // The payload is the mirror's own: every control character but tab is escaped. The message
    // keeps its own line breaks; anything else below 0x20 in it is escaped too.
    EXPECT_EQ(ErrorLogLine("reason\r\nLine: 1\r\nx\x1b[2J", "a\nb\rc\td\x1b]0;t\x07\x7f", "now"),
              "reason\r\nLine: 1\r\nx\\x1B[2J, a\\x0Ab\\x0Dc\td\\x1B]0;t\\x07\\x7F, now");
    EXPECT_EQ(EscapeControls(std::string("\0\x01\x1f \t~\x7f\x80\xff", 9)),
              "\\x00\\x01\\x1F \t~\\x7F\x80\xff");
}

TEST(ErrorLog, AppendsLinesAndCreatesTheFile) {
    QTemporaryDir directory;
    const std::string path = directory.path().toStdString() + "/error_log.txt";
    AppendErrorLog(path, "first", "", "4.3.2024");
    AppendErrorLog(path, "second", "(Symbol=EURUSD)", "5.3.2024 10:00:00");
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(),
              "first, , 4.3.2024\nsecond, (Symbol=EURUSD), 5.3.2024 10:00:00\n");

    EXPECT_THROW(AppendErrorLog(directory.path().toStdString() + "/missing/error_log.txt", "x", "",
                                "4.3.2024"),
                 Error);
}

std::string ReadAll(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

void Fill(const std::string& path, std::size_t bytes) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(QByteArray(static_cast<qsizetype>(bytes), 'x')),
              static_cast<qint64>(bytes));
}

TEST(ErrorLog, RotatesBeforeALineWouldTakeItPastTheLimit) {
    QTemporaryDir directory;
    const std::string path = directory.path().toStdString() + "/error_log.txt";
    const std::string rotated = directory.path().toStdString() + "/error_log.1.txt";
    EXPECT_EQ(RotatedErrorLogPath(path), rotated);
    const std::string line = "Socket Error # 111, , 4.3.2024 10:00:00\n";
    const auto append = [&] {
        return AppendErrorLog(path, "Socket Error # 111", "", "4.3.2024 10:00:00");
    };

    // A line that ends exactly at the limit stays in the log.
    Fill(path, kErrorLogLimit - line.size());
    EXPECT_EQ(append(), "");
    EXPECT_EQ(QFile(QString::fromStdString(path)).size(), static_cast<qint64>(kErrorLogLimit));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(rotated)));

    // The next would cross it: the full log becomes error_log.1.txt, the line starts a new one.
    EXPECT_EQ(append(), "");
    EXPECT_EQ(ReadAll(path), line);
    EXPECT_EQ(QFile(QString::fromStdString(rotated)).size(), static_cast<qint64>(kErrorLogLimit));

    // The next rotation replaces the older one.
    Fill(path, kErrorLogLimit - 1);
    EXPECT_EQ(append(), "");
    EXPECT_EQ(ReadAll(path), line);
    EXPECT_EQ(QFile(QString::fromStdString(rotated)).size(),
              static_cast<qint64>(kErrorLogLimit - 1));
}

TEST(ErrorLog, AppendsEvenWhenTheRotatedLogCannotBeWritten) {
    QTemporaryDir directory;
    const std::string path = directory.path().toStdString() + "/error_log.txt";
    const std::string rotated = directory.path().toStdString() + "/error_log.1.txt";
    // A folder that is not empty cannot be replaced by a file, whoever runs the test.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(rotated + "/kept")));
    Fill(path, kErrorLogLimit);
    const std::string error = AppendErrorLog(path, "late", "", "4.3.2024");
    EXPECT_NE(error.find("Cannot write file " + rotated), std::string::npos) << error;
    const std::string log = ReadAll(path);
    EXPECT_EQ(log.size(), kErrorLogLimit + std::string("late, , 4.3.2024\n").size());
    EXPECT_EQ(log.substr(kErrorLogLimit), "late, , 4.3.2024\n");
    EXPECT_TRUE(QDir(QString::fromStdString(rotated + "/kept")).exists());
}

}  // namespace
}  // namespace orvanel
