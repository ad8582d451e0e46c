#pragma once

#include <QLabel>
#include <QObject>
#include <QStringList>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/AppEnvironment.h"
#include "app/MessageSink.h"

namespace orvanel {
class TForm1;
}

namespace orvanel::guitest {

// Keeps every message the window shows instead of showing it.
class RecordingSink : public MessageSink {
public:
    void ShowErrorReport(const QString& text) override { errors << text; }
    void ShowPlainMessage(const QString& text) override { messages << text; }
    QStringList errors;
    QStringList messages;
};

// The bytes of a file (empty when it cannot be read); the path is taken as raw bytes.
std::string ReadBytes(const std::string& path);
// The count of ledger entry `entry` in the bytes of an ord.bin (little-endian, 24 bytes each).
std::int32_t LedgerCount(const std::string& bytes, int entry);
// Replaces the file with content; false when it cannot be written whole.
bool WriteBytes(const std::string& path, const std::string& content);

// The files a start-up reads from the application directory (a path ending in '/'): the
// language file "ENU.txt", the two help files and a "server.txt" that lists the mirror alone.
bool WriteAppFiles(const std::string& appDir, const std::string& languageFile,
                   const std::string& helpText, const std::string& mirrorBaseUrl);

// One record of a signal payload as the service writes it.
std::string SignalRecord(const std::string& symbol, const std::string& signal,
                         const std::string& stamp);

// The market time of the payloads: every stamp is a minute on from the last, so no poll looks
// stale.
class SignalClock {
public:
    using Signals = std::vector<std::pair<std::string, std::string>>;

    std::string NextStamp();
    // One record per (symbol, signal), all at the next stamp.
    std::vector<std::string> Records(const Signals& symbols);
    std::string Payload(const Signals& symbols);

private:
    int minute_ = 0;
};

// True once the window's start-up poll has ended, within limitMs.
bool WaitForStartupPoll(TForm1& form, int limitMs);
// Waits for the start-up poll (a test failure when it does not end within limitMs), then lets the
// start-up messages come out.
void SettleStartup(TForm1& form, int limitMs);
// Builds the first of the window's pages that make their controls when first shown and have not
// yet; false when every such page is built.
bool BuildNextPage(const QObject& window);
// Builds every such page: for tests that walk all of the window's controls.
void BuildAllPages(const QObject& window);

// The window's control with the designer name (its objectName, which the language files address
// too), or null. A control on a page not shown yet is asked for as showing the page would: the
// window's pages are built one at a time until it is there.
template <typename W>
W* FindControl(const QObject& window, const char* name) {
    const QString objectName = QString::fromLatin1(name);
    W* control = window.findChild<W*>(objectName);
    while (control == nullptr && BuildNextPage(window)) {
        control = window.findChild<W*>(objectName);
    }
    return control;
}
// As FindControl. Every control a test names is part of the window, so a missing one ends the
// test program with the name rather than a null pointer.
template <typename W>
W* Control(const QObject& window, const char* name) {
    W* control = FindControl<W>(window, name);
    if (control == nullptr) {
        std::fprintf(stderr, "The window has no control %s of the expected type\n", name);
        std::abort();
    }
    return control;
}
template <typename W>
W* Control(const QObject* window, const char* name) {
    return Control<W>(*window, name);
}
template <typename W, typename Window>
W* Control(const std::unique_ptr<Window>& window, const char* name) {
    return Control<W>(*window, name);
}

// The eight lamps of the long signal ("Image1" ... "Image8") and of the short one ("Image9" ...
// "Image16"), first to last.
std::array<QLabel*, 8> LongLamps(const QObject& window);
std::array<QLabel*, 8> ShortLamps(const QObject& window);
template <typename Window>
requires requires(const Window& window) {
    *window;
}
std::array<QLabel*, 8> LongLamps(const Window& window) {
    return LongLamps(static_cast<const QObject&>(*window));
}
template <typename Window>
requires requires(const Window& window) {
    *window;
}
std::array<QLabel*, 8> ShortLamps(const Window& window) {
    return ShortLamps(static_cast<const QObject&>(*window));
}

// The environment of a window over the files in appDir and a loopback mirror: the settings
// beside the files, messages to sink, no sounds, and two seconds for every network step.
AppEnvironment LoopbackEnv(const std::string& appDir, MessageSink* sink);
// Creates and shows the window and settles its start-up.
std::unique_ptr<TForm1> StartWindow(AppEnvironment env, int limitMs);
// Runs one poll and waits for it; false when it did not end within limitMs.
bool PollOnce(TForm1& form, int limitMs);

// The main of a GUI test program: fixed locale conventions (C.UTF-8 unless a program names
// another), an offscreen application unless told otherwise, the HTTP stack, then every test.
int RunGuiTests(int argc, char** argv, const char* locale = "C.UTF-8");

}  // namespace orvanel::guitest
