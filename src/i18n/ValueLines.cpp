#include "i18n/ValueLines.h"

namespace orvanel {

QString JoinedValueLines(QString value) {
    // One pass in place: a year's alarm log is a third of a megabyte, and replacing CR LF by
    // LF with QString::replace takes four times as long.
    const qsizetype firstCr = value.indexOf(u'\r');
    if (firstCr >= 0) {
        QChar* const text = value.data();
        const qsizetype size = value.size();
        qsizetype kept = firstCr;
        for (qsizetype at = firstCr; at < size; ++at) {
            if (text[at] == u'\r') {
                text[kept++] = u'\n';
                if (at + 1 < size && text[at + 1] == u'\n') {
                    ++at;
                }
            } else {
                text[kept++] = text[at];
            }
        }
        value.truncate(kept);
    }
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

QString NewestLines(const QString& text, int max, int* lines) {
    qsizetype at = text.size();
    for (int breaks = 0; breaks < max; ++breaks) {
        at = at == 0 ? -1 : text.lastIndexOf(u'\n', at - 1);
        if (at < 0) {
            if (lines != nullptr) {
                *lines = text.isEmpty() ? 0 : breaks + 1;
            }
            return text;
        }
    }
    if (lines != nullptr) {
        *lines = max;
    }
    return text.mid(at + 1);
}

}  // namespace orvanel
