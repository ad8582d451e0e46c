#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <vector>

#include "terminal/TerminalDiscovery.h"

class QLabel;
class QPushButton;
class QTableWidget;

// The list of terminals found on this machine that "Select" offers before the folder dialog:
// one row per terminal (name, kind, prefix, files folder), "Use" takes the selected one,
// "Other folder..." asks for the folder dialog instead. It only shows rows; finding them is
// TerminalDiscovery's work, and what the choice does is the caller's.
class TerminalChooser : public QDialog {
    Q_OBJECT
public:
    enum class Choice {
        Cancelled,    // nothing changes
        Terminal,     // directory() is the terminal directory to use
        OtherFolder,  // the caller opens the folder dialog
    };

    explicit TerminalChooser(QWidget* parent = nullptr);

    // Shows these rows in place of any shown before; the first row is selected.
    void SetTerminals(const std::vector<orvanel::FoundTerminal>& terminals);
    // While a scan runs the note says so; afterwards it says when nothing was found.
    void SetSearching(bool searching);
    // Shows discovery's last rows now and its next ones when its scan ends.
    void Follow(orvanel::TerminalDiscovery* discovery);
    // The places a scan could not search completely, named once in the note.
    void SetIncompletePlaces(const std::vector<std::string>& places);
    // The note's line for them, from the language file; "%1" stands for the places.
    void SetIncompleteText(const QString& text);

    Choice choice() const { return choice_; }
    // The chosen terminal's directory (system character set decoded), empty unless Terminal.
    QString directory() const { return directory_; }

private:
    void UseSelected();
    void UpdateNote();

    QTableWidget* list_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* use_ = nullptr;
    std::vector<orvanel::FoundTerminal> terminals_;
    QStringList incompletePlaces_;
    QString incompleteText_ = QStringLiteral(
        "Some folders under %1 were not searched; use \"Other folder...\" if your terminal is "
        "missing.");
    bool searching_ = false;
    Choice choice_ = Choice::Cancelled;
    QString directory_;
};
