#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "GuiFixture.h"
#include "SoapMirror.h"
#include "app/DesignedPage.h"
#include "app/TForm1.h"
#include "app/WindowRelabel.h"
#include "i18n/LanguageFile.h"

namespace orvanel {
namespace {

const std::string kDataDir = ORVANEL_DATA_DIR;

// What the start-up needs besides the window's texts, so every control keeps its design.
constexpr const char* kPlainLanguage =
    "!LanguageID=1033\r\n"
    "help=help.txt\r\n"
    "ea_help=ea.txt\r\n";

template <typename T>
T* Find(const QObject& root, const char* name) {
    T* child = guitest::FindControl<T>(root, name);
    EXPECT_NE(child, nullptr) << name;
    return child;
}

QList<QLabel*> Panels(const QObject& form) {
    QStatusBar* statusBar = Find<QStatusBar>(form, "StatusBar1");
    return statusBar != nullptr ? statusBar->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)
                                : QList<QLabel*>{};
}

// Labels whose captions the program writes: the version, the build's language marker and the
// mirror index. A language file has no business with them.
bool ProgramOwned(const QString& name) {
    return name == u"Label29" || name == u"Label30" || name == u"Label31";
}

// Every text a language file can address in the window, by its key, as the window shows it now;
// lists are joined by "\n". Empty texts are left out: there is nothing to relabel. Fields and
// memos hold values and files (the per-lamp value, the help texts, the logs), never design text.
std::map<std::string, QString> WindowTexts(const QWidget& window) {
    std::map<std::string, QString> texts;
    const auto add = [&texts](const std::string& key, const QString& text) {
        if (!text.isEmpty()) {
            texts[key] = text;
        }
    };
    add("TForm1.Caption", window.windowTitle());
    // The pages made from forms of their own are the window's (the History and Overview pages
    // speak keys of their own).
    for (DesignedPage* page : window.findChildren<DesignedPage*>()) {
        page->EnsureBuilt();
    }
    for (QObject* part : window.findChildren<QObject*>()) {
        const QString name = part->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || ProgramOwned(name)) {
            continue;
        }
        const std::string prefix = "TForm1." + name.toStdString() + ".";
        if (auto* action = qobject_cast<QAction*>(part)) {
            add(prefix + "Caption", action->text());
            continue;
        }
        if (auto* tray = qobject_cast<QSystemTrayIcon*>(part)) {
            add(prefix + "Hint", tray->toolTip());
            continue;
        }
        auto* widget = qobject_cast<QWidget*>(part);
        if (widget == nullptr) {
            continue;
        }
        add(prefix + "Hint", widget->toolTip());
        // The arrow's name and the chart's description are painted with what they show (their
        // sentences have keys of their own); the tab bar's scroll buttons are named by Qt.
        const bool qtOwn = qobject_cast<QTabBar*>(widget->parentWidget()) != nullptr;
        if (name != u"Image17" && !qtOwn) {
            add(prefix + "AccessibleName", widget->accessibleName());
        }
        if (name != u"HistoryChart") {
            add(prefix + "AccessibleDescription", widget->accessibleDescription());
        }
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            add(prefix + "Caption", label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            add(prefix + "Caption", button->text());
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            add(prefix + "Caption", group->title());
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            QStringList items;
            for (int i = 0; i < combo->count(); ++i) {
                items << combo->itemText(i);
            }
            add(prefix + "Items.Text", items.join(u'\n'));
        } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
            QStringList items;
            for (int i = 0; i < list->count(); ++i) {
                items << list->item(i)->text();
            }
            add(prefix + "Items.Text", items.join(u'\n'));
        } else if (auto* tree = qobject_cast<QTreeWidget*>(widget)) {
            for (int column = 0; column < tree->columnCount(); ++column) {
                add(prefix + "Columns.Item" + std::to_string(column) + ".Caption",
                    tree->headerItem()->text(column));
            }
        } else if (auto* statusBar = qobject_cast<QStatusBar*>(widget)) {
            const QList<QLabel*> panels =
                statusBar->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
            for (int panel = 0; panel < panels.size(); ++panel) {
                add(prefix + "Panels.Item" + std::to_string(panel) + ".Text",
                    panels[panel]->text());
            }
        }
        for (QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
            if (auto* tabs = qobject_cast<QTabWidget*>(up); tabs && tabs->indexOf(widget) >= 0) {
                add(prefix + "Caption", tabs->tabText(tabs->indexOf(widget)));
                break;
            }
        }
    }
    return texts;
}

