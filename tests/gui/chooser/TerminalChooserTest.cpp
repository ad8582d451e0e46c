/*
 * Checks the terminal chooser dialog against a made-up folder tree that holds one Wine prefix and
 * one native install. Discovery over the tree yields the rows, a button or a double click sets
 * choice and directory, and the tests read these back. The last test leaves discovery to a
 * background scan that the chooser follows, and checks the note and the "Use" button as each scan
 * ends.
 */
#include "app/TerminalChooser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "FakeTerminals.h"

namespace orvanel {
namespace {

using testing::FakeTerminals;
using testing::Utf16Le;
namespace fs = std::filesystem;

// Three folders on disk make two rows: the install and its data folder are listed as one terminal,
// the native install as the other.
class TerminalChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tree_.valid());
        // ~/.mt4 with MetaTrader 4 under Program Files and its data folder, and a native old one.
        home_ = tree_.root() / "home";
        mt4_ = home_ / ".mt4";
        install_ = FakeTerminals::Install(mt4_, "drive_c/Program Files (x86)/MetaTrader 4");
        // The data folder names its install by Windows path, in UTF-16LE. This path has to match
        // the install folder made above, with drive_c as C:, for the two to be joined.
        data_ = FakeTerminals::DataFolder(mt4_, "8B05",
                                          Utf16Le("C:\\Program Files (x86)\\MetaTrader 4"));
        native_ = FakeTerminals::LegacyInstall(tree_.root(), "native/Old MT4");
        // The native install lies outside the home folder, so it is handed over as a place of its
        // own.
        places_ = DefaultDiscoveryPlaces(home_.string(), "", {native_.string()});
    }

    // item() returns null for a cell that does not exist, so check the row count before calling
    // this.
    QString Cell(QTableWidget* list, int row, int column) const {
        return list->item(row, column)->text();
    }

    static QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

    FakeTerminals tree_;
    fs::path home_, mt4_, install_, data_, native_;
    DiscoveryPlaces places_;
};

TEST_F(TerminalChooserTest, ListsFoundTerminalsAndReturnsTheChosenDirectory) {
    TerminalChooser chooser;
    chooser.SetTerminals(DiscoverTerminals(places_).terminals);
    chooser.show();
    auto* list = chooser.findChild<QTableWidget*>("TerminalList");
    ASSERT_NE(list, nullptr);

    // An assertion and not an expectation, because Cell() would dereference null if a row were
    // missing.
    ASSERT_EQ(list->rowCount(), 2);
    // The four columns are the name, the kind, the Wine prefix and the folder for files. For the
    // first terminal that last folder lies under the data folder, not under the install.
    EXPECT_EQ(QStringList({Cell(list, 0, 0), Cell(list, 0, 1), Cell(list, 0, 2), Cell(list, 0, 3)}),
              QStringList({"MetaTrader 4", "MT4 data folder", Q(mt4_), Q(data_ / "MQL4/Files")}));
    EXPECT_EQ(QStringList({Cell(list, 1, 0), Cell(list, 1, 1), Cell(list, 1, 2), Cell(list, 1, 3)}),
              QStringList({"Old MT4", "MT4 (legacy)", "(native)", Q(native_ / "experts/files")}));
    // A child widget counts as visible only when its window is shown, so this says something only
    // after show().
    EXPECT_FALSE(chooser.findChild<QLabel*>("SearchNote")->isVisible());

    list->selectRow(1);
    chooser.findChild<QPushButton*>("UseButton")->click();

    EXPECT_EQ(chooser.result(), QDialog::Accepted);
    EXPECT_EQ(chooser.choice(), TerminalChooser::Choice::Terminal);
    // The result is the install folder itself, not the "experts/files" folder shown in the last
    // column.
    EXPECT_EQ(chooser.directory(), Q(native_));
}

TEST_F(TerminalChooserTest, DoubleClickUsesTheRowAndTheInstallFolderIsKept) {
    TerminalChooser chooser;
    chooser.SetTerminals(DiscoverTerminals(places_).terminals);
    chooser.show();
    auto* list = chooser.findChild<QTableWidget*>("TerminalList");
    // The cell's position is used for mouse events below, so the window has to be on screen and
    // laid out first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
    // visualItemRect gives viewport coordinates, which is why the clicks go to the viewport and
    // not to the table.
    const QRect cell = list->visualItemRect(list->item(0, 1));

    // A double click is a press, a release and a second press the view sees as double.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());

    EXPECT_EQ(chooser.choice(), TerminalChooser::Choice::Terminal);
    // Row 0 shows a path under data_, yet the chosen directory is install_.
    EXPECT_EQ(chooser.directory(), Q(install_));
}

