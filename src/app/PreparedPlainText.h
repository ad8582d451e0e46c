#pragma once

#include <QString>
#include <future>
#include <memory>

class QPlainTextEdit;
class QTextDocument;

namespace orvanel {

// A long text laid into a plain-text editor's document on a worker thread. Thousands of lines
// take longer to become a document than the rest of the window takes to build, so the window
// starts this before it builds and hands the document to its editor when it paints it.
class PreparedPlainText {
public:
    // Starts making the document of text, keeping at most maxLines lines as the editor will.
    PreparedPlainText(QString text, int maxLines);
    // Waits for the worker if it is still busy; a document never taken goes with it.
    ~PreparedPlainText();
    PreparedPlainText(const PreparedPlainText&) = delete;
    PreparedPlainText& operator=(const PreparedPlainText&) = delete;

    // The text the document holds.
    const QString& Text() const { return text_; }
    // Gives the editor the document (waiting for the worker if need be), with the editor's own
    // font, margin and line limit, exactly as setPlainText(Text()) would have left it. Once only.
    void HandTo(QPlainTextEdit& editor);

private:
    QString text_;
    std::future<std::unique_ptr<QTextDocument>> document_;
};

}  // namespace orvanel
