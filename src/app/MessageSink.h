#pragma once

#include <QString>
#include <string>

class QWidget;

namespace orvanel {

// Every message box of the window goes through one sink, so tests can watch the messages
// without a modal loop.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    // The standard error report: the text is already finished (see StandardErrorText).
    virtual void ShowErrorReport(const QString& text) = 0;
    // A plain message: no icon, one OK button.
    virtual void ShowPlainMessage(const QString& text) = 0;
    // An information box with OK and Cancel; true for OK. A sink that cannot ask answers
    // Cancel, so nothing is done on the user's behalf without a yes.
    virtual bool ConfirmInformation(const QString& text);
};

// Shows real message boxes titled with the application's title.
class DialogMessageSink : public MessageSink {
public:
    explicit DialogMessageSink(QWidget* parent = nullptr) : parent_(parent) {}
    void ShowErrorReport(const QString& text) override;
    void ShowPlainMessage(const QString& text) override;
    bool ConfirmInformation(const QString& text) override;

private:
    QWidget* parent_;
};

// The error text as the report shows it: a full stop is added when the last character sorts
// above ".", so a message ending in a letter or digit reads as a sentence.
QString StandardErrorText(const QString& message);
// Byte strings of the libraries meet the dialog here.
QString StandardErrorText(const std::string& message);

// The title of every message box.
QString ApplicationTitle();

}  // namespace orvanel
