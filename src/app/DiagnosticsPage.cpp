/*
 * Builds the diagnostics page's controls from its Designer form.
 */
#include "app/DiagnosticsPage.h"

#include "ui_DiagnosticsPage.h"

namespace orvanel {

DiagnosticsPage::DiagnosticsPage(QWidget* parent) : DesignedPage(parent) {}

// Defined here, where the form's type is complete, as unique_ptr needs to delete it.
DiagnosticsPage::~DiagnosticsPage() = default;

void DiagnosticsPage::MakeForm() {
    form_ = std::make_unique<Ui::DiagnosticsPage>();
    form_->setupUi(this);
}

}  // namespace orvanel
