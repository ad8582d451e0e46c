#include "i18n/ValueLines.h"

namespace orvanel {

QString JoinedValueLines(QString value) {
    value.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    value.replace(u'\r', u'\n');
    if (value.endsWith(u'\n')) {
        value.chop(1);
    }
    return value;
}

QStringList ValueLines(const QString& value) {
    if (value.isEmpty()) {
        return {};
    }
    return JoinedValueLines(value).split(u'\n');
}

}  // namespace orvanel
