#include "app/DesignedPage.h"

#include <utility>

#include "app/WindowRelabel.h"

namespace orvanel {

namespace {

// The page's controls are addressed in the language files as the window's.
constexpr const char* kLanguagePrefix = "TForm1";

}  // namespace

DesignedPage::DesignedPage(QWidget* parent) : LazyPage(parent) {}

void DesignedPage::ApplyLanguage(const LanguageFile& table) {
    if (Built()) {
        Relabel(table);
    } else {
        pendingLanguages_.push_back(table);
    }
}

void DesignedPage::Build() {
    MakeForm();
    emit formMade();
    // Controls made inside a page that is already visible stay hidden until shown; a page shown
    // later shows them itself. Those the form hides stay hidden.
    if (isVisible()) {
        for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!control->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
                control->show();
            }
        }
    }
    // Each table in turn, as a page built with the window would have been relabelled: a later
    // table leaves the texts it has no key for as the earlier one made them.
    for (const LanguageFile& table : std::exchange(pendingLanguages_, {})) {
        Relabel(table);
    }
}

std::vector<QSignalBlocker> DesignedPage::QuietControls() {
    // The controls alone: the models and views inside them must still tell each other.
    const QList<QWidget*> controls = findChildren<QWidget*>();
    std::vector<QSignalBlocker> quiet;
    quiet.reserve(static_cast<std::size_t>(controls.size()));
    for (QWidget* control : controls) {
        if (!control->objectName().isEmpty() &&
            !control->objectName().startsWith(QLatin1String("qt_"))) {
            quiet.emplace_back(control);
        }
    }
    return quiet;
}

void DesignedPage::Relabel(const LanguageFile& table) {
    const std::vector<QSignalBlocker> quiet = QuietControls();
    RelabelChildren(this, kLanguagePrefix, table);
}

}  // namespace orvanel
