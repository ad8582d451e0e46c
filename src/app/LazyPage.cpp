#include "app/LazyPage.h"

#include <QShowEvent>

namespace orvanel {

LazyPage::LazyPage(QWidget* parent) : QWidget(parent) {}

void LazyPage::EnsureBuilt() {
    if (built_) {
        return;
    }
    // Set first: whatever Build() calls that asks for the page again finds it under way.
    built_ = true;
    Build();
    emit built();
}

void LazyPage::showEvent(QShowEvent* event) {
    // Built before the base class shows the page, so its first paint already holds the controls.
    EnsureBuilt();
    QWidget::showEvent(event);
}

}  // namespace orvanel
