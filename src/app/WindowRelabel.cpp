/*
 * Walks the named objects below a window, builds a key prefix for each and puts the language
 * table's values into whatever kind of control it finds. RelabelWindow handles the window's own
 * caption and hint, then RelabelChildren passes each named object to RelabelObject, which looks up
 * one property after another and leaves the type-dependent part to the Set helpers. An empty
 * lookup result means "leave as it is" throughout, and a property that does not fit the object's
 * type is ignored. The font functions at the end take a font by value and return the changed copy,
 * so callers must set it themselves.
 */
#include "app/WindowRelabel.h"

#include <QAbstractButton>
#include <QAction>
#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <utility>

#include "i18n/LanguageFile.h"

namespace orvanel {

namespace {

// Longer tray tooltips are refused by the notification area, so they are not applied.
constexpr int kTrayTooltipLimit = 64;

QString ToText(const std::string& value) {
    return QString::fromLocal8Bit(value);
}

// Tab pages are relabelled through the tab widget that holds them.
QTabWidget* TabWidgetOf(QWidget* page) {
    // QTabWidget keeps its pages inside an inner stacked widget, so the page's direct parent is
    // not the tab widget and the search has to climb.
    for (QWidget* up = page->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (auto* tabs = qobject_cast<QTabWidget*>(up)) {
            // Only the nearest tab widget counts. A control deeper inside a page also finds it,
            // but indexOf gives -1 there, so its caption cannot rename the tab.
            return tabs->indexOf(page) >= 0 ? tabs : nullptr;
        }
    }
    return nullptr;
}

// The order of the casts matters: labels, buttons and group boxes are widgets too, so the general
// QWidget case must come last. There a caption goes to the tab of a page or the title of a window,
// and any other widget ignores it.
void SetCaption(QObject* object, const QString& text) {
    if (auto* action = qobject_cast<QAction*>(object)) {
        action->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(object)) {
        label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
        button->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(object)) {
        group->setTitle(text);
    } else if (auto* widget = qobject_cast<QWidget*>(object)) {
        if (QTabWidget* tabs = TabWidgetOf(widget)) {
            tabs->setTabText(tabs->indexOf(widget), text);
        } else if (widget->isWindow()) {
            widget->setWindowTitle(text);
        }
    }
}

void SetHint(QObject* object, const QString& text) {
    if (auto* tray = qobject_cast<QSystemTrayIcon*>(object)) {
        // A text of 63 characters is applied; one of 64 leaves the current tooltip in place.
        if (text.size() < kTrayTooltipLimit) {
            tray->setToolTip(text);
        }
    } else if (auto* action = qobject_cast<QAction*>(object)) {
        action->setToolTip(text);
    } else if (auto* widget = qobject_cast<QWidget*>(object)) {
        widget->setToolTip(text);
    }
}

void SetItems(QObject* object, const QStringList& items) {
    if (auto* combo = qobject_cast<QComboBox*>(object)) {
        // The selection is a position in the list, so it survives a translated list.
        const int selected = combo->currentIndex();
        combo->clear();
        combo->addItems(items);
        // Adding items to an empty combo box selects the first one, so the old position is set
        // again explicitly. Position 4 in a list that now has 3 items becomes -1, no selection,
        // and an earlier -1 stays -1.
        combo->setCurrentIndex(selected < combo->count() ? selected : -1);
    } else if (auto* list = qobject_cast<QListWidget*>(object)) {
        list->clear();
        list->addItems(items);
    }
}

// Collection items are addressed as "<collection>.Item<n>.<property>" with n counted from 0;
// a key for an item the control does not have is never looked up, like any other unknown key.
void SetItemTexts(const std::string& prefix, const char* collection, int count,
                  const char* property, const LanguageFile& table,
                  const std::function<void(int, const QString&)>& set) {
    for (int item = 0; item < count; ++item) {
        // With prefix "TForm1.List." and collection "Columns", the first caption is looked up as
        // "TForm1.List.Columns.Item0.Caption".
        const std::string value =
            table.Translate(prefix + collection + ".Item" + std::to_string(item) + "." + property);
        if (!value.empty()) {
            set(item, ToText(value));
        }
    }
}

// The window's collections: a list view's columns and a status line's panels.
void SetCollections(QObject* object, const std::string& prefix, const LanguageFile& table) {
    if (auto* tree = qobject_cast<QTreeWidget*>(object)) {
        QTreeWidgetItem* header = tree->headerItem();
        SetItemTexts(prefix, "Columns", tree->columnCount(), "Caption", table,
                     [header](int column, const QString& text) { header->setText(column, text); });
    } else if (auto* statusBar = qobject_cast<QStatusBar*>(object)) {
        // Panels are addressed by position, so a panel label needs no object name to be
        // translated.
        const QList<QLabel*> panels = StatusPanels(statusBar);
        SetItemTexts(prefix, "Panels", static_cast<int>(panels.size()), "Text", table,
                     [&panels](int panel, const QString& text) { panels[panel]->setText(text); });
    }
}

void SetFont(QObject* object, const FontDescription& description) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) {
        return;
    }
    widget->setFont(ApplyFontDescription(widget->font(), description));
    if (description.color) {
        // A colour that does not parse leaves the palette alone, while the font set above still
        // applies.
        if (std::optional<FontColor> parsed = ParseFontColor(*description.color)) {
            const QColor color(parsed->red, parsed->green, parsed->blue);
            QPalette palette = widget->palette();
            // Different controls draw their text with different palette roles, so all three get
            // the colour; the other roles keep the widget's own values.
            palette.setColor(QPalette::WindowText, color);
            palette.setColor(QPalette::Text, color);
            palette.setColor(QPalette::ButtonText, color);
            widget->setPalette(palette);
        }
    }
}

