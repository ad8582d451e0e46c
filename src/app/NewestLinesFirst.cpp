#include "app/NewestLinesFirst.h"

#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <future>
#include <memory>

#include "app/AfterFirstPaint.h"
#include "i18n/ValueLines.h"

namespace orvanel {
namespace {

// Holds the text until the editor showing its newest lines has been painted, makes its document on
// a worker, then puts the whole of it in. A child of the editor, so it goes with it.
class NewestLinesFirst : public QObject {
public:
    NewestLinesFirst(const QString& text, const QString& newest, QPlainTextEdit& editor,
                     int maxLines, std::function<void()> filled)
        : QObject(&editor),
          text_(text),
          maxLines_(maxLines),
          editor_(editor),
          filled_(std::move(filled)),
          wasReadOnly_(editor.isReadOnly()) {
        editor.setPlainText(newest);
        shownBlocks_ = editor.blockCount();
        // What the user typed now would replace the whole log with these few lines.
        editor.setReadOnly(true);
        RunAfterFirstPaint(*editor.viewport(), kAfterFirstPaintLimitMs, [this] { MakeDocument(); });
    }

    ~NewestLinesFirst() override {
        // The worker tells this object when it is done; it is done before this object goes.
        if (document_.valid()) {
            document_.wait();
        }
    }

private:
    void MakeDocument() {
        // Inserting the text needs no font or widget: the plain layout measures a line only when
        // it is painted. The document is handed to this thread before the worker lets go.
        QThread* const owner = QThread::currentThread();
        document_ = std::async(
            std::launch::async, [this, text = std::move(text_), maxLines = maxLines_, owner] {
                auto document = std::make_unique<QTextDocument>();
                document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
                document->setMaximumBlockCount(maxLines);
                document->setPlainText(text);
                document->moveToThread(owner);
                QMetaObject::invokeMethod(
                    this, [this] { Fill(); }, Qt::QueuedConnection);
                return document;
            });
    }

    void Fill() {
        std::unique_ptr<QTextDocument> document = document_.get();
        QStringList appended;
        for (QTextBlock block = editor_.document()->findBlockByNumber(shownBlocks_);
             block.isValid(); block = block.next()) {
            appended << block.text();
        }
        const QTextDocument& current = *editor_.document();
        document->setDefaultFont(current.defaultFont());
        document->setDocumentMargin(current.documentMargin());
        document->setMaximumBlockCount(current.maximumBlockCount());
        {
            const QSignalBlocker quiet(editor_);
            // The editor's own document was its child and goes; this one becomes its child.
            document->setParent(&editor_);
            editor_.setDocument(document.release());
            for (const QString& line : appended) {
                editor_.appendPlainText(line);
            }
        }
        editor_.setReadOnly(wasReadOnly_);
        if (filled_) {
            filled_();
        }
        deleteLater();
    }

    QString text_;
    int maxLines_;
    QPlainTextEdit& editor_;
    std::function<void()> filled_;
    bool wasReadOnly_;
    int shownBlocks_ = 0;
    std::future<std::unique_ptr<QTextDocument>> document_;
};

}  // namespace

void ShowNewestLinesFirst(const QString& text, QPlainTextEdit& editor, int maxLines, int firstLines,
                          std::function<void()> filled) {
    QString newest = NewestLines(text, firstLines);
    if (newest.size() == text.size()) {
        editor.setPlainText(text);
        return;
    }
    new NewestLinesFirst(text, std::move(newest), editor, maxLines, std::move(filled));
}

}  // namespace orvanel
