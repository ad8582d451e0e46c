/*
 * Lets Qt's own markup test decide whether a tooltip text needs converting.
 */
#include "app/PlainToolTip.h"

#include <QTextDocument>

namespace orvanel {

QString PlainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) {
        return text;
    }
    return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

}  // namespace orvanel
