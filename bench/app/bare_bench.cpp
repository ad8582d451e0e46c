// The yardstick of the start-up figure: a bare Qt Widgets program of the client's size (a
// window with a tab control of four pages, as many labels as the client's window, a status
// line) with the same heavy libraries linked (Qt Multimedia for QSoundEffect, libcurl), and
// nothing else: no files, no network, no D-Bus. The clock runs from the kernel's start of the
// process until the paint pass that shows a label set after the window is shown is done (flushed
// to the window), as bench_app_startup's runs until the pass that shows the first signals is.
//
// With --mirror the window also makes the two loopback requests the client's first signals wait
// for, one after the other as the client must (the mirror list, then the SOAP call), on a
// thread started at once so they overlap the window's construction; the label is set once both
// have been answered and the window is up. That is the floor for everything the client could
// overlap: its own widgets and work are all it adds.
//
//   bench_app_bare [--labels N] [--mirror http://127.0.0.1:PORT]
//
// Prints one line of key=value pairs like bench_app_startup: startup_ms, main_ms, shown_ms,
// cpu_ms and main_cpu_ms.
#include <curl/curl.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QSoundEffect>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "BenchBasics.h"
#include "LabelPaintProbe.h"
#include "feed/SoapClient.h"

namespace orvanel::bench {
namespace {

// The number of QLabel widgets the client's window had when this yardstick was set, when it made
// all its pages at start. It now makes the pages behind the first when they are first shown, so
// at its first signals it has fewer (bench_app_startup prints those as labels=); the yardstick
// keeps the whole window.
constexpr int kClientLabels = 49;

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// One transfer with a fresh handle, as the client makes each; true on a 200 answer.
bool Transfer(const std::string& url, const std::string* soapBody) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return false;
    }
    curl_slist* headers = nullptr;
    const std::string action =
        std::string("SOAPAction: \"") + orvanel::kSignalService.soapAction + "\"";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    if (soapBody != nullptr) {
        headers = curl_slist_append(headers, action.c_str());
        headers = curl_slist_append(headers, "Content-Type: text/xml");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, soapBody->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(soapBody->size()));
    }
    long status = 0;
    const bool done = curl_easy_perform(curl) == CURLE_OK &&
                      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                      status == 200;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return done;
}

int Run(int argc, char** argv) {
    const double start = ProcessStartSeconds();
    const double mainMs = (BootSeconds() - start) * 1000.0;
    const double mainCpuMs = CpuSeconds() * 1000.0;
    const Arguments args(argc, argv);
    const int labels = args.GetInt("--labels", kClientLabels);
    const std::string mirror = args.Get("--mirror");

    QApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Set once the window is made; the answers are handed to the GUI thread as the client's
    // are, so it runs in the event loop, after the window was shown.
    std::function<void()> showSignals;
    std::atomic<bool> failed{false};
    std::thread requests;
    if (!mirror.empty()) {
        requests = std::thread([&] {
            // Format 2, as the English interface asks.
            const std::string body = orvanel::BuildSignalRequest(2, orvanel::DefaultClientString());
            const bool ok = Transfer(mirror + "/webservice/server.txt", nullptr) &&
                            Transfer(mirror + "/webservice/server.php", &body);
            failed = !ok;
            QMetaObject::invokeMethod(
                qApp, [&showSignals] { showSignals(); }, Qt::QueuedConnection);
        });
    }

    QMainWindow window;
    auto* tabs = new QTabWidget(&window);
    window.setCentralWidget(tabs);
    const char* const pages[] = {"&Signal", "Advanced &Settings", "&About", "Diagnostics"};
    QList<QWidget*> pageWidgets;
    for (const char* title : pages) {
        auto* page = new QWidget;
        tabs->addTab(page, QString::fromLatin1(title));
        pageWidgets.push_back(page);
    }
    tabs->setTabVisible(3, false);
    QLabel* first = nullptr;
    for (int i = 0; i < labels; ++i) {
        // Most of the client's labels are on the first page; spread them as a form would.
        QWidget* page = pageWidgets[i < labels * 2 / 3 ? 0 : 1 + i % 2];
        auto* label = new QLabel(QStringLiteral("Label%1").arg(i + 1), page);
        label->setObjectName(QStringLiteral("Label%1").arg(i + 1));
        label->setGeometry(10 + (i % 4) * 120, 10 + (i / 4 % 12) * 24, 110, 20);
        if (first == nullptr) {
            first = label;
        }
    }
    window.statusBar()->showMessage(QStringLiteral("Connected!"));
    // The client's window has this fixed size; the window's backing store and its first
    // paint grow with it.
    window.resize(792, 566);
    // Constructed, never loaded: the library and its start-up cost are in, a sound is not.
    QSoundEffect sound;
    (void)sound;

    LabelPaintProbe probe(first, start);
    app.installEventFilter(&probe);
    window.show();
    const double shownMs = (BootSeconds() - start) * 1000.0;
    // As the client shows its first signals in a label after the window is up: at once, or with
    // a mirror once both answers are in.
    showSignals = [&] {
        probe.Arm();
        first->setText(QStringLiteral("EURUSD"));
    };
    if (mirror.empty()) {
        QTimer::singleShot(0, &window, showSignals);
    }
    QTimer::singleShot(10000, &app, &QCoreApplication::quit);
    QApplication::exec();
    if (requests.joinable()) {
        requests.join();
    }
    curl_global_cleanup();
    if (failed) {
        std::fprintf(stderr, "a request to %s was not answered with 200\n", mirror.c_str());
        return 1;
    }

    std::printf(
        "startup_ms=%.1f main_ms=%.1f shown_ms=%.1f cpu_ms=%.1f main_cpu_ms=%.1f labels=%d\n",
        probe.PaintedMs(), mainMs, shownMs, probe.PaintedCpuMs(), mainCpuMs, labels);
    return probe.PaintedMs() < 0 ? 1 : 0;
}

}  // namespace
}  // namespace orvanel::bench

int main(int argc, char** argv) {
    return orvanel::bench::RunPrintingErrors(orvanel::bench::Run, argc, argv);
}