// A language value as the window shows it: "<BR>" and line breaks become "\n".
QString Shown(const LanguageFile& file, const std::string& key) {
    return ValueLines(QString::fromStdString(file.Translate(key))).join(u'\n');
}

bool IsLatin(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x250; });
}

class DetailsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        appDir_ = dir_.path().toStdString() + "/";
        WriteLanguage(kPlainLanguage);
        mirror_.SetPayload(clock_.Payload({{"EURUSD", "0"}}));
    }

    void WriteLanguage(const std::string& content) {
        ASSERT_TRUE(guitest::WriteAppFiles(appDir_, content, "Help\r\n", mirror_.BaseUrl()));
    }

    AppEnvironment Env() {
        AppEnvironment env = guitest::LoopbackEnv(appDir_, &sink_);
        env.systemTrayAvailable = [] { return true; };
        return env;
    }

    // The window as its construction leaves it: relabelled, the first poll not yet answered.
    std::unique_ptr<TForm1> Build() { return std::make_unique<TForm1>(Env()); }
    void Settle(TForm1& form) { guitest::SettleStartup(form, 10000); }
    std::unique_ptr<TForm1> Start() { return guitest::StartWindow(Env(), 10000); }

    QTemporaryDir dir_;
    std::string appDir_;
    guitest::SoapMirror mirror_;
    guitest::RecordingSink sink_;
    guitest::SignalClock clock_;
};

// ---- The frame and the design values, read from the window ----

TEST_F(DetailsTest, WindowHasItsFixedFrameCentredAtStart) {
    auto form = Start();
    EXPECT_EQ(form->size(), QSize(792, 566));
    EXPECT_EQ(form->minimumSize(), form->size());
    EXPECT_EQ(form->maximumSize(), form->size());
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    ASSERT_NE(form->screen(), nullptr);
    const QPoint offset =
        form->frameGeometry().center() - form->screen()->availableGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 1) << offset.x() << "," << offset.y();

    // A one-panel status line without a size grip, and the pages in order ("History" after
    // "Signal", "Overview" after "History"), the last of them hidden.
    QStatusBar* statusBar = Find<QStatusBar>(*form, "StatusBar1");
    ASSERT_NE(statusBar, nullptr);
    EXPECT_FALSE(statusBar->isSizeGripEnabled());
    EXPECT_EQ(Panels(*form).size(), 1);
    QTabWidget* pages = Find<QTabWidget>(*form, "PageControl1");
    ASSERT_NE(pages, nullptr);
    QStringList names;
    for (int i = 0; i < pages->count(); ++i) {
        names << pages->widget(i)->objectName();
    }
    EXPECT_EQ(names, (QStringList{"TabSheet1", "HistoryPage", "OverviewPage", "TabSheet2",
                                  "TabSheet3", "TabSheet4"}));
    EXPECT_FALSE(pages->isTabVisible(pages->count() - 1));
}