// The prefix must already end in a dot, as the property name is appended directly.
void RelabelObject(QObject* object, const std::string& prefix, const LanguageFile& table) {
    const auto lookup = [&](const char* property) { return table.Translate(prefix + property); };
    if (std::string value = lookup("Caption"); !value.empty()) {
        SetCaption(object, ToText(value));
    }
    if (std::string value = lookup("Hint"); !value.empty()) {
        SetHint(object, ToText(value));
    }
    if (std::string value = lookup("Text"); !value.empty()) {
        if (auto* edit = qobject_cast<QLineEdit*>(object)) {
            edit->setText(ToText(value));
        }
    }
    if (std::string value = lookup("Lines.Text"); !value.empty()) {
        if (auto* memo = qobject_cast<QPlainTextEdit*>(object)) {
            memo->setPlainText(JoinedValueLines(ToText(value)));
        }
    }
    if (std::string value = lookup("Items.Text"); !value.empty()) {
        SetItems(object, ValueLines(ToText(value)));
    }
    if (auto* widget = qobject_cast<QWidget*>(object)) {
        if (std::string value = lookup("AccessibleName"); !value.empty()) {
            widget->setAccessibleName(ToText(value));
        }
        if (std::string value = lookup("AccessibleDescription"); !value.empty()) {
            widget->setAccessibleDescription(ToText(value));
        }
    }
    SetCollections(object, prefix, table);
    // The font entry is a description to be parsed and not a text to show, so it is read with Raw
    // instead of Translate.
    if (std::optional<std::string> font = table.Raw(prefix + "!Font"); font && !font->empty()) {
        SetFont(object, ParseFontDescription(*font));
    }
}

}  // namespace

void RelabelWindow(QWidget* window, const std::string& className, const LanguageFile& table) {
    const std::string windowPrefix = className + ".";
    // findChildren does not return the window itself, so its caption and hint are set here.
    if (std::string caption = table.Translate(windowPrefix + "Caption"); !caption.empty()) {
        window->setWindowTitle(ToText(caption));
    }
    if (std::string hint = table.Translate(windowPrefix + "Hint"); !hint.empty()) {
        window->setToolTip(ToText(hint));
    }
    RelabelChildren(window, className, table);
}

void RelabelChildren(QWidget* root, const std::string& className, const LanguageFile& table) {
    const std::string windowPrefix = className + ".";
    // The search is recursive, so an action inside a menu is found as well: N1 in PopupMenu1 gets
    // the prefix "TForm1.N1.", without the menu's name. Names therefore have to be unique within
    // the whole window.
    const QList<QObject*> parts = root->findChildren<QObject*>();
    for (QObject* part : parts) {
        const QString name = part->objectName();
        // Qt's own helper objects carry "qt_" names; no language file addresses them.
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) {
            continue;
        }
        RelabelObject(part, windowPrefix + name.toStdString() + ".", table);
    }
}

QFont ApplyFontDescription(QFont font, const FontDescription& description) {
    font = ApplyDefaultFontDescription(std::move(font), description);
    // A style that is present decides all four attributes: "BI" sets bold and italic and clears
    // underline and strikeout. Only capital letters count. An absent style leaves the font's own
    // attributes.
    if (description.style) {
        const std::string& style = *description.style;
        font.setBold(style.find('B') != std::string::npos);
        font.setItalic(style.find('I') != std::string::npos);
        font.setUnderline(style.find('U') != std::string::npos);
        font.setStrikeOut(style.find('S') != std::string::npos);
    }
    return font;
}

QFont ApplyDefaultFontDescription(QFont font, const FontDescription& description) {
    if (description.name && !description.name->empty()) {
        font.setFamilies({QString::fromLocal8Bit(*description.name)});
    }
    // QFont accepts only point sizes above zero, so zero or a negative size keeps the current one.
    if (description.size && *description.size > 0) {
        font.setPointSize(*description.size);
    }
    // The character set has no counterpart in a Unicode font: Qt finds glyphs for every script
    // through its fallback fonts, whatever family is named.
    return font;
}

QList<QLabel*> StatusPanels(QStatusBar* statusBar) {
    // Direct children only, so labels nested inside another widget on the bar do not shift the
    // panel numbers used in the keys.
    return statusBar->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
}

}  // namespace orvanel
