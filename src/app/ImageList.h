#pragma once

#include <QPixmap>
#include <array>

namespace orvanel {

// The window's five 16 x 16 pictures, drawn in code so nothing has to ship beside the binary.
class ImageList {
public:
    enum Index { LampOff = 0, LampLong = 1, LampShort = 2, ArrowDown = 3, ArrowUp = 4, Count = 5 };

    ImageList();
    const QPixmap& Pixmap(int index) const;
    static bool IsValid(int index) { return index >= 0 && index < Count; }

private:
    std::array<QPixmap, Count> pixmaps_;
};

}  // namespace orvanel
