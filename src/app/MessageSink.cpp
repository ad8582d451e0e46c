/*
 * Builds modal message boxes, waits in exec() for the answer, and prepares the title and error
 * text they show.
 */
#include "app/MessageSink.h"

#include <QApplication>
#include <QMessageBox>

namespace orvanel {

namespace {

int ShowBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
            QMessageBox::StandardButtons buttons = QMessageBox::Ok) {
    QMessageBox box(icon, ApplicationTitle(), text, buttons, parent);
    // Messages quote what the network sent; they are shown as text, never as markup.
    box.setTextFormat(Qt::PlainText);
    return box.exec();
}

}  // namespace

void DialogMessageSink::ShowErrorReport(const QString& text) {
    ShowBox(parent_, QMessageBox::Critical, text);
}

void DialogMessageSink::ShowPlainMessage(const QString& text) {
    ShowBox(parent_, QMessageBox::NoIcon, text);
}

bool DialogMessageSink::ConfirmInformation(const QString& text) {
    // Escape or closing the box counts as Cancel and gives false.
    return ShowBox(parent_, QMessageBox::Information, text,
                   QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

bool MessageSink::ConfirmInformation(const QString&) {
    return false;
}

QString StandardErrorText(const QString& message) {
    // The empty check comes first because back() needs a character. "failed" gets a stop; "done."
    // and "done!" stay as they are, since "!" sorts below ".".
    if (!message.isEmpty() && message.back() > QChar(u'.')) {
        return message + u'.';
    }
    return message;
}

QString StandardErrorText(const std::string& message) {
    // Decodes the bytes with the system's local encoding, then applies the same full-stop rule.
    return StandardErrorText(QString::fromLocal8Bit(message));
}

QString ApplicationTitle() {
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("Orvanel") : name;
}

}  // namespace orvanel
