#include "app/SettingsPage.h"

#include <QVBoxLayout>

#include "app/FormFonts.h"
#include "ui_SettingsPage.h"

namespace orvanel {

SettingsPage::SettingsPage(QWidget* parent) : DesignedPage(parent) {}

SettingsPage::~SettingsPage() = default;

void SettingsPage::MakeForm() {
    form_ = std::make_unique<Ui::SettingsPage>();
    form_->setupUi(this);
    for (QLabel* link : {form_->Label18, form_->Label23}) {
        StyleLink(link, FormFont());
    }
    // The line that says no terminal is set stands in the list itself, over its rows.
    auto* emptyList = new QVBoxLayout(form_->TerminalList->viewport());
    emptyList->addWidget(form_->TerminalListEmpty);
    form_->TerminalList->setColumnWidth(0, 170);
    form_->TerminalList->setColumnWidth(1, 50);
    form_->TerminalList->setColumnWidth(2, 50);
}

}  // namespace orvanel
