#include "app/TrayIcon.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app/ImageList.h"
#include "app/PlainToolTip.h"

namespace orvanel {

TrayIcon::TrayIcon(const ImageList& images, std::function<bool()> available, QObject* parent)
    : QObject(parent), images_(images), available_(std::move(available)) {
    icon_ = new QSystemTrayIcon(this);
    icon_->setObjectName(QStringLiteral("TrayIcon1"));
    connect(icon_, &QSystemTrayIcon::activated, this, &TrayIcon::OnActivated);
}

void TrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::DoubleClick:
        case QSystemTrayIcon::MiddleClick:
            // Qt names no button for a double-click, and reports the middle button's single
            // click only; both bring the window back.
            emit restoreRequested();
            break;
        case QSystemTrayIcon::Context:
            // Where the notification area shows the menu itself (Qt's own X11 icon opens it on
            // the press that precedes this report) it is open already; hosts that only report
            // the request get it here, at the pointer.
            if (menu_ != nullptr && !menu_->isVisible()) {
                menu_->popup(QCursor::pos());
            }
            break;
        default:
            break;
    }
}

void TrayIcon::Show() {
    icon_->show();
}

void TrayIcon::SetContextMenu(QMenu* menu) {
    menu_ = menu;
    // Also handed to Qt, which exports it to notification areas that draw menus themselves.
    icon_->setContextMenu(menu);
}

void TrayIcon::SetImageIndex(int index) {
    if (!ImageList::IsValid(index)) {
        return;
    }
    imageIndex_ = index;
    icon_->setIcon(QIcon(images_.Pixmap(index)));
}

void TrayIcon::SetToolTip(const QString& text) {
    if (text.size() >= kToolTipLimit) {
        return;
    }
    // The tooltip names the symbol, which came from the network; Qt's own notification-area
    // icon shows it as a tooltip that would read markup.
    icon_->setToolTip(PlainToolTip(text));
}

QString TrayIcon::ToolTip() const {
    return icon_->toolTip();
}

void TrayIcon::ShowMessage(const QString& title, const QString& text) {
    if (Available()) {
        icon_->showMessage(title, text, QSystemTrayIcon::Information);
        lastTitle_ = title;
        lastText_ = text;
    }
}

bool TrayIcon::Available() const {
    return available_ ? available_() : QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace orvanel
