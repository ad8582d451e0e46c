// The yardstick of the start-up figure: a bare Qt Widgets program of the client's size (a
// window with a tab control of four pages, as many labels as the client's window, a status
// line) with the same heavy libraries linked (Qt Multimedia for QSoundEffect, libcurl), and
// nothing else: no files, no network, no D-Bus. The clock runs from the kernel's start of the
// process until a label set after the window is shown has been painted, as bench_app_startup's
// runs until the first signals are.
//
//   bench_app_bare [--labels N]
//
// Prints one line of key=value pairs like bench_app_startup: startup_ms, main_ms, shown_ms,
// cpu_ms and main_cpu_ms.
#include <curl/curl.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QSoundEffect>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <exception>

#include "AppBenchSupport.h"

namespace orvanel::bench {
namespace {

// The number of QLabel widgets in the client's window (bench_app_startup prints it as labels=).
constexpr int kClientLabels = 49;

class PaintProbe : public QObject {
public:
    QLabel* watched = nullptr;
    bool armed = false;
    double paintedMs = -1;
    double paintedCpuMs = -1;
    double start = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (armed && object == watched && event->type() == QEvent::Paint && paintedMs < 0) {
            paintedMs = (BootSeconds() - start) * 1000.0;
            paintedCpuMs = CpuSeconds() * 1000.0;
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return false;
    }
};

int Run(int argc, char** argv) {
    const double start = ProcessStartSeconds();
    const double mainMs = (BootSeconds() - start) * 1000.0;
    const double mainCpuMs = CpuSeconds() * 1000.0;
    const Arguments args(argc, argv);
    const int labels = args.GetInt("--labels", kClientLabels);

    QApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);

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
    window.resize(560, 420);
    // Constructed, never loaded: the library and its start-up cost are in, a sound is not.
    QSoundEffect sound;
    (void)sound;

    PaintProbe probe;
    probe.start = start;
    probe.watched = first;
    app.installEventFilter(&probe);
    window.show();
    const double shownMs = (BootSeconds() - start) * 1000.0;
    // As the client shows its first signals in a label after the window is up.
    QTimer::singleShot(0, &window, [&] {
        probe.armed = true;
        first->setText(QStringLiteral("EURUSD"));
    });
    QTimer::singleShot(10000, &app, &QCoreApplication::quit);
    QApplication::exec();
    curl_global_cleanup();

    std::printf(
        "startup_ms=%.1f main_ms=%.1f shown_ms=%.1f cpu_ms=%.1f main_cpu_ms=%.1f labels=%d\n",
        probe.paintedMs, mainMs, shownMs, probe.paintedCpuMs, mainCpuMs, labels);
    return probe.paintedMs < 0 ? 1 : 0;
}

}  // namespace
}  // namespace orvanel::bench

int main(int argc, char** argv) {
    try {
        return orvanel::bench::Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
