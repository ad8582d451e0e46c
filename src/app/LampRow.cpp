/*
 * Gathers lamp labels under one widget and reports changes of the lit count and its sentence as
 * accessibility events.
 */
#include "app/LampRow.h"

#include <QAccessible>
#include <QLabel>

namespace orvanel {

LampRow::LampRow(QWidget* parent) : QWidget(parent) {
    // The lamps paint the row; the row itself is only their frame.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LampRow::Adopt(const std::array<QLabel*, kLamps>& lamps) {
    QRect area;
    for (QLabel* lamp : lamps) {
        area = area.united(lamp->geometry());
    }
    setGeometry(area);
    for (QLabel* lamp : lamps) {
        // Still relative to the old parent, so the row's corner is subtracted: x 30 in a row
        // starting at 10 becomes 20.
        const QPoint at = lamp->pos() - area.topLeft();
        lamp->setParent(this);
        lamp->move(at);
        // setParent() hides a widget, so the lamp has to be shown again.
        lamp->show();
    }
}

void LampRow::SetLit(int lit, const QString& text) {
    // Both comparisons must come before the assignments below.
    const bool valueChanged = lit != lit_;
    const bool textChanged = text != text_;
    lit_ = lit;
    text_ = text;
    if (textChanged) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    if (valueChanged) {
        QAccessibleValueChangeEvent event(this, lit_);
        QAccessible::updateAccessibility(&event);
    }
}

}  // namespace orvanel
