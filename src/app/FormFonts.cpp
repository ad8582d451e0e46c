/*
 * Makes fonts that controls keep when their parent's font changes, and styles link labels with
 * one.
 */
#include "app/FormFonts.h"

#include <QLabel>
#include <QPalette>

namespace orvanel {

QFont OwnFont(const QFont& design, bool bold, bool underline, int extraPoints) {
    QFont font(design);
    // Setting an attribute, even to the value it has, marks it as the font's own, so it is not
    // inherited.
    font.setFamilies(design.families().isEmpty() ? QStringList{design.family()}
                                                 : design.families());
    // A font sized in pixels reports a point size of -1; extraPoints then counts pixels.
    if (design.pointSizeF() > 0) {
        font.setPointSizeF(design.pointSizeF() + extraPoints);
    } else {
        font.setPixelSize(design.pixelSize() + extraPoints);
    }
    font.setBold(bold);
    font.setItalic(false);
    font.setUnderline(underline);
    font.setStrikeOut(false);
    return font;
}

void StyleLink(QLabel* label, const QFont& design) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    label->setPalette(palette);
    label->setFont(OwnFont(design, false, true));
}

}  // namespace orvanel
