/*
 * Helps a CSV export choose its file: a dated default path, a symbol made fit for a file name, and
 * the save dialog.
 */
#include "app/ExportFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>

namespace orvanel {

QString AskCsvFile(QWidget* parent, const QString& title, const QString& suggested) {
    // The result is empty when the user cancels.
    return QFileDialog::getSaveFileName(parent, title, suggested,
                                        QStringLiteral("CSV (*.csv);;* (*)"));
}

QString SuggestedCsvPath(const QString& stem) {
    return QDir::home().filePath(stem + QStringLiteral("-") +
                                 QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd")) +
                                 QStringLiteral(".csv"));
}

QString SymbolFileNamePart(const std::string& symbol) {
    QString out;
    for (const QChar c : QString::fromLocal8Bit(symbol)) {
        // Slashes and dots are replaced too: "EUR/USD" becomes "EUR_USD".
        out += c.isLetterOrNumber() || c == u'-' || c == u'_' ? c : QChar(u'_');
    }
    return out;
}

}  // namespace orvanel
