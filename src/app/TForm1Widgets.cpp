// The designer half of the main window: every child widget with its designer name, design
// text, hint and place. Placed by absolute geometry, like the form it reproduces, inside the
// fixed client area of 792 x 566.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include "app/TForm1.h"

#include "Version.h"
#include "app/HistoryPage.h"
#include "app/TrayIcon.h"
#include "session/Session.h"

#ifndef ORVANEL_UI_LANGUAGE_MARKER
#define ORVANEL_UI_LANGUAGE_MARKER "en"
#endif

namespace orvanel {

namespace {

constexpr int kClientWidth = 792;
constexpr int kClientHeight = 566;

template <typename W>
W* Make(QWidget* parent, const QString& name, int x, int y, int w, int h) {
    auto* widget = new W(parent);
    widget->setObjectName(name);
    widget->setGeometry(x, y, w, h);
    return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w,
                  int h = 17) {
    QLabel* label = Make<QLabel>(parent, name, x, y, w, h);
    label->setText(text);
    return label;
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, const QString& title, int x, int y, int w,
                     int h) {
    QGroupBox* group = Make<QGroupBox>(parent, name, x, y, w, h);
    group->setTitle(title);
    return group;
}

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

// Link labels are blue with a hand cursor; what a click opens belongs to the link handlers.
QLabel* MakeLink(QWidget* parent, const char* name, const QString& url, int x, int y, int w) {
    QLabel* label = MakeLabel(parent, name, url, x, y, w);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    label->setPalette(palette);
    label->setFont(OwnFont(label->font(), false, true));
    label->setCursor(Qt::PointingHandCursor);
    return label;
}

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, int x, int y, int w, int h) {
    QPlainTextEdit* memo = Make<QPlainTextEdit>(parent, name, x, y, w, h);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return memo;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, int x, int y,
                        int w = 81, int h = 27) {
    QPushButton* button = Make<QPushButton>(parent, name, x, y, w, h);
    button->setText(text);
    return button;
}

QComboBox* MakeList(QWidget* parent, const char* name, const QStringList& items, int selection,
                    int x, int y, int w) {
    QComboBox* combo = Make<QComboBox>(parent, name, x, y, w, 25);
    combo->addItems(items);
    combo->setCurrentIndex(selection);
    return combo;
}

}  // namespace

