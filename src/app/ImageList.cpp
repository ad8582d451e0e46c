/*
 * Paints the 16 by 16 lamp and arrow pixmaps once, on construction, and from then on only hands
 * out references to them by index.
 */
#include "app/ImageList.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace orvanel {

namespace {

constexpr int kSize = 16;

QPixmap Blank() {
    QPixmap pixmap(kSize, kSize);
    // A new QPixmap starts with undefined pixels; without this fill the corners around the shape
    // could show garbage.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QPixmap Lamp(const QColor& fill, const QColor& rim) {
    QPixmap pixmap = Blank();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient shine(QPointF(5.5, 5.5), 9.0);
    shine.setColorAt(0.0, fill.lighter(160));
    shine.setColorAt(1.0, fill);
    painter.setBrush(shine);
    painter.setPen(QPen(rim, 1.2));
    // The 1-pixel inset leaves room for the rim: the 1.2-wide pen reaches 0.6 past the ellipse, so
    // it spans 0.4 to 15.6.
    painter.drawEllipse(QRectF(1.0, 1.0, kSize - 2.0, kSize - 2.0));
    return pixmap;
}

QPixmap Arrow(const QColor& fill, bool up) {
    QPixmap pixmap = Blank();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPolygonF shape;
    // Drawn pointing up; the down arrow is the same shape mirrored.
    shape << QPointF(8, 0.5) << QPointF(15.5, 8) << QPointF(11, 8) << QPointF(11, 15.5)
          << QPointF(5, 15.5) << QPointF(5, 8) << QPointF(0.5, 8);
    if (!up) {
        for (QPointF& point : shape) {
            // The tip at y 0.5 moves to 15.5, while the shoulders at 8 stay put.
            point.setY(kSize - point.y());
        }
    }
    painter.setBrush(fill);
    painter.setPen(QPen(fill.darker(140), 0.8));
    painter.drawPolygon(shape);
    return pixmap;
}

}  // namespace

// QPixmap needs a running QGuiApplication, so construct this after it.
ImageList::ImageList() {
    pixmaps_[LampOff] = Lamp(Qt::white, QColor(128, 128, 128));
    pixmaps_[LampLong] = Lamp(QColor(0, 170, 0), QColor(0, 100, 0));
    pixmaps_[LampShort] = Lamp(QColor(230, 0, 0), QColor(140, 0, 0));
    pixmaps_[ArrowDown] = Arrow(QColor(230, 0, 0), false);
    pixmaps_[ArrowUp] = Arrow(QColor(0, 170, 0), true);
}

const QPixmap& ImageList::Pixmap(int index) const {
    static const QPixmap empty;
    return IsValid(index) ? pixmaps_[index] : empty;
}

}  // namespace orvanel
