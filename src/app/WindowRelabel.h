#pragma once

#include <QFont>
#include <QStringList>
#include <optional>
#include <string>

#include "i18n/FontDescription.h"
#include "i18n/ValueLines.h"

class QLabel;
class QStatusBar;
class QWidget;

namespace orvanel {

class LanguageFile;

// Relabels a window from a language table: for the window itself and every named object it owns,
// each text property is looked up under "<className>.<name>.<property>" ("<className>.<property>"
// for the window) and replaced when the value is present and not empty; everything else keeps
// its design text. Properties: Caption, Hint, Text, Lines.Text, Items.Text,
// Columns.Item<n>.Caption (list views), Panels.Item<n>.Text (status lines) and !Font.
void RelabelWindow(QWidget* window, const std::string& className, const LanguageFile& table);
// The named objects under root alone, as RelabelWindow does them: a part of the window whose
// controls are made after the window was relabelled.
void RelabelChildren(QWidget* root, const std::string& className, const LanguageFile& table);

// The font with the description's name, size and style applied; empty fields keep the font's own.
// This is what a control's "!Font" entry does.
QFont ApplyFontDescription(QFont font, const FontDescription& description);
// The font with only the description's name and size (and character set) applied: the language's
// default font for the window, whose style letters do not apply to the window.
QFont ApplyDefaultFontDescription(QFont font, const FontDescription& description);
// The panels of a status line, first to last: the labels it holds.
QList<QLabel*> StatusPanels(QStatusBar* statusBar);

}  // namespace orvanel