TEST_F(TerminalChooserTest, OtherFolderAndCancelSayWhatTheUserWants) {
    const struct {
        const char* button;
        TerminalChooser::Choice choice;
        QDialog::DialogCode code;
    } cases[] = {
        {"OtherFolderButton", TerminalChooser::Choice::OtherFolder, QDialog::Accepted},
        {"CancelButton", TerminalChooser::Choice::Cancelled, QDialog::Rejected},
    };
    for (const auto& c : cases) {
        // Names the button in any failure message from this round.
        SCOPED_TRACE(c.button);
        // A fresh chooser for each case, so that no choice or result carries over from the one
        // before.
        TerminalChooser chooser;
        chooser.SetTerminals(DiscoverTerminals(places_).terminals);
        chooser.show();
        chooser.findChild<QPushButton*>(c.button)->click();
        EXPECT_EQ(chooser.choice(), c.choice);
        EXPECT_EQ(chooser.result(), c.code);
        // Only choosing a terminal gives a directory, even though rows were on offer here.
        EXPECT_TRUE(chooser.directory().isEmpty());
    }
}

TEST_F(TerminalChooserTest, FillsInWhenTheScanEndsAndSaysWhenNothingWasFound) {
    TerminalDiscovery discovery;
    TerminalChooser chooser;
    chooser.show();
    auto* list = chooser.findChild<QTableWidget*>("TerminalList");
    auto* note = chooser.findChild<QLabel*>("SearchNote");
    auto* use = chooser.findChild<QPushButton*>("UseButton");

    // Nothing to find: the note says so and "Use" has nothing to use.
    discovery.Start(DiscoveryPlaces{});
    chooser.Follow(&discovery);
    EXPECT_TRUE(note->text().startsWith("Looking")) << note->text().toStdString();
    // One spy serves all three scans: each wait() returns on the next Finished, not on one already
    // counted.
    QSignalSpy spy(&discovery, &TerminalDiscovery::Finished);
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_EQ(list->rowCount(), 0);
    EXPECT_TRUE(note->text().startsWith("No terminal")) << note->text().toStdString();
    EXPECT_FALSE(use->isEnabled());

    // The chooser still follows the same discovery, so a second scan refills it without another
    // Follow().
    discovery.Start(places_);
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_EQ(list->rowCount(), 2);
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(use->isEnabled());

    // A scan cut short by its bounds: what it found is offered, and the place it could not
    // search completely is named once, in the language file's words.
    chooser.SetIncompleteText(QStringLiteral("Not all of %1 was searched."));
    // These bounds stop the scan early, and the Wine prefix is the one place reported as
    // incomplete.
    discovery.Start(places_, {5, 1});
    ASSERT_TRUE(spy.wait(10000));
    const DiscoveryResult& cut = discovery.LastResult();
    ASSERT_EQ(cut.incompletePlaces, std::vector<std::string>{mt4_.string()});
    // Compared with the scan's own result and not with 2, since a cut scan may have found fewer.
    EXPECT_EQ(list->rowCount(), static_cast<int>(cut.terminals.size()));
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), "Not all of " + Q(mt4_) + " was searched.");

    // A new chooser over the finished scan says the same at once.
    TerminalChooser later;
    // The scan is over and no further Finished will come, so Follow() has to take the last result
    // at once. This chooser was given no text of its own, so the built-in English wording appears.
    later.Follow(&discovery);
    EXPECT_EQ(later.findChild<QLabel*>("SearchNote")->text(),
              QStringLiteral("Some folders under ") + Q(mt4_) +
                  QStringLiteral(" were not searched; use \"Other folder...\" if your terminal "
                                 "is missing."));
}

}  // namespace
}  // namespace orvanel

// The application object lives in main, so it goes before the statics that Qt tears down with it.
int main(int argc, char** argv) {
    // Must be set before QApplication is constructed, which is when Qt picks its platform plugin.
    // A value from the caller is kept; offscreen is used only when there is none.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