void TForm1::BuildWidgets() {
    setObjectName(QStringLiteral("TForm1"));
    setWindowTitle(QStringLiteral("Orvanel 2.0  ---Long-term, steady earnings! "));
    // A fixed single border with a minimise box and no maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    installEventFilter(new CentreAtFirstShow(this));

    auto* StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    statusPanel_ = new QLabel(StatusBar1);
    statusPanel_->setTextFormat(Qt::PlainText);
    StatusBar1->addWidget(statusPanel_, 1);
    setStatusBar(StatusBar1);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    setCentralWidget(PageControl1);
    const auto page = [this](const char* name, const QString& caption) {
        auto* sheet = new QWidget;
        sheet->setObjectName(QString::fromLatin1(name));
        PageControl1->addTab(sheet, caption);
        return sheet;
    };
    auto* TabSheet1 = page("TabSheet1", QStringLiteral("&Signal"));
    // The signal history of the selected symbol, right after the signal itself.
    HistoryPage1 = new HistoryPage;
    HistoryPage1->setObjectName(QStringLiteral("HistoryPage"));
    PageControl1->addTab(HistoryPage1, QStringLiteral("&History"));
    TabSheet2 = page("TabSheet2", QStringLiteral("Advanced &Settings"));
    auto* TabSheet3 = page("TabSheet3", QStringLiteral("&About"));
    TabSheet4 = page("TabSheet4", QStringLiteral("test"));

    // ---- "&Signal": the selected symbol, its lamps, the symbol list and the alarms ----
    auto* GroupBox1 = MakeGroup(TabSheet1, "GroupBox1", QString(), 8, 4, 372, 124);
    MakeLabel(GroupBox1, "Label1", QStringLiteral("Symbol: "), 14, 18, 120);
    MakeLabel(GroupBox1, "Label2", QStringLiteral("Price: "), 14, 44, 120);
    auto* Label3 = MakeLabel(GroupBox1, "Label3", QStringLiteral("Market Time: "), 14, 70, 120);
    Label3->setToolTip(QStringLiteral("That is Greenwich Mean Time"));
    auto* Label5 = MakeLabel(GroupBox1, "Label5", QStringLiteral("Signal values: "), 14, 96, 120);
    Label5->setToolTip(
        QStringLiteral("Positive number indicates a long, negative numbers short, the largest "
                       "absolute value is 1"));
    Label6 = MakeLabel(GroupBox1, "Label6", QString(), 140, 18, 222);
    Label7 = MakeLabel(GroupBox1, "Label7", QString(), 140, 44, 222);
    Label8 = MakeLabel(GroupBox1, "Label8", QString(), 140, 70, 222);
    Label9 = MakeLabel(GroupBox1, "Label9", QString(), 140, 96, 222);
    for (QLabel* value : {Label6, Label7, Label8, Label9}) {
        value->setFont(OwnFont(value->font(), true, false));
        // The values come from the network: shown as they are, never read as markup.
        value->setTextFormat(Qt::PlainText);
    }

    GroupBox2 = MakeGroup(TabSheet1, "GroupBox2", QString(), 8, 132, 372, 84);
    Image17 = Make<QLabel>(GroupBox2, "Image17", 12, 27, 22, 33);
    Image17->setScaledContents(true);
    Image17->setToolTip(QStringLiteral(
        "Green up arrow for the bull market, down the red arrow for the bear market"));
    Image17->setProperty(kImageIndexProperty, -1);
    MakeLabel(GroupBox2, "Label10", QStringLiteral(" Long signals:"), 42, 19, 100);
    MakeLabel(GroupBox2, "Label11", QStringLiteral("Short signals:"), 42, 52, 100);
    for (int k = 0; k < 8; ++k) {
        const int x = 148 + k * 27;
        longLamps[k] = Make<QLabel>(GroupBox2, QStringLiteral("Image%1").arg(k + 1), x, 15, 25, 25);
        shortLamps[k] =
            Make<QLabel>(GroupBox2, QStringLiteral("Image%1").arg(k + 9), x, 48, 25, 25);
        for (QLabel* lamp : {longLamps[k], shortLamps[k]}) {
            // Unscaled at the top left of the lamp's place.
            lamp->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            SetLampImage(lamp, ImageList::LampOff);
        }
    }

    MakeLabel(TabSheet1, "Label27", QStringLiteral("Symbol list:"), 10, 224, 200);
    ListBox1 = Make<QListWidget>(TabSheet1, "ListBox1", 8, 243, 372, 242);

    auto* GroupBox3 =
        MakeGroup(TabSheet1, "GroupBox3", QStringLiteral("Alarm Set"), 390, 4, 388, 481);
    MakeLabel(GroupBox3, "Label12", QStringLiteral("Alarm Log:  "), 10, 22, 200);
    Memo1 = Make<QPlainTextEdit>(GroupBox3, "Memo1", 10, 41, 368, 190);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MakeLabel(GroupBox3, "Label13", QStringLiteral("Lamp number for open:"), 10, 245, 160);
    ComboBox1 = MakeList(GroupBox3, "ComboBox1",
                         {QStringLiteral("None"), QStringLiteral("1"), QStringLiteral("2"),
                          QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5"),
                          QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")},
                         3, 172, 241, 72);
    ComboBox1->setToolTip(QStringLiteral(
        "When the lamps is more than this number, you are prompted to open a order."));
    CheckBox2 = Make<QCheckBox>(GroupBox3, "CheckBox2", 262, 243, 116, 21);
    CheckBox2->setText(QStringLiteral("Sound Alarm "));
    MakeLabel(GroupBox3, "Label14", QStringLiteral("当前持仓："), 10, 277, 200);
    ListView1 = Make<QTreeWidget>(GroupBox3, "ListView1", 10, 296, 368, 140);
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setAllColumnsShowFocus(true);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setColumnCount(3);
    ListView1->setHeaderLabels(
        {QStringLiteral("Symbol"), QStringLiteral("Type"), QStringLiteral("Number")});
    ListView1->header()->setStretchLastSection(true);
    ListView1->setColumnWidth(0, 130);
    ListView1->setColumnWidth(1, 110);
    Button6 = MakeButton(GroupBox3, "Button6", QStringLiteral("清除"), 297, 444);

    // ---- "Advanced &Settings": sensitivity, hints and the terminal bridge ----
    auto* Label15 =
        MakeLabel(TabSheet2, "Label15", QStringLiteral("Every lamp signal  value: "), 12, 18, 180);
    Label15->setToolTip(
        QStringLiteral("Namely, this value is smaller then the signal more sensitive to"));
    Edit1 = Make<QLineEdit>(TabSheet2, "Edit1", 196, 14, 96, 25);
    Edit1->setReadOnly(true);
    Edit1->setText(QStringLiteral("0.03125"));
    TrackBar1 = Make<QSlider>(TabSheet2, "TrackBar1", 304, 10, 320, 34);
    TrackBar1->setOrientation(Qt::Horizontal);
    TrackBar1->setRange(1, 100);
    TrackBar1->setSingleStep(1);
    TrackBar1->setPageStep(10);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setTickInterval(5);
    TrackBar1->setValue(25);
    CheckBox1 = Make<QCheckBox>(TabSheet2, "CheckBox1", 650, 16, 126, 21);
    CheckBox1->setText(QStringLiteral("Show hint "));
    CheckBox1->setChecked(true);

    auto* GroupBox4 =
        MakeGroup(TabSheet2, "GroupBox4",
                  QStringLiteral("MT4 (Meta trader 4.0) auto trade Settings  "), 8, 52, 770, 186);
    MakeLabel(GroupBox4, "Label16", QStringLiteral("Select MT4 install directory :        "), 12,
              28, 236);
    Edit2 = Make<QLineEdit>(GroupBox4, "Edit2", 250, 24, 330, 25);
    Edit2->setReadOnly(true);
    Button1 = MakeButton(GroupBox4, "Button1", QStringLiteral("Select"), 590, 23);
    Button2 = MakeButton(GroupBox4, "Button2", QStringLiteral("&Call MT4"), 678, 23);
    MakeLabel(GroupBox4, "Label17",
              QStringLiteral("1. 自动交易需要 MetaTrader 4 交易终端，可从下面的地址下载安装："), 12,
              62, 746);
    Label18 = MakeLink(GroupBox4, "Label18",
                       QStringLiteral("https://www.metatrader4.com/en/download"), 30, 84, 500);
    MakeLabel(
        GroupBox4, "Label19",
        QStringLiteral(
            "2. 点击“Select”选择 MT4 的安装目录，程序会把智能交易系统 Orvanel.ex4 安装进去。"),
        12, 110, 746);
    MakeLabel(GroupBox4, "Label20",
              QStringLiteral("3. 还没有真实交易账户？可在下面的地址找到经纪商并开户："), 12, 136,
              746);
    Label23 = MakeLink(GroupBox4, "Label23",
                       QStringLiteral("https://www.metatrader4.com/en/brokers"), 30, 158, 500);
    // Alarm steps as desktop notifications, above the expert-advisor help.
    CheckBox3 = Make<QCheckBox>(TabSheet2, "CheckBox3", 12, 244, 400, 21);
    CheckBox3->setText(QStringLiteral("Desktop notifications for alarms "));
    CheckBox3->setChecked(true);
    // The help keeps its place and gives its right half to the terminal list.
    Memo3 = MakeMemo(TabSheet2, "Memo3", 8, 268, 400, 217);
    BuildTerminalWidgets();

    // ---- "&About": instructions, product and support ----
    MakeLabel(TabSheet3, "Label21", QStringLiteral("Instructions for use:  "), 10, 8, 300);
    Memo2 = MakeMemo(TabSheet3, "Memo2", 8, 28, 540, 457);
    Memo2->setReadOnly(true);
    auto* GroupBox5 = MakeGroup(TabSheet3, "GroupBox5", QString(), 558, 22, 220, 463);
    Label22 = MakeLabel(GroupBox5, "Label22", QString(), 14, 24, 196, 44);
    Label22->setWordWrap(true);
    Label22->setFont(OwnFont(Label22->font(), true, false, 2));
    MakeLabel(GroupBox5, "Label24", QStringLiteral("Product Homepage:"), 14, 84, 196);
    Label26 = MakeLink(GroupBox5, "Label26", QStringLiteral("https://orvanel.example.com/   "), 14,
                       106, 196);
    MakeLabel(GroupBox5, "Label28", QStringLiteral("Support: "), 14, 140, 196);
    Label25 =
        MakeLink(GroupBox5, "Label25", QStringLiteral("support@orvanel.example.com"), 14, 162, 196);
    // The version label shows the program's version after one blank, as the design has it.
    MakeLabel(GroupBox5, "Label29", u' ' + QLatin1String(kVersionText), 14, 200, 100);
    auto* Label30 =
        MakeLabel(GroupBox5, "Label30", QStringLiteral(ORVANEL_UI_LANGUAGE_MARKER), 120, 200, 40);
    Label30->setVisible(false);
    Button7 = MakeButton(GroupBox5, "Button7", QStringLiteral("Update"), 14, 232);

    // ---- "test": the mirror list, its index and the hidden close threshold ----
    Label31 = MakeLabel(TabSheet4, "Label31", QStringLiteral("0"), 12, 14, 60);
    Edit3 = Make<QLineEdit>(TabSheet4, "Edit3", 80, 10, 120, 25);
    Memo4 = MakeMemo(TabSheet4, "Memo4", 8, 44, 770, 441);
    Memo4->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo4->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* Label32 =
        MakeLabel(TabSheet4, "Label32", QStringLiteral("Lamp number for close: "), 220, 14, 160);
    Label32->setVisible(false);
    ComboBox2 = MakeList(
        TabSheet4, "ComboBox2",
        {QStringLiteral("None"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"),
         QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"),
         QStringLiteral("7"), QStringLiteral("8")},
        1, 384, 10, 72);
    ComboBox2->setToolTip(QStringLiteral(
        "When the lamps is less than this number, you are prompted to close a order."));
    ComboBox2->setVisible(false);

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

// ---- "Advanced &Settings": the terminal list beside the help ----
// Every terminal the signal files go to, row 0 being the directory of the field above, with the
// broker's symbol names of the selected row below it.
void TForm1::BuildTerminalWidgets() {
    QGroupBox* group =
        MakeGroup(TabSheet2, "TerminalGroup", QStringLiteral("Terminals"), 416, 244, 362, 241);
    terminals_ = Make<QTreeWidget>(group, "TerminalList", 8, 20, 346, 118);
    terminals_->setRootIsDecorated(false);
    terminals_->setItemsExpandable(false);
    terminals_->setUniformRowHeights(true);
    terminals_->setSelectionMode(QAbstractItemView::SingleSelection);
    terminals_->setSelectionBehavior(QAbstractItemView::SelectRows);
    terminals_->setAllColumnsShowFocus(true);
    terminals_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    terminals_->setColumnCount(4);
    terminals_->setHeaderLabels({QStringLiteral("Directory"), QStringLiteral("Prefix"),
                                 QStringLiteral("Suffix"), QStringLiteral("Map")});
    terminals_->header()->setStretchLastSection(true);
    terminals_->setColumnWidth(0, 170);
    terminals_->setColumnWidth(1, 50);
    terminals_->setColumnWidth(2, 50);
    terminals_->setToolTip(
        QStringLiteral("The signal files go to every terminal; \"Call MT4\" starts the selected "
                       "one"));

    MakeLabel(group, "TerminalPrefixLabel", QStringLiteral("Prefix:"), 8, 148, 50);
    terminalPrefix_ = Make<QLineEdit>(group, "TerminalPrefix", 60, 144, 110, 25);
    MakeLabel(group, "TerminalSuffixLabel", QStringLiteral("Suffix:"), 184, 148, 50);
    terminalSuffix_ = Make<QLineEdit>(group, "TerminalSuffix", 236, 144, 118, 25);
    MakeLabel(group, "TerminalMapLabel", QStringLiteral("Map:"), 8, 178, 50);
    terminalMap_ = Make<QLineEdit>(group, "TerminalMap", 60, 174, 294, 25);
    terminalMap_->setToolTip(QStringLiteral(
        "Broker names of single symbols, for example EURUSD=EURUSD.pro;GBPUSD=GBPUSDm"));
    terminalPrefix_->setToolTip(
        QStringLiteral("Put before every symbol's file name, for example \"m.\""));
    terminalSuffix_->setToolTip(
        QStringLiteral("Put after every symbol's file name, for example \"m\" for EURUSDm"));

    terminalAdd_ = MakeButton(group, "TerminalAdd", QStringLiteral("Add"), 8, 206);
    terminalRemove_ = MakeButton(group, "TerminalRemove", QStringLiteral("Remove"), 97, 206);
}

}  // namespace orvanel
