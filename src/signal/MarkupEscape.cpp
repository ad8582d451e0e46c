/*
 * Rewrites text one UTF-16 code unit at a time for readers of markup, of Markdown or of a single
 * plain line. The characters tested for all lie below 0xa0, so surrogate pairs pass through whole.
 * The escapes are not idempotent: a second pass would escape the "&" or the backslash the first
 * one added.
 */
#include "signal/MarkupEscape.h"

namespace orvanel {

namespace {

bool IsControl(char16_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// The ASCII punctuation of CommonMark, spelt out: std::ispunct follows the process's locale.
bool IsAsciiPunctuation(char16_t c) {
    return (c >= 0x21 && c <= 0x2f) || (c >= 0x3a && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
           (c >= 0x7b && c <= 0x7e);
}

}  // namespace

// The named cases must catch tab, line breaks and 0x85 first, since IsControl is true for them as
// well.
QString EscapeMarkup(QStringView text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        switch (c) {
            case u'&':
                out += QLatin1String("&amp;");
                break;
            case u'<':
                out += QLatin1String("&lt;");
                break;
            case u'>':
                out += QLatin1String("&gt;");
                break;
            case u'"':
                out += QLatin1String("&quot;");
                break;
            case u'\'':
                out += QLatin1String("&#39;");
                break;
            case u'\0':
                break;
            case u'\t':
            case u'\n':
            case u'\r':
            // Next line stays itself: XML 1.1 reads it as a line end, and GLib leaves it so too.
            case 0x85:
                out += ch;
                break;
            default:
                if (IsControl(c)) {
                    // Written in hexadecimal: 0x1b becomes "&#x1b;".
                    out += QLatin1String("&#x") + QString::number(c, 16) + u';';
                } else {
                    out += ch;
                }
                break;
        }
    }
    return out;
}

QString EscapeMarkdown(QStringView text) {
    QString out;
    out.reserve(text.size() + text.size() / 4);
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        // The backslash is in the set too, so one in the text is doubled; "1.5_a" becomes
        // "1\.5\_a". Line breaks stay as they are.
        if (IsAsciiPunctuation(c)) {
            out += u'\\';
        }
        out += ch;
    }
    return out;
}

QString WithoutControlCharacters(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        // Nothing takes the place of a dropped character, so words parted only by a line break run
        // together.
        if (!IsControl(ch.unicode())) {
            out += ch;
        }
    }
    return out;
}

}  // namespace orvanel
