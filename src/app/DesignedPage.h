#pragma once

#include <QFont>
#include <QSignalBlocker>
#include <optional>
#include <vector>

#include "app/LazyPage.h"
#include "i18n/LanguageFile.h"

namespace orvanel {

// A page of the window whose controls come from a Designer form of its own, made when the page
// is first shown. The controls keep the window's names, so the language files address them as
// the window's (TForm1.<name>.<property>), and the page is relabelled as it is built: a page
// built late shows what it would have shown had it been built with the window.
class DesignedPage : public LazyPage {
    Q_OBJECT
public:
    explicit DesignedPage(QWidget* parent = nullptr);

    // The font the window's form had when it was set up. Controls with a font of their own start
    // from it, as they would have when made with the window, whatever default font a language
    // gave the window since. Without it the page's font at the time it is built is taken.
    void SetFormFont(const QFont& font) { formFont_ = font; }
    // Relabels the page's controls from the table: at once when they exist (their signals
    // blocked: a language's texts are no edits of the user's), otherwise as they are made, every
    // table given until then in the order given.
    void ApplyLanguage(const LanguageFile& table);
    // Blocks the signals of the page's controls for as long as the blockers live.
    std::vector<QSignalBlocker> QuietControls();

signals:
    // The form's controls are made and not yet relabelled: a control another part adds to the
    // page now is relabelled with them.
    void formMade();

protected:
    void Build() final;
    // Makes the controls from the page's form, with what the form cannot say (fonts of their
    // own, texts the program writes); the language comes after.
    virtual void MakeForm() = 0;
    QFont FormFont() const { return formFont_.value_or(font()); }

private:
    void Relabel(const LanguageFile& table);

    std::optional<QFont> formFont_;
    std::vector<LanguageFile> pendingLanguages_;
};

}  // namespace orvanel
