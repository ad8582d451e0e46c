#include "app/AboutPage.h"

#include "Version.h"
#include "app/FormFonts.h"
#include "ui_AboutPage.h"

#ifndef ORVANEL_UI_LANGUAGE_MARKER
#define ORVANEL_UI_LANGUAGE_MARKER "en"
#endif

namespace orvanel {

AboutPage::AboutPage(QWidget* parent) : DesignedPage(parent) {}

AboutPage::~AboutPage() = default;

void AboutPage::MakeForm() {
    form_ = std::make_unique<Ui::AboutPage>();
    form_->setupUi(this);
    form_->Label22->setFont(OwnFont(FormFont(), true, false, 2));
    for (QLabel* link : {form_->Label25, form_->Label26}) {
        StyleLink(link, FormFont());
    }
    // The version label shows the program's version after one blank, as the design has it.
    form_->Label29->setText(u' ' + QLatin1String(kVersionText));
    form_->Label30->setText(QStringLiteral(ORVANEL_UI_LANGUAGE_MARKER));
}

}  // namespace orvanel
