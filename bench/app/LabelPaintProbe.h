#pragma once

#include <QObject>

class QLabel;

namespace orvanel::bench {

// Installed on the application: once armed, the first paint of the watched label ends the
// measurement. The reading is taken after the rest of that paint pass, when the picture is on
// screen (flushed to the window), and the event loop is then ended.
class LabelPaintProbe : public QObject {
public:
    // start: the process's start in BootSeconds' terms.
    LabelPaintProbe(QLabel* watched, double start);

    // Called before the label is changed for the paint to be measured.
    void Arm() { armed_ = true; }
    // Milliseconds since the process started and CPU milliseconds used by then; -1 while no
    // pass has been measured.
    double PaintedMs() const { return paintedMs_; }
    double PaintedCpuMs() const { return paintedCpuMs_; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    QLabel* watched_;
    double start_;
    bool armed_ = false;
    bool seen_ = false;
    double paintedMs_ = -1;
    double paintedCpuMs_ = -1;
};

}  // namespace orvanel::bench