TEST_F(DetailsTest, ControlsCarryTheirDesignValues) {
    auto form = Start();
    QSlider* slider = Find<QSlider>(*form, "TrackBar1");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->minimum(), 1);
    EXPECT_EQ(slider->maximum(), 100);
    EXPECT_EQ(slider->singleStep(), 1);
    EXPECT_EQ(slider->value(), 25);
    EXPECT_EQ(slider->orientation(), Qt::Horizontal);
    EXPECT_EQ(slider->tickPosition(), QSlider::TicksBelow);

    for (int k = 1; k <= 16; ++k) {
        const std::string name = "Image" + std::to_string(k);
        QLabel* lamp = Find<QLabel>(*form, name.c_str());
        ASSERT_NE(lamp, nullptr);
        EXPECT_EQ(lamp->size(), QSize(25, 25)) << name;
    }
    QLabel* arrow = Find<QLabel>(*form, "Image17");
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(arrow->size(), QSize(22, 33));
    EXPECT_TRUE(arrow->hasScaledContents());

    struct FieldCase {
        const char* name;
        bool readOnly;
    };
    for (const FieldCase c :
         {FieldCase{"Edit1", true}, FieldCase{"Edit2", true}, FieldCase{"Edit3", false}}) {
        QLineEdit* field = Find<QLineEdit>(*form, c.name);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->isReadOnly(), c.readOnly) << c.name;
    }
    EXPECT_EQ(Find<QLineEdit>(*form, "Edit1")->text(), QStringLiteral("0.03125"));

    struct MemoCase {
        const char* name;
        bool readOnly;
        Qt::ScrollBarPolicy horizontal;
        QPlainTextEdit::LineWrapMode wrap;
    };
    const MemoCase memos[] = {
        {"Memo1", false, Qt::ScrollBarAlwaysOn, QPlainTextEdit::NoWrap},
        {"Memo2", true, Qt::ScrollBarAlwaysOff, QPlainTextEdit::WidgetWidth},
        {"Memo3", false, Qt::ScrollBarAlwaysOff, QPlainTextEdit::WidgetWidth},
        {"Memo4", false, Qt::ScrollBarAsNeeded, QPlainTextEdit::NoWrap},
    };
    for (const MemoCase& c : memos) {
        QPlainTextEdit* memo = Find<QPlainTextEdit>(*form, c.name);
        ASSERT_NE(memo, nullptr);
        EXPECT_EQ(memo->isReadOnly(), c.readOnly) << c.name;
        EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn) << c.name;
        EXPECT_EQ(memo->horizontalScrollBarPolicy(), c.horizontal) << c.name;
        EXPECT_EQ(memo->lineWrapMode(), c.wrap) << c.name;
    }

    QTreeWidget* positions = Find<QTreeWidget>(*form, "ListView1");
    ASSERT_NE(positions, nullptr);
    EXPECT_EQ(positions->columnCount(), 3);
    EXPECT_EQ(positions->selectionBehavior(), QAbstractItemView::SelectRows);

    // The hidden parts of the design: the build's language marker and the close threshold.
    for (const char* name : {"Label30", "Label32", "ComboBox2"}) {
        QWidget* hidden = Find<QWidget>(*form, name);
        ASSERT_NE(hidden, nullptr);
        EXPECT_TRUE(hidden->isHidden()) << name;
    }
    EXPECT_EQ(Find<QLabel>(*form, "Label30")->text(), QStringLiteral("en"));
    struct ListCase {
        const char* name;
        int first;
    };
    for (const ListCase c : {ListCase{"ComboBox1", 1}, ListCase{"ComboBox2", 0}}) {
        QComboBox* combo = Find<QComboBox>(*form, c.name);
        ASSERT_NE(combo, nullptr);
        QStringList expected{QStringLiteral("None")};
        for (int n = c.first; n <= 8; ++n) {
            expected << QString::number(n);
        }
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) {
            items << combo->itemText(i);
        }
        EXPECT_EQ(items, expected) << c.name;
    }
}

// The English file repeats the window's English design texts exactly (the layout was made for
// them) and translates the Chinese ones; the keys come from the window, not from a list.
TEST_F(DetailsTest, EnglishFileRepeatsTheDesignTextsOfTheWindow) {
    auto form = Build();
    const std::map<std::string, QString> design = WindowTexts(*form);
    Settle(*form);
    ASSERT_GT(design.size(), 40u);
    LanguageFile english;
    ASSERT_TRUE(english.Load(kDataDir + "ENU.txt"));
    for (const auto& [key, text] : design) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(english.Raw(key).has_value());
        if (IsLatin(text)) {
            EXPECT_EQ(Shown(english, key), text);
        } else {
            EXPECT_NE(Shown(english, key), text);
            EXPECT_TRUE(IsLatin(Shown(english, key))) << Shown(english, key).toStdString();
        }
    }
}

class ShippedLanguageTest : public DetailsTest,
                            public ::testing::WithParamInterface<const char*> {};

