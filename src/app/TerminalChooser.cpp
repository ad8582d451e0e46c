/*
 * Shows found terminals as table rows and keeps the user's choice for the caller to read after the
 * dialog closes. Follow feeds it from a discovery object, first with the rows already known and
 * then with those of a finished scan, through the same setters a caller can use directly. Each
 * setter stores its part of the state and ends in UpdateNote, which rebuilds the note from all of
 * it. A table row number is also the index into terminals_, so the two must change together.
 */
#include "app/TerminalChooser.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using orvanel::FoundTerminal;

namespace {

QString Path(const std::string& path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

}  // namespace

TerminalChooser::TerminalChooser(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TerminalChooser"));
    setWindowTitle(QStringLiteral("Select the terminal"));

    list_ = new QTableWidget(0, 4, this);
    list_->setObjectName(QStringLiteral("TerminalList"));
    list_->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Kind"),
                                      QStringLiteral("Prefix"), QStringLiteral("Files folder")});
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    list_->horizontalHeader()->setStretchLastSection(true);

    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("SearchNote"));
    note_->setWordWrap(true);

    use_ = new QPushButton(QStringLiteral("&Use"), this);
    use_->setObjectName(QStringLiteral("UseButton"));
    use_->setDefault(true);
    auto* other = new QPushButton(QStringLiteral("&Other folder..."), this);
    other->setObjectName(QStringLiteral("OtherFolderButton"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelButton"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(other);
    buttons->addStretch();
    buttons->addWidget(use_);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(note_);
    layout->addLayout(buttons);
    resize(720, 320);

    connect(use_, &QPushButton::clicked, this, &TerminalChooser::UseSelected);
    connect(list_, &QTableWidget::cellDoubleClicked, this, [this] { UseSelected(); });
    // UseSelected checks the selection again, because a double-click reaches it without going
    // through this button.
    connect(list_, &QTableWidget::itemSelectionChanged, this,
            [this] { use_->setEnabled(!list_->selectionModel()->selectedRows().isEmpty()); });
    connect(other, &QPushButton::clicked, this, [this] {
        choice_ = Choice::OtherFolder;
        directory_.clear();
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Cancel, Escape and the window's close button all end in this signal, so a dialog opened a
    // second time does not report the choice of its earlier run.
    connect(this, &QDialog::rejected, this, [this] {
        choice_ = Choice::Cancelled;
        directory_.clear();
    });
    // Runs last because SetTerminals uses list_, use_ and note_, which must exist by then.
    SetTerminals({});
}

void TerminalChooser::SetTerminals(const std::vector<FoundTerminal>& terminals) {
    terminals_ = terminals;
    list_->clearContents();
    list_->setRowCount(static_cast<int>(terminals_.size()));
    for (int row = 0; row < list_->rowCount(); ++row) {
        const FoundTerminal& t = terminals_[static_cast<size_t>(row)];
        const QString cells[] = {
            Path(t.name),
            QString::fromStdString(orvanel::KindText(t.kind, t.dataFolder)),
            t.prefix.empty() ? QStringLiteral("(native)") : Path(t.prefix),
            Path(t.filesDir),
        };
        for (int column = 0; column < 4; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            // The last column shows the files folder, but its tooltip gives the terminal
            // directory, which is the value UseSelected hands out.
            item->setToolTip(column == 3 ? Path(t.directory) : cells[column]);
            list_->setItem(row, column, item);
        }
    }
    list_->resizeColumnsToContents();
    if (!terminals_.empty()) {
        list_->selectRow(0);
    }
    // The selection signal comes only on a change. The constructor's empty list changes nothing,
    // so without this line the button would start enabled.
    use_->setEnabled(!terminals_.empty());
    UpdateNote();
}

void TerminalChooser::SetSearching(bool searching) {
    searching_ = searching;
    UpdateNote();
}

// The discovery object is read at once, so it must not be null. Naming the dialog as the
// connection's receiver ends the connection when the dialog is destroyed.
void TerminalChooser::Follow(orvanel::TerminalDiscovery* discovery) {
    SetTerminals(discovery->LastResult().terminals);
    SetIncompletePlaces(discovery->LastResult().incompletePlaces);
    SetSearching(discovery->IsRunning());
    connect(discovery, &orvanel::TerminalDiscovery::Finished, this,
            [this](const orvanel::DiscoveryResult& result) {
                SetTerminals(result.terminals);
                SetIncompletePlaces(result.incompletePlaces);
                // Comes last: while searching_ is set the note holds only the search line, so the
                // outcome appears once rows and places are both in.
                SetSearching(false);
            });
}

void TerminalChooser::SetIncompletePlaces(const std::vector<std::string>& places) {
    incompletePlaces_.clear();
    for (const std::string& place : places) {
        incompletePlaces_ << Path(place);
    }
    UpdateNote();
}

void TerminalChooser::SetIncompleteText(const QString& text) {
    incompleteText_ = text;
    UpdateNote();
}

void TerminalChooser::UseSelected() {
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return;
    }
    choice_ = Choice::Terminal;
    // The table is never sorted and is filled in the order of terminals_, so row 2 is
    // terminals_[2].
    directory_ = Path(terminals_[static_cast<size_t>(rows.first().row())].directory);
    accept();
}

// With no terminals and two incomplete places, "/a" and "/b", the note has two lines, the second
// naming "/a, /b". With terminals found and no incomplete places the text is empty and the label
// is hidden, so it takes no room.
void TerminalChooser::UpdateNote() {
    QStringList lines;
    if (searching_) {
        lines << QStringLiteral("Looking for terminals on this computer...");
    } else {
        if (terminals_.empty()) {
            lines << QStringLiteral(
                "No terminal was found. Choose its folder with \"Other folder...\".");
        }
        // A scan cut short by its bounds may have missed the very terminal the user looks for.
        if (!incompletePlaces_.isEmpty()) {
            lines << incompleteText_.arg(incompletePlaces_.join(QStringLiteral(", ")));
        }
    }
    note_->setText(lines.join(u'\n'));
    note_->setVisible(!note_->text().isEmpty());
}
