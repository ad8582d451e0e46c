/*
 * Sets up a real window over files in a test's own directory and drives it one poll at a time.
 * WriteAppFiles lays down what start-up reads, LoopbackEnv points the environment at it, and
 * StartWindow returns once the first poll has ended. From then on a test gives its mirror a
 * payload from SignalClock and calls PollOnce. RunGuiTests has to come first, since widgets need
 * the QApplication it creates.
 */
#include "GuiFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/LazyPage.h"
#include "app/TForm1.h"
#include "feed/HttpClient.h"
#include "feed/PollEngine.h"

namespace orvanel::guitest {

// Builds the count from the highest byte down, then reinterprets it as signed: four FF bytes give
// -1. Entry 1 starts at byte 24. The index is not checked, so callers make sure that bytes reaches
// past the entry.
std::int32_t LedgerCount(const std::string& bytes, int entry) {
    std::uint32_t count = 0;
    for (int b = 3; b >= 0; --b) {
        count = (count << 8) |
                static_cast<unsigned char>(bytes[static_cast<std::size_t>(entry * 24 + b)]);
    }
    return static_cast<std::int32_t>(count);
}

std::string ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool WriteBytes(const std::string& path, const std::string& content) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content.data(), static_cast<qint64>(content.size())) ==
               static_cast<qint64>(content.size());
}

bool WriteAppFiles(const std::string& appDir, const std::string& languageFile,
                   const std::string& helpText, const std::string& mirrorBaseUrl) {
    return WriteBytes(appDir + "ENU.txt", languageFile) &&
           WriteBytes(appDir + "help.txt", helpText) &&
           WriteBytes(appDir + "ea.txt", "Expert help\r\n") &&
           WriteBytes(appDir + "server.txt", mirrorBaseUrl + "\r\n");
}

std::string SignalRecord(const std::string& symbol, const std::string& signal,
                         const std::string& stamp) {
    return "(Symbol=" + symbol + ",Signal=" + signal + ",Price=1.2345,Time=" + stamp + ",Digits=5)";
}

std::string SignalClock::NextStamp() {
    // The minute is raised before use, so the first stamp is 10:01:00 and the sixtieth 11:00:00.
    // UTC keeps the steps free of daylight-saving jumps.
    return QDateTime(QDate(2026, 12, 15), QTime(10, 0), Qt::UTC)
        .addSecs(60 * ++minute_)
        .toString(QStringLiteral("yyyy.MM.dd HH:mm:ss"))
        .toStdString();
}

std::vector<std::string> SignalClock::Records(const Signals& symbols) {
    const std::string stamp = NextStamp();
    std::vector<std::string> records;
    for (const auto& [symbol, signal] : symbols) {
        records.push_back(SignalRecord(symbol, signal, stamp));
    }
    return records;
}

std::string SignalClock::Payload(const Signals& symbols) {
    std::string payload;
    // Records takes one stamp per call, so building a payload moves the clock on even if it is
    // never served. Records follow each other with no separator.
    for (const std::string& record : Records(symbols)) {
        payload += record;
    }
    return payload;
}

bool WaitForStartupPoll(TForm1& form, int limitMs) {
    // Both conditions are needed: before polling starts no poll is in flight either, and the
    // second alone would pass too early.
    return QTest::qWaitFor([&] { return form.PollingStarted() && !form.Poll().PollInFlight(); },
                           limitMs);
}

void SettleStartup(TForm1& form, int limitMs) {
    EXPECT_TRUE(WaitForStartupPoll(form, limitMs));
    // Let the start-up errors come out.
    QTest::qWait(10);
}

AppEnvironment LoopbackEnv(const std::string& appDir, MessageSink* sink) {
    AppEnvironment env;
    env.appDir = appDir;
    env.dataDir = appDir;
    env.settingsPath = appDir + "orvanel.INI";
    env.messages = sink;
    env.playSound = [](const std::string&) {};
    env.fetchTimeouts = {2000, 2000, 2000};
    env.pollTimeouts = {2000, 2000, 2000};
    return env;
}

std::unique_ptr<TForm1> StartWindow(AppEnvironment env, int limitMs) {
    auto form = std::make_unique<TForm1>(std::move(env));
    form->show();
    SettleStartup(*form, limitMs);
    return form;
}

bool PollOnce(TForm1& form, int limitMs) {
    // The spy must exist before the poll is triggered. A poll that finishes inside Timer1Timer is
    // already counted, and waiting then would look for a second signal.
    QSignalSpy finished(&form.Poll(), &PollEngine::pollFinished);
    form.Timer1Timer();
    return finished.count() > 0 || finished.wait(limitMs);
}

bool BuildNextPage(const QObject& window) {
    // The pages are looked up afresh on each call, so one created while another was being built is
    // still found.
    for (LazyPage* page : window.findChildren<LazyPage*>()) {
        if (!page->Built()) {
            page->EnsureBuilt();
            return true;
        }
    }
    return false;
}

void BuildAllPages(const QObject& window) {
    while (BuildNextPage(window)) {
    }
}

int RunGuiTests(int argc, char** argv, const char* locale) {
    // Numbers and dates in the window follow the user's conventions; the tests fix them.
    ::setenv("LC_ALL", locale, 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    InitHttpGlobal();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

std::array<QLabel*, 8> Lamps(const QObject& window, int first) {
    std::array<QLabel*, 8> lamps{};
    for (int k = 0; k < 8; ++k) {
        // Control ends the program on a missing lamp, so no element is null. With first = 9 the
        // names run from Image9 to Image16.
        lamps[k] = Control<QLabel>(window, ("Image" + std::to_string(first + k)).c_str());
    }
    return lamps;
}

}  // namespace

std::array<QLabel*, 8> LongLamps(const QObject& window) {
    return Lamps(window, 1);
}

std::array<QLabel*, 8> ShortLamps(const QObject& window) {
    return Lamps(window, 9);
}

}  // namespace orvanel::guitest