// A shipped file, in place of the build's language file, reaches every text of the window, and
// its default font becomes the window's.
TEST_P(ShippedLanguageTest, RelabelsTheWholeWindow) {
    std::map<std::string, QString> design;
    {
        auto plain = Build();
        design = WindowTexts(*plain);
        Settle(*plain);
    }
    // Everything shipped beside the executable, with the file under test as the build's one.
    const QDir shipped(QString::fromStdString(kDataDir));
    for (const QString& name : shipped.entryList(QDir::Files)) {
        QFile::remove(QString::fromStdString(appDir_) + name);
        ASSERT_TRUE(QFile::copy(shipped.filePath(name), QString::fromStdString(appDir_) + name));
    }
    LanguageFile file;
    ASSERT_TRUE(file.Load(kDataDir + GetParam()));
    WriteLanguage(guitest::ReadBytes(kDataDir + GetParam()));

    auto form = Build();
    const std::map<std::string, QString> shown = WindowTexts(*form);
    const QFont windowFont = form->font();
    Settle(*form);
    EXPECT_TRUE(sink_.errors.isEmpty()) << sink_.errors.join(u'|').toStdString();
    for (const auto& [key, text] : design) {
        SCOPED_TRACE(key);
        ASSERT_FALSE(Shown(file, key).isEmpty());
        const auto it = shown.find(key);
        ASSERT_NE(it, shown.end());
        EXPECT_EQ(it->second, Shown(file, key));
    }
    const FontDescription font = ParseFontDescription(file.Translate("!TranslationDefaultFont"));
    ASSERT_TRUE(font.name && font.size);
    EXPECT_EQ(windowFont.family(), QString::fromStdString(*font.name));
    EXPECT_EQ(windowFont.pointSize(), *font.size);
}

INSTANTIATE_TEST_SUITE_P(Shipped, ShippedLanguageTest, ::testing::Values("ENU.txt", "CHS.txt"),
                         [](const auto& info) { return std::string(info.param).substr(0, 3); });

// ---- Collections ----

// The window paints the session's connection status over the panel as it starts, so the rule
// is tried on the running window.
TEST_F(DetailsTest, CollectionItemsTakeTheirZeroBasedNumberAndOthersAreIgnored) {
    auto form = Start();
    ASSERT_TRUE(guitest::WriteBytes(appDir_ + "items.txt",
                                    "TForm1.StatusBar1.Panels.Item0.Text=Waiting for the poll\r\n"
                                    "TForm1.StatusBar1.Panels.Item1.Text=No second panel\r\n"
                                    "TForm1.StatusBar1.Panels.Item00.Text=Not the first panel\r\n"
                                    "TForm1.ListView1.Columns.Item0.Caption=Pair\r\n"
                                    "TForm1.ListView1.Columns.Item2.Caption=Lots\r\n"
                                    "TForm1.ListView1.Columns.Item3.Caption=No fourth column\r\n"
                                    "TForm1.ListView1.Columns.Item-1.Caption=No column\r\n"));
    LanguageFile table;
    ASSERT_TRUE(table.Load(appDir_ + "items.txt"));
    RelabelWindow(form.get(), "TForm1", table);

    const QList<QLabel*> panels = Panels(*form);
    ASSERT_EQ(panels.size(), 1);
    EXPECT_EQ(panels[0]->text(), QStringLiteral("Waiting for the poll"));
    QTreeWidget* positions = Find<QTreeWidget>(*form, "ListView1");
    ASSERT_NE(positions, nullptr);
    ASSERT_EQ(positions->columnCount(), 3);
    EXPECT_EQ(positions->headerItem()->text(0), QStringLiteral("Pair"));
    EXPECT_EQ(positions->headerItem()->text(1), QStringLiteral("Type"));
    EXPECT_EQ(positions->headerItem()->text(2), QStringLiteral("Lots"));

    // The panel is the connection status's place: the next poll writes it.
    mirror_.SetPayload(clock_.Payload({{"EURUSD", "0.1"}}));
    ASSERT_TRUE(guitest::PollOnce(*form, 10000));
    ASSERT_EQ(Panels(*form).size(), 1);
    EXPECT_EQ(Panels(*form)[0]->text(), QStringLiteral("Connected!"));
}

// ---- Fonts ----

