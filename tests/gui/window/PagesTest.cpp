// The pages behind the first (Advanced Settings, About and the hidden diagnostics page) make their
// controls when first shown. Until then none of their controls exist and the session alone holds
// their values; once shown, a page paints the session's values as they are then and carries the
// language file's texts, as a page made with the window would.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "GuiFixture.h"
#include "SoapMirror.h"
#include "app/AboutPage.h"
#include "app/DiagnosticsPage.h"
#include "app/SettingsPage.h"
#include "app/TForm1.h"
#include "i18n/LanguageFile.h"
#include "session/Session.h"
#include "settings/Settings.h"

namespace orvanel {
namespace {

using guitest::Control;

// A language file whose every page caption ends in the language's tag, so a page that missed its
// language shows a design text instead.
std::string LanguageText(const std::string& id, const std::string& tag) {
    return "!LanguageID=" + id + "\r\n" + "help=help.txt\r\n" + "ea_help=ea.txt\r\n" +
           "orvanel_pro=Title " + tag + "\r\n" + "TForm1.TabSheet2.Caption=Settings " + tag +
           "\r\n" + "TForm1.CheckBox1.Caption=Hints " + tag + "\r\n" +
           "TForm1.GroupBox4.Caption=Terminal " + tag + "\r\n" +
           "TForm1.TerminalList.Columns.Item1.Caption=Before " + tag + "\r\n" +
           "TForm1.AlertsButton.Caption=Alerts " + tag + "\r\n" +
           "TForm1.Memo3.AccessibleName=Expert help " + tag + "\r\n" +
           "TForm1.Label21.Caption=How to " + tag + "\r\n" + "TForm1.Button7.Caption=Check " + tag +
           "\r\n" + "TForm1.Label32.Caption=Close at " + tag + "\r\n" +
           "TForm1.ComboBox2.Items.Text=None<BR>0<BR>1<BR>2<BR>3<BR>4<BR>five " + tag +
           "<BR>6<BR>7<BR>8\r\n";
}

// The controls of each page, a few of each kind, and those the form hides; none exists before the
// page is shown.
struct PageControls {
    const char* page;
    std::vector<const char*> shown;
    std::vector<const char*> hidden;
};
const PageControls kPages[] = {
    {"TabSheet2",
     {"Edit1", "TrackBar1", "CheckBox1", "Edit2", "Memo3", "TerminalList", "TerminalPrefix",
      "AlertsButton"},
     {}},
    {"TabSheet3", {"Memo2", "Label22", "Label26", "Button7"}, {"Label30"}},
    {"TabSheet4", {"Edit3", "Memo4", "Label31"}, {"ComboBox2", "Label32"}},
};

class WindowPages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        appDir_ = dir_.path().toStdString() + "/";
        ASSERT_TRUE(guitest::WriteAppFiles(appDir_, LanguageText("1033", "EN"), "Help line\r\n",
                                           mirror_.BaseUrl()));
        ASSERT_TRUE(guitest::WriteBytes(appDir_ + "CHS.txt", LanguageText("2052", "CN")));
        ASSERT_TRUE(guitest::WriteBytes(appDir_ + "server.txt",
                                        mirror_.BaseUrl() + "\r\n" + mirror_.BaseUrl() + "\r\n"));
        ASSERT_TRUE(guitest::WriteBytes(
            appDir_ + "orvanel.INI",
            "[Form]\r\nhint=0\r\nCloseS=3\r\nMaxS=40\r\nserverindex=1\r\nmt4-path=/opt/mt4\r\n"
            "[Notifications]\r\nenabled=0\r\n"));
        mirror_.SetMirrorList(mirror_.BaseUrl() + "\r\n" + mirror_.BaseUrl() + "\r\n");
        mirror_.SetPayload(clock_.Payload({{"EURUSD", "0"}}));
    }

    AppEnvironment Env() { return guitest::LoopbackEnv(appDir_, &sink_); }

