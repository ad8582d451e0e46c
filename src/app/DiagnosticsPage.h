#pragma once

#include <memory>

#include "app/DesignedPage.h"

namespace Ui {
class DiagnosticsPage;
}

namespace orvanel {

// The hidden diagnostics page (DiagnosticsPage.ui): the mirror index in use, the mirror list and
// the lamp number for a close.
class DiagnosticsPage : public DesignedPage {
    Q_OBJECT
public:
    explicit DiagnosticsPage(QWidget* parent = nullptr);
    ~DiagnosticsPage() override;

    // The page's controls by their designer names; null until the page is built.
    Ui::DiagnosticsPage* Form() const { return form_.get(); }

protected:
    void MakeForm() override;

private:
    std::unique_ptr<Ui::DiagnosticsPage> form_;
};

}  // namespace orvanel
