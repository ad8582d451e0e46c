#include "app/PreparedPlainText.h"

#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QThread>

namespace orvanel {

PreparedPlainText::PreparedPlainText(QString text, int maxLines) : text_(std::move(text)) {
    // Inserting the text needs no font or widget: the plain layout measures a line only when
    // it is painted. The document is handed to the calling thread before the worker lets go.
    QThread* const owner = QThread::currentThread();
    document_ = std::async(std::launch::async, [text = text_, maxLines, owner] {
        auto document = std::make_unique<QTextDocument>();
        document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
        document->setMaximumBlockCount(maxLines);
        document->setPlainText(text);
        document->moveToThread(owner);
        return document;
    });
}

PreparedPlainText::~PreparedPlainText() {
    if (document_.valid()) {
        document_.wait();
    }
}

void PreparedPlainText::HandTo(QPlainTextEdit& editor) {
    std::unique_ptr<QTextDocument> document = document_.get();
    const QTextDocument& current = *editor.document();
    document->setDefaultFont(current.defaultFont());
    document->setDocumentMargin(current.documentMargin());
    document->setMaximumBlockCount(current.maximumBlockCount());
    // The editor's own document was its child and goes; this one becomes its child instead.
    document->setParent(&editor);
    editor.setDocument(document.release());
}

}  // namespace orvanel