    static void ExpectNotMade(const TForm1& form) {
        for (const PageControls& page : kPages) {
            SCOPED_TRACE(page.page);
            EXPECT_FALSE(form.findChild<LazyPage*>(QString::fromLatin1(page.page))->Built());
            for (const auto* names : {&page.shown, &page.hidden}) {
                for (const char* name : *names) {
                    EXPECT_EQ(form.findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;
                }
            }
        }
    }

    QTemporaryDir dir_;
    std::string appDir_;
    guitest::SoapMirror mirror_;
    guitest::RecordingSink sink_;
    guitest::SignalClock clock_;
};

class WindowPagesLanguage : public WindowPages,
                            public ::testing::WithParamInterface<const char*> {};

// Each build language: a page shown for the first time carries its language file's texts (the
// tab's caption, captions, column headers, list items, accessible names, a control another part
// adds) and the session's values as they are at that moment, also those changed since the start.
TEST_P(WindowPagesLanguage, EachPageIsMadeWhenFirstShownWithTheSessionsValuesAndItsTexts) {
    const QString tag = QString::fromLatin1(std::string(GetParam()) == "cn" ? "CN" : "EN");
    AppEnvironment env = Env();
    SessionEnvironment sessionEnv = env.ForSession();
    sessionEnv.languageMarker = GetParam();
    Session session(sessionEnv);
    TForm1 form(session, env);
    form.show();
    guitest::SettleStartup(form, 10000);
    ExpectNotMade(form);

    // Changes while the pages are not made need no painting: the pages paint the latest.
    session.SetSensitivity(60);
    session.SetCloseLamps(6);
    session.SetNotifications(true);

    auto* pages = Control<QTabWidget>(form, "PageControl1");
    auto* settings = form.findChild<LazyPage*>(QStringLiteral("TabSheet2"));
    EXPECT_EQ(pages->tabText(pages->indexOf(settings)), QStringLiteral("Settings ") + tag);
    for (const PageControls& page : kPages) {
        SCOPED_TRACE(page.page);
        auto* shown = form.findChild<LazyPage*>(QString::fromLatin1(page.page));
        pages->setTabVisible(pages->indexOf(shown), true);
        pages->setCurrentWidget(shown);
        EXPECT_TRUE(shown->Built());
        for (const char* name : page.shown) {
            QWidget* control = form.findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_NE(control, nullptr) << name;
            EXPECT_TRUE(control->isVisible()) << name;
        }
        for (const char* name : page.hidden) {
            QWidget* control = form.findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_NE(control, nullptr) << name;
            EXPECT_FALSE(control->isVisible()) << name;
        }
    }

    EXPECT_FALSE(Control<QCheckBox>(form, "CheckBox1")->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(form, "CheckBox3")->isChecked());
    EXPECT_EQ(Control<QSlider>(form, "TrackBar1")->value(), 60);
    EXPECT_EQ(Control<QLineEdit>(form, "Edit1")->text(),
              QString::fromStdString(session.PerLamp().text));
    EXPECT_EQ(Control<QLineEdit>(form, "Edit2")->text(), QStringLiteral("/opt/mt4"));
    EXPECT_EQ(Control<QTreeWidget>(form, "TerminalList")->topLevelItem(0)->text(0),
              QStringLiteral("/opt/mt4"));
    EXPECT_EQ(Control<QPlainTextEdit>(form, "Memo3")->toPlainText(), QStringLiteral("Expert help"));
    EXPECT_EQ(Control<QPlainTextEdit>(form, "Memo2")->toPlainText(), QStringLiteral("Help line"));
    EXPECT_EQ(Control<QPlainTextEdit>(form, "Memo4")->toPlainText(), session.MirrorLines());
    EXPECT_EQ(Control<QLabel>(form, "Label31")->text(), QStringLiteral("1"));
    EXPECT_EQ(Control<QComboBox>(form, "ComboBox2")->currentText(), QStringLiteral("five ") + tag);
    EXPECT_TRUE(Control<QPushButton>(form, "Button7")->isEnabled());

    const std::map<std::string, QString> captions = {
        {"CheckBox1", Control<QAbstractButton>(form, "CheckBox1")->text()},
        {"GroupBox4", Control<QGroupBox>(form, "GroupBox4")->title()},
        {"TerminalList", Control<QTreeWidget>(form, "TerminalList")->headerItem()->text(1)},
        {"AlertsButton", Control<QAbstractButton>(form, "AlertsButton")->text()},
        {"Memo3", Control<QWidget>(form, "Memo3")->accessibleName()},
        {"Label21", Control<QLabel>(form, "Label21")->text()},
        {"Button7", Control<QAbstractButton>(form, "Button7")->text()},
        {"Label32", Control<QLabel>(form, "Label32")->text()},
        {"Label22", Control<QLabel>(form, "Label22")->text()},
    };
    const std::map<std::string, QString> expected = {
        {"CheckBox1", "Hints " + tag},     {"GroupBox4", "Terminal " + tag},
        {"TerminalList", "Before " + tag}, {"AlertsButton", "Alerts " + tag},
        {"Memo3", "Expert help " + tag},   {"Label21", "How to " + tag},
        {"Button7", "Check " + tag},       {"Label32", "Close at " + tag},
        {"Label22", "Title " + tag},
    };
    EXPECT_EQ(captions, expected);

    // Made, the pages hand the user's edits to the session.
    Control<QCheckBox>(form, "CheckBox1")->setChecked(true);
    Control<QSlider>(form, "TrackBar1")->setValue(80);
    Control<QComboBox>(form, "ComboBox2")->setCurrentIndex(2);
    EXPECT_TRUE(session.Settings().hint);
    EXPECT_EQ(session.Settings().sensitivity, 80);
    EXPECT_EQ(Control<QLineEdit>(form, "Edit1")->text(),
              QString::fromStdString(session.PerLamp().text));
    EXPECT_EQ(session.Settings().closeLamps, 2);
}

INSTANTIATE_TEST_SUITE_P(BuildLanguages, WindowPagesLanguage, ::testing::Values("en", "cn"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// What the pages' controls would show is read from the session: pages never shown lose nothing
// at the close, and "Update" asked for before the About page was made shows on it as running.
TEST_F(WindowPages, PagesNeverShownLoseNothingAndShowWhatHappenedMeanwhile) {
    auto unseen = guitest::StartWindow(Env(), 10000);
    ExpectNotMade(*unseen);
    unseen->close();
    ExpectNotMade(*unseen);
    const Settings saved = LoadSettings(appDir_ + "orvanel.INI");
    EXPECT_FALSE(saved.hint);
    EXPECT_FALSE(saved.notifications);
    EXPECT_EQ(saved.closeLamps, 3);
    EXPECT_EQ(saved.sensitivity, 40);
    EXPECT_EQ(saved.serverIndex, 1);
    EXPECT_EQ(saved.terminals.front().path, "/opt/mt4");
    unseen.reset();

    mirror_.SetVersion(200, "2.1");
    mirror_.HoldVersion(true);
    auto form = guitest::StartWindow(Env(), 10000);
    form->Button7Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mirror_.VersionRequests() == 1; }, 10000));
    ExpectNotMade(*form);
    EXPECT_FALSE(Control<QPushButton>(form, "Button7")->isEnabled());
    mirror_.HoldVersion(false);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Control<QPushButton>(form, "Button7")->isEnabled(); }, 10000));
    EXPECT_EQ(mirror_.VersionRequests(), 1);
}

