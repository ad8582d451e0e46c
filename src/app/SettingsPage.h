#pragma once

#include <memory>

#include "app/DesignedPage.h"

namespace Ui {
class SettingsPage;
}

namespace orvanel {

// The "Advanced Settings" page (SettingsPage.ui): the lamp value, hints, the terminal directory
// and the expert advisor's help, desktop notifications and the terminal list.
class SettingsPage : public DesignedPage {
    Q_OBJECT
public:
    explicit SettingsPage(QWidget* parent = nullptr);
    ~SettingsPage() override;

    // The page's controls by their designer names; null until the page is built.
    Ui::SettingsPage* Form() const { return form_.get(); }

protected:
    void MakeForm() override;

private:
    std::unique_ptr<Ui::SettingsPage> form_;
};

}  // namespace orvanel
