#pragma once

#include <QString>
#include <QStringView>

namespace orvanel {

// Text that came from the network (a symbol, a price, a time) is shown to the user as it
// arrived. Wherever a reader takes markup (a notification body, an HTML part of a mail, a chat
// that reads Markdown), these turn such text into the form that reader shows literally. Texts of
// our own language files are ours to shape and are not passed through here where they stand
// alone.

// For readers of HTML and of the freedesktop notification markup: "&", "<", ">" and both quotes
// become entities, and control characters other than tab, line feed and carriage return become
// character references, as GLib's own escaping writes them (its markup parser accepts them; a raw
// one would make the whole body invalid). NUL, which no reader can take, is left out.
QString EscapeMarkup(QStringView text);

// For readers of Markdown (CommonMark, and the chat dialects that follow it): a backslash before
// every ASCII punctuation character, the escape CommonMark defines for each of them.
QString EscapeMarkdown(QStringView text);

// For texts that are plain but have to stay on one line (a notification's summary, a title):
// control characters, line breaks included, are left out.
QString WithoutControlCharacters(QStringView text);

}  // namespace orvanel