// The controls and their texts of a page, by name.
std::map<QString, QString> PageTexts(const QWidget& page) {
    std::map<QString, QString> texts;
    for (const QWidget* control : page.findChildren<QWidget*>()) {
        const QString name = control->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) {
            continue;
        }
        QString text = control->toolTip() + u'|' + control->accessibleName() + u'|';
        if (const auto* label = qobject_cast<const QLabel*>(control)) {
            text += label->text();
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(control)) {
            text += button->text();
        } else if (const auto* group = qobject_cast<const QGroupBox*>(control)) {
            text += group->title();
        } else if (const auto* combo = qobject_cast<const QComboBox*>(control)) {
            for (int i = 0; i < combo->count(); ++i) {
                text += combo->itemText(i) + u';';
            }
            text += QString::number(combo->currentIndex());
        } else if (const auto* tree = qobject_cast<const QTreeWidget*>(control)) {
            for (int column = 0; column < tree->columnCount(); ++column) {
                text += tree->headerItem()->text(column) + u';';
            }
        }
        texts[name] = text;
    }
    return texts;
}

LanguageFile Table(const char* text) {
    LanguageFile table;
    table.Parse(text);
    return table;
}

// Languages given one after the other before a page is made reach it as they would have reached
// a page made first: each in turn, a later one leaving what it has no key for as the earlier one
// made it. A page made already is relabelled without its controls telling anyone.
TEST(WindowDesignedPages, LanguagesGivenBeforeThePageIsMadeReachItAsIfItHadBeenMadeFirst) {
    const LanguageFile first = Table(
        "TForm1.CheckBox1.Caption=Hints one\r\n"
        "TForm1.Label15.Caption=Value one\r\n"
        "TForm1.Label21.Caption=How to one\r\n"
        "TForm1.Label24.Caption=Home one\r\n"
        "TForm1.Label32.Caption=Close at one\r\n"
        "TForm1.ComboBox2.Items.Text=n<BR>0<BR>1<BR>2<BR>3<BR>4<BR>5<BR>6<BR>7<BR>8\r\n");
    const LanguageFile second = Table(
        "TForm1.CheckBox1.Caption=Hints two\r\n"
        "TForm1.Label21.Caption=How to two\r\n"
        "TForm1.Label32.Caption=Close at two\r\n"
        "TForm1.TerminalList.Columns.Item0.Caption=Folder two\r\n");
    struct Case {
        const char* page;
        std::function<std::unique_ptr<DesignedPage>()> make;
        std::map<QString, QString> texts;  // name -> the text the label or button must end in
    };
    const Case cases[] = {
        {"settings",
         [] { return std::make_unique<SettingsPage>(); },
         {{"CheckBox1", "Hints two"}, {"Label15", "Value one"}}},
        {"about",
         [] { return std::make_unique<AboutPage>(); },
         {{"Label21", "How to two"}, {"Label24", "Home one"}}},
        {"diagnostics",
         [] { return std::make_unique<DiagnosticsPage>(); },
         {{"Label32", "Close at two"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const std::unique_ptr<DesignedPage> early = c.make();
        early->EnsureBuilt();
        std::vector<std::unique_ptr<QSignalSpy>> comboSpies;
        for (QComboBox* combo : early->findChildren<QComboBox*>()) {
            comboSpies.push_back(
                std::make_unique<QSignalSpy>(combo, &QComboBox::currentIndexChanged));
        }
        early->ApplyLanguage(first);
        early->ApplyLanguage(second);
        for (const auto& spy : comboSpies) {
            EXPECT_EQ(spy->count(), 0);
        }

        const std::unique_ptr<DesignedPage> late = c.make();
        late->ApplyLanguage(first);
        late->ApplyLanguage(second);
        EXPECT_FALSE(late->Built());
        EXPECT_TRUE(late->findChildren<QWidget*>().isEmpty());
        late->EnsureBuilt();
        const std::map<QString, QString> texts = PageTexts(*late);
        EXPECT_EQ(texts, PageTexts(*early));
        for (const auto& [name, text] : c.texts) {
            ASSERT_TRUE(texts.count(name)) << name.toStdString();
            EXPECT_TRUE(texts.at(name).endsWith(text)) << texts.at(name).toStdString();
        }
    }
}

}  // namespace
}  // namespace orvanel
