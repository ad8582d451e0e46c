// What the main window's form (TForm1.ui) cannot say: the fixed frame centred on the screen,
// fonts of the controls' own, link colours, column widths, the lamp pictures, the build's texts
// and the tray with its menu.
#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWindow>

#include "app/TForm1.h"

#include "Version.h"
#include "app/Accessibility.h"
#include "app/HistoryPage.h"
#include "app/TrayIcon.h"
#include "ui_TForm1.h"

#ifndef ORVANEL_UI_LANGUAGE_MARKER
#define ORVANEL_UI_LANGUAGE_MARKER "en"
#endif

namespace orvanel {

namespace {

// The form stands centred on the screen with its frame. The frame exists only once the window
// is created, just before it is first shown, so the window is centred again at that moment; until
// then its client area stood in for the frame.
class CentreAtFirstShow : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* window = static_cast<QWidget*>(watched);
            if (const QScreen* screen = QGuiApplication::primaryScreen()) {
                // setGeometry places the client area; move() would take the frame's corner
                // from a frame not measured yet.
                const QWindow* handle = window->windowHandle();
                const QMargins margins = handle != nullptr ? handle->frameMargins() : QMargins();
                QRect frame = window->geometry().marginsAdded(margins);
                frame.moveCenter(screen->availableGeometry().center());
                window->setGeometry(frame.marginsRemoved(margins));
            }
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

// A font of the control's own: the whole design font (family, size and every style attribute)
// is set, so a language's default font for the window leaves it as designed; only the
// control's "!Font" entry changes it.
QFont OwnFont(const QFont& design, bool bold, bool underline, int extraPoints = 0) {
    QFont font(design);
    font.setFamilies(design.families().isEmpty() ? QStringList{design.family()}
                                                 : design.families());
    if (design.pointSizeF() > 0) {
        font.setPointSizeF(design.pointSizeF() + extraPoints);
    } else {
        font.setPixelSize(design.pixelSize() + extraPoints);
    }
    font.setBold(bold);
    font.setItalic(false);
    font.setUnderline(underline);
    font.setStrikeOut(false);
    return font;
}

// Link labels are blue and underlined (the form gives their hand cursor); what a click opens
// belongs to the link handlers.
void StyleLink(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    label->setPalette(palette);
    label->setFont(OwnFont(label->font(), false, true));
}

}  // namespace

void TForm1::SetUpForm() {
    ui_->setupUi(this);
    // A fixed single border with a minimise box and no maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    installEventFilter(new CentreAtFirstShow(this));

    statusPanel_ = new QLabel(ui_->StatusBar1);
    statusPanel_->setTextFormat(Qt::PlainText);
    ui_->StatusBar1->addWidget(statusPanel_, 1);

    for (QLabel* value : {ui_->Label6, ui_->Label7, ui_->Label8, ui_->Label9}) {
        value->setFont(OwnFont(value->font(), true, false));
    }
    ui_->Label22->setFont(OwnFont(ui_->Label22->font(), true, false, 2));
    for (QLabel* link : {ui_->Label18, ui_->Label23, ui_->Label25, ui_->Label26}) {
        StyleLink(link);
    }

    ui_->Image17->setProperty(kImageIndexProperty, -1);
    longLamps = {ui_->Image1, ui_->Image2, ui_->Image3, ui_->Image4,
                 ui_->Image5, ui_->Image6, ui_->Image7, ui_->Image8};
    shortLamps = {ui_->Image9,  ui_->Image10, ui_->Image11, ui_->Image12,
                  ui_->Image13, ui_->Image14, ui_->Image15, ui_->Image16};
    for (std::size_t k = 0; k < 8; ++k) {
        SetLampImage(longLamps[k], ImageList::LampOff);
        SetLampImage(shortLamps[k], ImageList::LampOff);
    }
    accessibility_ = new WindowAccessibility(this);

    ui_->ListView1->setColumnWidth(0, 130);
    ui_->ListView1->setColumnWidth(1, 110);
    // The line that says no terminal is set stands in the list itself, over its rows.
    auto* emptyList = new QVBoxLayout(ui_->TerminalList->viewport());
    emptyList->addWidget(ui_->TerminalListEmpty);
    ui_->TerminalList->setColumnWidth(0, 170);
    ui_->TerminalList->setColumnWidth(1, 50);
    ui_->TerminalList->setColumnWidth(2, 50);
    // The version label shows the program's version after one blank, as the design has it.
    ui_->Label29->setText(u' ' + QLatin1String(kVersionText));
    ui_->Label30->setText(QStringLiteral(ORVANEL_UI_LANGUAGE_MARKER));

    // ---- Non-visual members ----
    tray_ = new TrayIcon(images_, env_.systemTrayAvailable, this);
    tray_->SetImageIndex(ImageList::LampLong);
    tray_->SetToolTip(QStringLiteral("Orvanel 2.0"));
    auto* PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    N1 = PopupMenu1->addAction(QStringLiteral("&Restore"));
    N1->setObjectName(QStringLiteral("N1"));
    N2 = PopupMenu1->addAction(QStringLiteral("&Exit"));
    N2->setObjectName(QStringLiteral("N2"));
    tray_->SetContextMenu(PopupMenu1);
}

}  // namespace orvanel
