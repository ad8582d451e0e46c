/*
 * Defers a callback to the event loop: a low-priority event wakes a one-shot object, which runs it
 * and then deletes itself.
 */
#include "base/QueuedLast.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace orvanel {
namespace {

class QueuedLast : public QObject {
public:
    QueuedLast(std::function<void()> run, QObject* parent)
        : QObject(parent), run_(std::move(run)) {}

    static QEvent::Type Type() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() != Type()) {
            return QObject::event(event);
        }
        run_();
        // Not a plain delete, since the object is still inside its own event handler.
        deleteLater();
        return true;
    }

private:
    std::function<void()> run_;
};

}  // namespace

void RunQueuedLast(QObject* owner, std::function<void()> run) {
    // If owner is destroyed first, this child and its pending event go too, and run is never
    // called.
    auto* queued = new QueuedLast(std::move(run), owner);
    QCoreApplication::postEvent(queued, new QEvent(QueuedLast::Type()), Qt::LowEventPriority);
}

}  // namespace orvanel
