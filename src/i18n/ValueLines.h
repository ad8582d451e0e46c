#pragma once

#include <QString>
#include <QStringList>

namespace orvanel {

// The lines of a list value or a text file; line breaks are CR LF, LF or CR, and a final break
// adds no line.
QStringList ValueLines(const QString& value);

// The same lines joined by LF, as one text: ValueLines(value).join(u'\n') without a string per
// line (a year's alarm log is thousands of them).
QString JoinedValueLines(QString value);

// The last max lines of a text of LF-joined lines; the text itself when it has no more. lines,
// when given, gets how many lines that is (none for an empty text).
QString NewestLines(const QString& text, int max, int* lines = nullptr);

}  // namespace orvanel