TEST_F(DetailsTest, ControlsWithAFontOfTheirOwnKeepItUnlessTheFileNamesOne) {
    WriteLanguage(std::string(kPlainLanguage) +
                  "!TranslationDefaultFont=Courier New,20,BI,,clBlack,GB2312_CHARSET\r\n"
                  "TForm1.Label7.!Font=Serif,14,I\r\n"
                  "TForm1.Label25.!Font=,,B\r\n");
    const QFont design = QApplication::font();
    auto form = Start();
    ASSERT_TRUE(sink_.errors.isEmpty()) << sink_.errors.join(u'|').toStdString();

    // The default font sets the window's name and size; its style letters are not the window's.
    EXPECT_EQ(form->font().family(), QStringLiteral("Courier New"));
    EXPECT_EQ(form->font().pointSize(), 20);
    EXPECT_FALSE(form->font().bold());
    EXPECT_FALSE(form->font().italic());

    struct Case {
        const char* name;
        QString family;
        qreal points;
        bool bold;
        bool italic;
        bool underline;
    };
    const QString courier = QStringLiteral("Courier New");
    const qreal size = design.pointSizeF();
    const Case cases[] = {
        // Inherited: follows the window.
        {"Label1", courier, 20, false, false, false},
        {"Label27", courier, 20, false, false, false},
        // Own fonts keep family, size and style.
        {"Label6", design.family(), size, true, false, false},
        {"Label9", design.family(), size, true, false, false},
        {"Label22", design.family(), size + 2, true, false, false},
        {"Label18", design.family(), size, false, false, true},
        {"Label26", design.family(), size, false, false, true},
        // A "!Font" entry: its fields replace those of the own font, its letters the whole style.
        {"Label7", QStringLiteral("Serif"), 14, false, true, false},
        {"Label25", design.family(), size, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLabel* label = Find<QLabel>(*form, c.name);
        ASSERT_NE(label, nullptr);
        const QFont font = label->font();
        EXPECT_EQ(font.family(), c.family);
        EXPECT_DOUBLE_EQ(font.pointSizeF(), c.points);
        EXPECT_EQ(font.bold(), c.bold);
        EXPECT_EQ(font.italic(), c.italic);
        EXPECT_EQ(font.underline(), c.underline);
    }
}

// ---- The tray icon's buttons ----

TEST_F(DetailsTest, TrayContextOpensTheMenuAtThePointerAndDoubleOrMiddleClickRestores) {
    auto form = Start();
    auto* tray = Find<QSystemTrayIcon>(*form, "TrayIcon1");
    auto* menu = Find<QMenu>(*form, "PopupMenu1");
    auto* restore = Find<QAction>(*form, "N1");
    ASSERT_TRUE(tray && menu && restore);
    const QPoint pointer(140, 95);
    QCursor::setPos(pointer);
    ASSERT_EQ(QCursor::pos(), pointer);

    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        bool restores;
        bool opensMenu;
    };
    const Case cases[] = {
        {QSystemTrayIcon::Context, false, true},     {QSystemTrayIcon::DoubleClick, true, false},
        {QSystemTrayIcon::MiddleClick, true, false}, {QSystemTrayIcon::Trigger, false, false},
        {QSystemTrayIcon::Unknown, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reason));
        form->showMinimized();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->isVisible(); }, 2000));
        emit tray->activated(c.reason);
        QTest::qWait(10);
        EXPECT_EQ(form->isVisible(), c.restores);
        EXPECT_EQ(menu->isVisible(), c.opensMenu);
        if (c.opensMenu) {
            EXPECT_EQ(menu->pos(), pointer);
            menu->hide();
        }
        restore->trigger();
        ASSERT_TRUE(form->isVisible());
        ASSERT_FALSE(form->isMinimized());
    }

    // Where the notification area opened the menu already, the report leaves it where it is.
    const QPoint opened(300, 200);
    menu->popup(opened);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
    emit tray->activated(QSystemTrayIcon::Context);
    QTest::qWait(10);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->pos(), opened);
    menu->hide();
}

}  // namespace
}  // namespace orvanel

int main(int argc, char** argv) {
    return orvanel::guitest::RunGuiTests(argc, argv);
}
