// The client's window as designed, alone, as a floor for the start-up figure: the window's form
// and its Signal page's form (every page, group and control the client shows at start, with
// their geometry, and their texts relabelled from the English language file as the client's
// are) made and painted once, with the client's own warm-up beside it (the font database and the
// image plugins on a worker, as the client does), and nothing else of the client: no session,
// settings, requests, records, pictures, tray or accessibility names. The
// clock runs, as for bench_app_bare, from the kernel's start of the process until the paint pass
// that shows a label set after the window is shown is done. What this takes beyond
// bench_app_bare is the cost of the controls themselves, which the client cannot shed without
// showing a different window; what the client takes beyond this is all its own work.
//
//   bench_app_window
//
// Prints one line of key=value pairs like bench_app_bare: startup_ms, main_ms, shown_ms, cpu_ms
// and main_cpu_ms.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>
#include <cstdio>

#include "BenchBasics.h"
#include "LabelPaintProbe.h"
#include "app/StartupWarmer.h"
#include "app/WindowRelabel.h"
#include "feed/PollEngine.h"
#include "i18n/LanguageFile.h"
#include "ui_SignalPage.h"
#include "ui_TForm1.h"

namespace orvanel::bench {
namespace {

int Run(int argc, char** argv) {
    const double start = ProcessStartSeconds();
    const double mainMs = (BootSeconds() - start) * 1000.0;
    const double mainCpuMs = CpuSeconds() * 1000.0;

    QApplication app(argc, argv);
    const StartupWarmer warmer;
    QMainWindow window;
    Ui::TForm1 form;
    form.setupUi(&window);
    Ui::SignalPage signalPage;
    signalPage.setupUi(form.TabSheet1);
    // The form's design texts are partly Chinese; the client shows the English ones, which need
    // no fallback fonts.
    LanguageFile english;
    const std::string englishPath = std::string(ORVANEL_BENCH_DATA_DIR) + "/ENU.txt";
    if (!english.Load(englishPath)) {
        std::fprintf(stderr, "cannot read %s\n", englishPath.c_str());
        return 1;
    }
    RelabelWindow(&window, "TForm1", english);
    // The client's status line has one panel with the connection state.
    auto* status = new QLabel(QString::fromLatin1(kStatusConnected), form.StatusBar1);
    form.StatusBar1->addWidget(status, 1);
    QLabel* symbol = signalPage.Label6;
    LabelPaintProbe probe(symbol, start);
    app.installEventFilter(&probe);
    window.show();
    const double shownMs = (BootSeconds() - start) * 1000.0;
    QTimer::singleShot(0, &window, [&probe, symbol] {
        probe.Arm();
        symbol->setText(QStringLiteral("EURUSD"));
    });
    QTimer::singleShot(10000, &app, &QCoreApplication::quit);
    QApplication::exec();

    std::printf("startup_ms=%.1f main_ms=%.1f shown_ms=%.1f cpu_ms=%.1f main_cpu_ms=%.1f\n",
                probe.PaintedMs(), mainMs, shownMs, probe.PaintedCpuMs(), mainCpuMs);
    return probe.PaintedMs() < 0 ? 1 : 0;
}

}  // namespace
}  // namespace orvanel::bench

int main(int argc, char** argv) {
    return orvanel::bench::RunPrintingErrors(orvanel::bench::Run, argc, argv);
}
