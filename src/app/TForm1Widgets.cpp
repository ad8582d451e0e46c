// What the main window's form (TForm1.ui) cannot say: the fixed frame centred on the screen,
// fonts of the controls' own, column widths, the lamp pictures and the tray with its menu.
#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>
#include <QWindow>

#include "app/TForm1.h"

#include "app/Accessibility.h"
#include "app/FormFonts.h"
#include "app/HistoryPage.h"
#include "app/TrayIcon.h"
#include "ui_SignalPage.h"
#include "ui_TForm1.h"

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

}  // namespace

void TForm1::SetUpForm() {
    ui_->setupUi(this);
    signalPage_ = std::make_unique<Ui::SignalPage>();
    signalPage_->setupUi(ui_->TabSheet1);
    // A fixed single border with a minimise box and no maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    installEventFilter(new CentreAtFirstShow(this));

    statusPanel_ = new QLabel(ui_->StatusBar1);
    statusPanel_->setTextFormat(Qt::PlainText);
    ui_->StatusBar1->addWidget(statusPanel_, 1);

    for (QLabel* value :
         {signalPage_->Label6, signalPage_->Label7, signalPage_->Label8, signalPage_->Label9}) {
        value->setFont(OwnFont(value->font(), true, false));
    }
    // The pages behind the first make their controls when first shown, from the font the form
    // has now.
    for (DesignedPage* page : DesignedPages()) {
        page->SetFormFont(ui_->TabSheet1->font());
    }

    signalPage_->Image17->setProperty(kImageIndexProperty, -1);
    longLamps = {signalPage_->Image1, signalPage_->Image2, signalPage_->Image3,
                 signalPage_->Image4, signalPage_->Image5, signalPage_->Image6,
                 signalPage_->Image7, signalPage_->Image8};
    shortLamps = {signalPage_->Image9,  signalPage_->Image10, signalPage_->Image11,
                  signalPage_->Image12, signalPage_->Image13, signalPage_->Image14,
                  signalPage_->Image15, signalPage_->Image16};
    for (std::size_t k = 0; k < 8; ++k) {
        SetLampImage(longLamps[k], ImageList::LampOff);
        SetLampImage(shortLamps[k], ImageList::LampOff);
    }
    accessibility_ = new WindowAccessibility(this);

    signalPage_->ListView1->setColumnWidth(0, 130);
    signalPage_->ListView1->setColumnWidth(1, 110);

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
