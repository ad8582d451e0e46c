#pragma once

#include <QString>
#include <QStringList>

namespace orvanel {

// The lines of a list value or a text file; line breaks are CR LF, LF or CR, and a final break
// adds no line.
QStringList ValueLines(const QString& value);

}  // namespace orvanel
