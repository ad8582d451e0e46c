/*
 * Filters texts down to openable addresses and makes a label clickable through an event filter.
 */
#include "app/Links.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

#include "feed/WebAddress.h"

namespace orvanel {

namespace {

class LabelClickFilter : public QObject {
public:
    // The label is also the QObject parent, so the filter is deleted along with it.
    LabelClickFilter(QLabel* label, std::function<void()> handler)
        : QObject(label), label_(label), handler_(std::move(handler)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == label_ && event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Dragging off the label before letting go cancels the click.
            if (mouse->button() == Qt::LeftButton &&
                label_->rect().contains(mouse->position().toPoint())) {
                handler_();
                // Returning true keeps the handled release from reaching the label itself.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QLabel* label_;
    std::function<void()> handler_;
};

}  // namespace

QUrl OpenableAddress(const QString& text) {
    const QUrl url(text);
    if (!url.isValid()) {
        return {};
    }
    if (IsWebAddress(text.toLocal8Bit().toStdString()) && !url.host().isEmpty()) {
        return url;
    }
    // A mail address has no host and sits in the path, so a bare "mailto:" is turned down here.
    if (url.scheme() == QLatin1String("mailto") && !url.path().isEmpty()) {
        return url;
    }
    return {};
}

void OnLabelClick(QLabel* label, std::function<void()> handler) {
    label->installEventFilter(new LabelClickFilter(label, std::move(handler)));
}

}  // namespace orvanel
