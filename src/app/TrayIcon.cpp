#include "app/TrayIcon.h"

#include <QSystemTrayIcon>

#include "app/ImageList.h"

namespace orvanel {

TrayIcon::TrayIcon(const ImageList& images, std::function<bool()> available, QObject* parent)
    : QObject(parent), images_(images), available_(std::move(available)) {
    icon_ = new QSystemTrayIcon(this);
    icon_->setObjectName(QStringLiteral("TrayIcon1"));
    connect(
        icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Qt reports a double-click without its button, and a middle click on its own;
            // both bring the window back. The right button's menu is Qt's own business.
            if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::MiddleClick) {
                emit restoreRequested();
            }
        });
}

void TrayIcon::Show() {
    icon_->show();
}

void TrayIcon::SetContextMenu(QMenu* menu) {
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
    icon_->setToolTip(text);
}

QString TrayIcon::ToolTip() const {
    return icon_->toolTip();
}

void TrayIcon::ShowMessage(const QString& title, const QString& text) {
    if (Available()) {
        icon_->showMessage(title, text, QSystemTrayIcon::Information);
    }
}

bool TrayIcon::Available() const {
    return available_ ? available_() : QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace orvanel
