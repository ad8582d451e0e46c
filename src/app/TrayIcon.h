#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>

class QMenu;

namespace orvanel {

class ImageList;

// The notification-area icon: a picture from the window's image list, a tooltip naming the
// selected symbol, a menu, and the way back to a window minimised out of the taskbar. The window
// talks to this object only, so the rules of the icon live in one place and tests can read what
// it shows even where no notification area exists.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    // Notification areas refuse tooltips this long or longer.
    static constexpr int kToolTipLimit = 64;

    // available tells whether the desktop has a notification area; empty asks Qt. The icon object
    // is named "TrayIcon1", so a language file can give its hint. The images must outlive this.
    TrayIcon(const ImageList& images, std::function<bool()> available, QObject* parent);

    // Shows the icon; it stays for the life of the process.
    void Show();
    // The menu of the right button, opened at the pointer.
    void SetContextMenu(QMenu* menu);

    void SetImageIndex(int index);
    int ImageIndex() const { return imageIndex_; }
    // A tooltip of kToolTipLimit characters or more leaves the previous one. text is plain text;
    // the icon shows it so even where it looks like markup.
    void SetToolTip(const QString& text);
    // As the icon holds it: text that looks like markup is held in its rich-text form.
    QString ToolTip() const;

    // A balloon message from the icon; nothing where there is no notification area.
    void ShowMessage(const QString& title, const QString& text);
    // The last message shown, empty before the first.
    QString LastMessageTitle() const { return lastTitle_; }
    QString LastMessageText() const { return lastText_; }

    // Whether hiding a minimised window is safe: only where the icon can be found to bring it
    // back.
    bool Available() const;

    // For the language file and tests; the window never drives it directly.
    QSystemTrayIcon* Icon() const { return icon_; }

signals:
    // A double-click (or a middle click) on the icon asks for the window back.
    void restoreRequested();

private:
    void OnActivated(QSystemTrayIcon::ActivationReason reason);

    const ImageList& images_;
    std::function<bool()> available_;
    QSystemTrayIcon* icon_ = nullptr;
    QPointer<QMenu> menu_;
    int imageIndex_ = -1;
    QString lastTitle_;
    QString lastText_;
};

}  // namespace orvanel
