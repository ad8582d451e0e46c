/*
 * Drives a real TForm1 window through its terminal list and checks the files that end up in fake
 * terminal folders on disk. The fixture lays out an application directory, a fake home and a
 * loopback mirror, and replaces both choosers with lambdas that the tests steer through answer_
 * and folderChoice_. A test arranges folders and settings first, because they have to be there
 * when StartWindow runs, then clicks buttons and polls new payloads. Results are read back from
 * the widgets, the session, the recorded messages and the signal files. Closing the window belongs
 * to the checks, since it empties the folders being fed.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FakeTerminals.h"
#include "GuiFixture.h"
#include "SoapMirror.h"
#include "app/TForm1.h"
#include "session/Session.h"
#include "settings/TerminalSettings.h"
#include "terminal/TerminalDiscovery.h"

namespace orvanel {
namespace {

using guitest::Control;
using guitest::LongLamps;
using guitest::ShortLamps;

namespace fs = std::filesystem;
using guitest::RecordingSink;
using guitest::SoapMirror;
using testing::FakeTerminals;

// The two captions are asserted below. Columns count from zero, so Item3 is what
// headerItem()->text(3) returns.
constexpr const char* kLanguageFile =
    "!LanguageID=1033\r\n"
    "help=help.txt\r\n"
    "ea_help=ea.txt\r\n"
    "TForm1.TerminalAdd.Caption=Add a terminal\r\n"
    "TForm1.TerminalList.Columns.Item3.Caption=Names\r\n";

// Sets an environment variable for the life of the fixture and puts the old value back.
class EnvironmentValue {
public:
    // A null value unsets the variable, while an empty but non-null one sets it to an empty
    // string. The old state is read in the initialiser list, before the body changes anything.
    EnvironmentValue(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    }
    ~EnvironmentValue() {
        // had_ keeps a variable that was unset apart from one that was set to nothing, so the
        // first is unset again instead of being left behind empty.
        if (had_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }

private:
    // Only the pointer is kept and the destructor uses it again, so the name has to outlive the
    // object; the callers here pass literals.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// The window lives in the test body and therefore goes before the fixture, which keeps sink_ and
// the this captured by the choosers valid for as long as it runs. Members are destroyed in reverse
// order, so HOME and WINEPREFIX are put back before fakes_ and dir_ go.
class TerminalListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(fakes_.valid());
        // File names are appended to this string directly, so it has to end in a slash.
        appDir_ = dir_.path().toStdString() + "/";
        ASSERT_TRUE(guitest::WriteAppFiles(appDir_, kLanguageFile, "Help\r\n", mirror_.BaseUrl()));
        ASSERT_TRUE(guitest::WriteBytes(appDir_ + "Orvanel.ex4", "EA"));
        // The start-up poll runs inside StartWindow, so the mirror needs a payload before any test
        // creates its window.
        mirror_.SetPayload(clock_.Payload({{"EURUSD", "0.1"}}));
        home_ = fakes_.root() / "home";
        fs::create_directories(home_);
        // With HOME on the fake home and WINEPREFIX unset, terminals installed for the user who
        // runs the tests stay out of the results.
        homeValue_ = std::make_unique<EnvironmentValue>("HOME", QByteArray(home_.c_str()));
        prefixValue_ = std::make_unique<EnvironmentValue>("WINEPREFIX", QByteArray());
    }

    AppEnvironment Env() {
        AppEnvironment env = guitest::LoopbackEnv(appDir_, &sink_);
        env.chooseDirectory = [this](const QString&, const QString&) {
            ++folderDialogs_;
            return folderChoice_;
        };
        // The list of found terminals answers as the user would once the scan has ended.
        env.chooseTerminal = [this](TerminalDiscovery& discovery) {
            // The wait keeps the event loop turning while the scan runs. This is an EXPECT because
            // an ASSERT returns without a value, which a lambda that returns a choice cannot do.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !discovery.IsRunning(); }, 10000));
            // Copied out so that a test can inspect what the scan found after the click has
            // returned.
            found_ = discovery.LastResult().terminals;
            return answer_(found_);
        };
        return env;
    }

    // An ASSERT that fails in here leaves only this helper; the test itself carries on with its
    // next line.
    void Poll(TForm1& form, const std::string& payload) {
        mirror_.SetPayload(payload);
        ASSERT_TRUE(guitest::PollOnce(form, 10000));
    }

    // A missing control is recorded as a failure and comes back as null, where Control would abort
    // the program. Callers therefore assert on the pointers before they use them.
    template <typename W>
    static W* Child(TForm1& form, const char* name) {
        W* widget = guitest::FindControl<W>(form, name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Reads the rows top to bottom, hidden ones included.
    static std::vector<QString> Column(QTreeWidget* list, int column) {
        std::vector<QString> cells;
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            cells.push_back(list->topLevelItem(row)->text(column));
        }
        return cells;
    }

    QTemporaryDir dir_;
    FakeTerminals fakes_;
    std::string appDir_;
    fs::path home_;
    // Held by pointer because the value for HOME is known only once SetUp has made the directory.
    std::unique_ptr<EnvironmentValue> homeValue_;
    std::unique_ptr<EnvironmentValue> prefixValue_;
    SoapMirror mirror_;
    guitest::SignalClock clock_;
    RecordingSink sink_;
    int folderDialogs_ = 0;
    QString folderChoice_;
    std::vector<FoundTerminal> found_;
    // The default choice acts as a cancelled list. The lambda in Env reads this member at each
    // call, so a test can change the answer while its window is open.
    std::function<TerminalChoice(const std::vector<FoundTerminal>&)> answer_ =
        [](const std::vector<FoundTerminal>&) { return TerminalChoice{}; };
};

// A trader with MetaTrader 4 build 1400+ installed in ~/.mt4 picks it from the list, and the
// signal files appear in the MQL4/Files of its data folder.
TEST_F(TerminalListTest, ATerminalInTheMt4PrefixIsPickedFromTheListAndFed) {
    const fs::path prefix = fakes_.Prefix("home/.mt4");
    const fs::path install =
        FakeTerminals::Install(prefix / "drive_c", "Program Files (x86)/MetaTrader 4");
    const fs::path data = FakeTerminals::DataFolder(
        prefix, "0123456789ABCDEF", testing::Utf16Le("C:\\Program Files (x86)\\MetaTrader 4"));
    // Picks only when the scan found exactly one terminal; otherwise nothing is chosen and the
    // size check below tells why.
    answer_ = [](const std::vector<FoundTerminal>& found) {
        return found.size() == 1 ? TerminalChoice{TerminalChooser::Choice::Terminal,
                                                  QString::fromStdString(found[0].directory)}
                                 : TerminalChoice{};
    };
    auto form = guitest::StartWindow(Env(), 10000);

    Control<QPushButton>(form, "Button1")->click();

    ASSERT_EQ(found_.size(), 1u);
    EXPECT_EQ(found_[0].name, "MetaTrader 4");
    // The signal files belong in the data folder, whereas Edit2 shows the install folder.
    EXPECT_EQ(found_[0].filesDir, (data / "MQL4/Files").string());
    EXPECT_EQ(folderDialogs_, 0);
    EXPECT_EQ(Control<QLineEdit>(form, "Edit2")->text(), QString::fromStdString(install.string()));
    EXPECT_TRUE(sink_.messages.isEmpty()) << sink_.messages.join(u'|').toStdString();
    EXPECT_EQ(testing::ReadFile(data / "MQL4/Experts/Orvanel.ex4"), "EA");
    const std::string payload = clock_.Payload({{"EURUSD", "0.2"}, {"GBPUSD", "-0.1"}});
    Poll(*form, payload);
    EXPECT_EQ(form->StatusText(), QStringLiteral("Connected!"));
    // Each symbol has a file holding its own record, so the two files joined in payload order give
    // the payload back byte for byte.
    EXPECT_EQ(testing::ReadFile(data / "MQL4/Files/EURUSD") +
                  testing::ReadFile(data / "MQL4/Files/GBPUSD"),
              payload);
    form->close();
    EXPECT_TRUE(fs::is_empty(data / "MQL4/Files"));
}

// One window goes through all the steps and each builds on the rows the last one left: 0 is
// legacy, 1 is portable, 2 is native, until the removals at the end.
TEST_F(TerminalListTest, TerminalsAreAddedEditedStartedAndRemoved) {
    // The row the settings file keeps, a terminal in ~/.wine the scan finds, and a native one
    // chosen through "Other folder...".
    const fs::path legacy = FakeTerminals::LegacyInstall(fakes_.root(), "legacy");
    const fs::path prefix = fakes_.Prefix("home/.wine");
    const fs::path portable =
        FakeTerminals::Install(prefix / "drive_c", "Program Files/Broker MT4");
    FakeTerminals::Mql(portable, "MQL4");
    const fs::path native = FakeTerminals::Install(fakes_.root(), "native", "terminal64.exe");
    FakeTerminals::Mql(native, "MQL5");
    // Written before the window starts, because mt4-path becomes row 0 at start-up.
    ASSERT_TRUE(guitest::WriteBytes(appDir_ + "orvanel.INI",
                                    "[Form]\r\nmt4-path=" + legacy.string() + "\r\n"));
    auto form = guitest::StartWindow(Env(), 10000);
    auto* list = Child<QTreeWidget>(*form, "TerminalList");
    auto* add = Child<QPushButton>(*form, "TerminalAdd");
    auto* remove = Child<QPushButton>(*form, "TerminalRemove");
    auto* suffix = Child<QLineEdit>(*form, "TerminalSuffix");
    auto* prefixEdit = Child<QLineEdit>(*form, "TerminalPrefix");
    ASSERT_TRUE(list && add && remove && suffix && prefixEdit);
    EXPECT_EQ(add->text(), QStringLiteral("Add a terminal"));
    EXPECT_EQ(list->headerItem()->text(3), QStringLiteral("Names"));
    EXPECT_EQ(Column(list, 0), std::vector<QString>{QString::fromStdString(legacy.string())});

    // Cancelling the list adds nothing; "Use" adds the found terminal and selects it.
    add->click();
    // answer_ is still the default here, so this click is the cancelled one.
    EXPECT_EQ(list->topLevelItemCount(), 1);
    answer_ = [](const std::vector<FoundTerminal>& found) {
        return TerminalChoice{
            TerminalChooser::Choice::Terminal,
            found.empty() ? QString() : QString::fromStdString(found[0].directory)};
    };
    add->click();
    // One result only: the legacy folder lies outside the fake home and is not found by the scan.
    ASSERT_EQ(found_.size(), 1u);
    EXPECT_EQ(Column(list, 0), (std::vector<QString>{QString::fromStdString(legacy.string()),
                                                     QString::fromStdString(portable.string())}));
    EXPECT_EQ(list->currentItem(), list->topLevelItem(1));
    EXPECT_EQ(testing::ReadFile(portable / "MQL4/Experts/Orvanel.ex4"), "EA");
    // The field keeps showing row 0.
    EXPECT_EQ(Control<QLineEdit>(form, "Edit2")->text(), QString::fromStdString(legacy.string()));

    // "Other folder..." goes on to the folder dialog; MetaTrader 5 has no expert advisor to ship.
    answer_ = [](const std::vector<FoundTerminal>&) {
        return TerminalChoice{TerminalChooser::Choice::OtherFolder, QString()};
    };
    // The slash at the end is there to be dropped: the row must show the path without it.
    folderChoice_ = QString::fromStdString(native.string()) + QStringLiteral("/");
    add->click();
    EXPECT_EQ(folderDialogs_, 1);
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(2)->text(0), QString::fromStdString(native.string()));
    // The application directory holds an Orvanel.ex4 but no Orvanel.ex5, so adding the MetaTrader
    // 5 folder gives one message that names the file.
    ASSERT_EQ(sink_.messages.size(), 1);
    EXPECT_TRUE(sink_.messages[0].contains(QStringLiteral("Orvanel.ex5")))
        << sink_.messages[0].toStdString();

    // The selected row's broker names: a wrong one is refused with its reason and the field
    // keeps it for correcting; a right one is kept and names the row's files.
    sink_.messages.clear();
    list->setCurrentItem(list->topLevelItem(1));
    prefixEdit->setFocus();
    // A slash cannot be part of a file name, so the prefix is refused: the text stays in the field
    // while the session keeps an empty prefix.
    QTest::keyClicks(prefixEdit, QStringLiteral("a/"));
    QTest::keyClick(prefixEdit, Qt::Key_Return);
    ASSERT_EQ(sink_.messages.size(), 1);
    EXPECT_EQ(prefixEdit->text(), QStringLiteral("a/"));
    EXPECT_EQ(form->SessionState().Terminals()[1].prefix, "");
    prefixEdit->clear();
    QTest::keyClick(prefixEdit, Qt::Key_Return);
    QTest::keyClicks(suffix, QStringLiteral("m"));
    QTest::keyClick(suffix, Qt::Key_Return);
    // Still the one message from the refusal; clearing the prefix and setting the suffix added
    // none.
    EXPECT_EQ(sink_.messages.size(), 1);
    EXPECT_EQ(list->topLevelItem(1)->text(2), QStringLiteral("m"));
    const std::string payload = clock_.Payload({{"EURUSD", "0.2"}});
    Poll(*form, payload);
    EXPECT_EQ(form->StatusText(), QStringLiteral("Connected!"));
    EXPECT_EQ(testing::ReadFile(legacy / "experts/files/EURUSD"), payload);
    // The suffix changes the name of the file alone: EURUSDm holds the same bytes as EURUSD in the
    // other two folders.
    EXPECT_EQ(testing::ReadFile(portable / "MQL4/Files/EURUSDm"), payload);
    EXPECT_EQ(testing::ReadFile(native / "MQL5/Files/EURUSD"), payload);

    // "Call MT4" starts the selected row's terminal with wine in its own prefix.
    const fs::path bin = fakes_.root() / "bin";
    testing::WriteFile(bin / "wine",
                       "#!/bin/sh\n{ pwd; printf '%s\\n' \"$WINEPREFIX\" \"$@\"; } > \"$0.tmp\"\n"
                       "mv \"$0.tmp\" \"$0.log\"\n");
    fs::permissions(bin / "wine", fs::perms(0755));
    {
        // PATH is changed only around the click. The old value stays behind the fake directory so
        // that the script can still find mv.
        EnvironmentValue path("PATH", QByteArray(bin.c_str()) + ":" + qgetenv("PATH"));
        Control<QPushButton>(form, "Button2")->click();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(bin / "wine.log"); }, 10000));
    // Three lines are expected: the terminal's own folder, the prefix that contains drive_c, and
    // the path of terminal.exe as the single argument.
    EXPECT_EQ(testing::ReadFile(bin / "wine.log"), portable.string() + "\n" + prefix.string() +
                                                       "\n" + (portable / "terminal.exe").string() +
                                                       "\n");

    // "Remove" takes the row and its files; row 0 is emptied instead, as is the field.
    remove->click();
    EXPECT_EQ(Column(list, 0), (std::vector<QString>{QString::fromStdString(legacy.string()),
                                                     QString::fromStdString(native.string())}));
    // The files go with the click itself, without waiting for another poll.
    EXPECT_TRUE(fs::is_empty(portable / "MQL4/Files"));
    list->setCurrentItem(list->topLevelItem(0));
    remove->click();
    EXPECT_EQ(Column(list, 0),
              (std::vector<QString>{QString(), QString::fromStdString(native.string())}));
    EXPECT_TRUE(Control<QLineEdit>(form, "Edit2")->text().isEmpty());
    EXPECT_TRUE(fs::is_empty(legacy / "experts/files"));

    form->close();
    EXPECT_TRUE(fs::is_empty(native / "MQL5/Files"));
    // The emptied row 0 is saved as an empty entry, which keeps the native terminal in second
    // place.
    EXPECT_EQ(LoadSettings(appDir_ + "orvanel.INI").terminals,
              (std::vector<TerminalEntry>{{}, {native.string(), "", "", ""}}));
}

// Two rows feed one terminal's folder under two brokers' names. Removing one of them leaves the
// folder to the other: the expert advisor there keeps its signal files, and only the removed
// row's names go, with the next poll.
TEST_F(TerminalListTest, ARowLeavingAFolderAnotherRowFeedsLeavesItsFiles) {
    const fs::path legacy = FakeTerminals::LegacyInstall(fakes_.root(), "legacy");
    // Both rows name the same folder and differ only in the suffix, so one EURUSD record becomes
    // EURUSD for row 0 and EURUSDm for row 1.
    ASSERT_TRUE(guitest::WriteBytes(appDir_ + "orvanel.INI",
                                    "[Form]\r\nmt4-path=" + legacy.string() +
                                        "\r\n[Terminal1]\r\npath=" + legacy.string() +
                                        "\r\nsuffix=m\r\n"));
    auto form = guitest::StartWindow(Env(), 10000);
    auto* list = Child<QTreeWidget>(*form, "TerminalList");
    auto* remove = Child<QPushButton>(*form, "TerminalRemove");
    ASSERT_TRUE(list && remove);
    ASSERT_EQ(list->topLevelItemCount(), 2);
    const std::string payload = clock_.Payload({{"EURUSD", "0.2"}});
    Poll(*form, payload);
    const fs::path files = legacy / "experts/files";
    ASSERT_EQ(testing::ReadFile(files / "EURUSD"), payload);
    ASSERT_EQ(testing::ReadFile(files / "EURUSDm"), payload);

    list->setCurrentItem(list->topLevelItem(1));
    remove->click();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    // Checked before the next poll, which would write the file again and hide a deletion.
    EXPECT_EQ(testing::ReadFile(files / "EURUSD"), payload);
    // A new value and a later stamp make this payload differ from the last, so the check below
    // cannot pass on the old file.
    const std::string next = clock_.Payload({{"EURUSD", "0.3"}});
    Poll(*form, next);
    EXPECT_EQ(testing::ReadFile(files / "EURUSD"), next);
    EXPECT_FALSE(fs::exists(files / "EURUSDm"));
    form->close();
    EXPECT_TRUE(fs::is_empty(files));
}

// Without any terminal the list says so in place of an empty highlighted row; row 0 stays the
// row "Select" and "Call MT4" work on.
TEST_F(TerminalListTest, WithoutATerminalTheListSaysSoOverItsRowZero) {
    auto form = guitest::StartWindow(Env(), 10000);
    auto* list = Child<QTreeWidget>(*form, "TerminalList");
    auto* none = Child<QLabel>(*form, "TerminalListEmpty");
    auto* field = Child<QLineEdit>(*form, "Edit2");
    ASSERT_TRUE(list && none && field);
    // isHidden tells whether the widget itself was hidden, whatever its page does, so the check
    // holds even when the page is not the one on show. Row 0 stays the current and selected row in
    // both states.
    const auto says = [&](bool empty) {
        ASSERT_EQ(list->topLevelItemCount(), 1);
        EXPECT_EQ(list->topLevelItem(0)->isHidden(), empty);
        EXPECT_EQ(none->isHidden(), !empty);
        EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
        EXPECT_EQ(form->SessionState().SelectedTerminal(), 0);
    };
    says(true);
    EXPECT_EQ(none->text(), QStringLiteral("No terminal yet: click Select or Add."));
    // The list follows the field as its text changes, with no Return key needed, and the row shows
    // the path as typed.
    field->setText(QStringLiteral("/opt/mt4"));
    says(false);
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("/opt/mt4"));
    field->clear();
    says(true);
}

}  // namespace
}  // namespace orvanel

// The program needs a main of its own because widgets can only be made once an application object
// exists, and RunGuiTests sets that up before the tests run.
int main(int argc, char** argv) {
    return orvanel::guitest::RunGuiTests(argc, argv);
}
