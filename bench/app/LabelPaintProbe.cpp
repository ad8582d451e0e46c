#include "LabelPaintProbe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>

#include "BenchBasics.h"

namespace orvanel::bench {

LabelPaintProbe::LabelPaintProbe(QLabel* watched, double start)
    : watched_(watched), start_(start) {}

bool LabelPaintProbe::eventFilter(QObject* object, QEvent* event) {
    if (armed_ && !seen_ && object == watched_ && event->type() == QEvent::Paint) {
        // The label is one widget of the pass; the picture is on screen once the whole pass has
        // been painted and flushed, which is where bench_app_startup stops too.
        seen_ = true;
        QTimer::singleShot(0, qApp, [this] {
            paintedMs_ = (BootSeconds() - start_) * 1000.0;
            paintedCpuMs_ = CpuSeconds() * 1000.0;
            QCoreApplication::quit();
        });
    }
    return false;
}

}  // namespace orvanel::bench
