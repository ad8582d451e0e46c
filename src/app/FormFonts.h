#pragma once

#include <QFont>

class QLabel;

namespace orvanel {

// A font of the control's own: the whole design font (family, size and every style attribute)
// is set, so a language's default font for the window leaves it as designed; only the
// control's "!Font" entry changes it.
QFont OwnFont(const QFont& design, bool bold, bool underline, int extraPoints = 0);

// Link labels are blue and underlined (the form gives their hand cursor), in a font of their own
// made from the design font; what a click opens belongs to the link handlers.
void StyleLink(QLabel* label, const QFont& design);

}  // namespace orvanel
