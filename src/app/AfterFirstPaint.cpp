#include "app/AfterFirstPaint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace orvanel {
namespace {

// A child of the widget that watches for its paint; it goes once it has run its function.
class FirstPaintWatch : public QObject {
public:
    FirstPaintWatch(QWidget& widget, int limitMs, std::function<void()> run)
        : QObject(&widget), run_(std::move(run)) {
        widget.installEventFilter(this);
        QTimer::singleShot(limitMs, this, [this] { Run(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            // The widget's children are painted in the same pass, after it: posted with a low
            // priority, behind whatever that pass queued, the function runs once the whole
            // picture is done.
            watched->removeEventFilter(this);
            QCoreApplication::postEvent(this, new QEvent(Painted()), Qt::LowEventPriority);
        }
        return false;
    }

    bool event(QEvent* event) override {
        if (event->type() != Painted()) {
            return QObject::event(event);
        }
        Run();
        return true;
    }

private:
    static QEvent::Type Painted() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    void Run() {
        if (!run_) {
            return;
        }
        parent()->removeEventFilter(this);
        const std::function<void()> run = std::move(run_);
        run_ = nullptr;
        deleteLater();
        run();
    }

    std::function<void()> run_;
};

}  // namespace

void RunAfterFirstPaint(QWidget& widget, int limitMs, std::function<void()> run) {
    new FirstPaintWatch(widget, limitMs, std::move(run));
}

}  // namespace orvanel
