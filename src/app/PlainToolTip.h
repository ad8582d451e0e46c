#pragma once

#include <QString>

namespace orvanel {

// Qt shows a tooltip as rich text whenever its first line looks like markup (a known tag, an
// "&lt;"), and a tooltip has no switch for plain text. A tooltip that carries text from the
// network goes through here: unchanged where Qt will show it as plain text anyway, otherwise as
// rich text that shows exactly the original characters, spaces and line breaks.
QString PlainToolTip(const QString& text);

}  // namespace orvanel
