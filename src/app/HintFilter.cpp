/*
 * Swallows tooltip requests for the widgets of one window while hints are switched off, by
 * filtering the application's events.
 */
#include "app/HintFilter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QToolTip>
#include <QWidget>

namespace orvanel {

HintFilter::HintFilter(QWidget* window) : window_(window) {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
}

HintFilter::~HintFilter() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
}

bool HintFilter::eventFilter(QObject* watched, QEvent* event) {
    if (enabled_ || event->type() != QEvent::ToolTip || window_.isNull()) {
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    // A dialog opened from the window is a window of its own, so its hints still appear.
    if (widget != nullptr && widget->window() == window_) {
        QToolTip::hideText();
        // Returning true stops the event before the widget sees it.
        return true;
    }
    return false;
}

}  // namespace orvanel
