#pragma once

#include <QString>
#include <functional>

class QPlainTextEdit;

namespace orvanel {

// Shows a long text in a plain-text editor newest lines first: its last firstLines lines at once,
// the whole of it (at most maxLines lines, as the editor keeps) once the editor has been painted
// with them, or after a couple of seconds when it is not painted (a window started hidden).
// Thousands of lines take longer to become a document than the rest of a window takes to build,
// so the document is made on a worker thread meanwhile. The editor shows the same last lines
// either way; until the whole text is in it is read-only, and lines appended to it meanwhile stay
// after the text's own. filled runs once the whole text is in. A text of at most firstLines lines
// is set at once and filled never runs.
void ShowNewestLinesFirst(const QString& text, QPlainTextEdit& editor, int maxLines, int firstLines,
                          std::function<void()> filled);

}  // namespace orvanel
