#pragma once

#include <QString>
#include <string>

class QWidget;

namespace orvanel {

// The save dialog of the history's CSV exports.
QString AskCsvFile(QWidget* parent, const QString& title, const QString& suggested);

// The file an export suggests: "<stem>-yyyyMMdd.csv" (today) in the user's home folder.
QString SuggestedCsvPath(const QString& stem);

// A file name made of the symbol's plain characters only (others become "_"): a symbol from the
// service must not pick the folder or the kind of the file. Empty for an empty symbol.
QString SymbolFileNamePart(const std::string& symbol);

}  // namespace orvanel
