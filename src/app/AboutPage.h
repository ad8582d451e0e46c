#pragma once

#include <memory>

#include "app/DesignedPage.h"

namespace Ui {
class AboutPage;
}

namespace orvanel {

// The "About" page (AboutPage.ui): the instructions for use, the addresses, the version and the
// update check.
class AboutPage : public DesignedPage {
    Q_OBJECT
public:
    explicit AboutPage(QWidget* parent = nullptr);
    ~AboutPage() override;

    // The page's controls by their designer names; null until the page is built.
    Ui::AboutPage* Form() const { return form_.get(); }

protected:
    void MakeForm() override;

private:
    std::unique_ptr<Ui::AboutPage> form_;
};

}  // namespace orvanel
