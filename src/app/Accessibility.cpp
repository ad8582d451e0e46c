/*
 * Gives a screen reader names, values and structure for a window whose signal is shown as lamp
 * pictures, tabs and a chart. A factory registered with Qt supplies accessible interfaces for lamp
 * rows, tab bars and history charts, while two tables of object names drive the captions, names
 * and descriptions put on ordinary controls. The window's helper object names what exists at
 * construction and names a page again when that page reports it is built. Lamp counts, arrow image
 * and the current sentences are kept as state, so a new signal or a new language can each be
 * spoken again without the other.
 */
#include "app/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabBar>
#include <algorithm>
#include <utility>

#include "app/HistoryChart.h"
#include "app/ImageList.h"
#include "app/LampRow.h"
#include "signal/Lamps.h"

namespace orvanel {

namespace {

// Captions and what they describe: a screen reader reads the caption as the name of a field, reads
// a drop-down list as its current item with the caption that labels it, and announces a value
// label together with its caption.
struct CaptionOf {
    // Object name of the QLabel that carries the caption text.
    const char* caption;
    // Object name of the control that becomes the label's buddy.
    const char* control;
};
// A row has an effect only when both of its objects are found under the root being named, so rows
// for pages not yet built are simply passed over. Renaming a control in a form means changing its
// row here too.
constexpr CaptionOf kCaptions[] = {
    {"Label1", "Label6"},
    {"Label2", "Label7"},
    {"Label3", "Label8"},
    {"Label5", "Label9"},
    {"Label12", "Memo1"},
    {"Label13", "ComboBox1"},
    {"Label14", "ListView1"},
    {"Label27", "ListBox1"},
    {"Label15", "Edit1"},
    {"Label16", "Edit2"},
    {"TerminalPrefixLabel", "TerminalPrefix"},
    {"TerminalSuffixLabel", "TerminalSuffix"},
    {"TerminalMapLabel", "TerminalMap"},
    {"Label21", "Memo2"},
    {"Label24", "Label26"},
    {"Label28", "Label25"},
    {"Label32", "ComboBox2"},
    {"HistoryLabel1", "HistorySpan"},
};

// Controls a screen reader cannot name from a caption: lists and views (which take no name from a
// caption beside them), controls
// without any caption, and the chart, whose description says what it shows. The language file
// relabels these under the same names.
struct DesignName {
    // Object name looked up under the root being named.
    const char* control;
    // Read as Latin-1, and given only to a control whose accessible name is still empty.
    const char* name;
    // May be null, which leaves the control's description untouched.
    const char* description;
};
// ListBox1, Memo1, ListView1 and Memo2 stand in the caption table as well: they get a buddy for
// the caption's shortcut and an explicit name from here.
constexpr DesignName kNames[] = {
    {"ListBox1", "Symbol list", nullptr},
    {"Memo1", "Alarm Log", nullptr},
    {"ListView1", "Current positions", nullptr},
    {"TrackBar1", "Sensitivity", "Lamp signal value: further left lights lamps at weaker signals"},
    {"Memo3", "Expert advisor help", nullptr},
    {"TerminalList", "Terminals", nullptr},
    {"Memo2", "Instructions for use", nullptr},
    {"Edit3", "Mirror index", nullptr},
    {"Memo4", "Mirror list", nullptr},
    {"HistoryChart", "Signal history chart", nullptr},
};

// "&Signal" is read as "Signal"; "&&" stands for one "&".
QString WithoutMnemonic(const QString& text) {
    // For example "Save && E&xit" becomes "Save & Exit". A single "&" at the very end is dropped.
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                plain += u'&';
                // Steps over the second "&" of the pair, which would otherwise be looked at again
                // as the start of a new mnemonic.
                ++i;
            }
            continue;
        }
        plain += text[i];
    }
    return plain;
}

// A lamp row: a single element whose value is the number of lit lamps and whose name says it.
class LampRowInterface : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    // The progress bar role tells a screen reader to expect a number within a range, which the
    // value interface below supplies.
    explicit LampRowInterface(LampRow* row) : QAccessibleWidget(row, QAccessible::ProgressBar) {}

    // Reporting no children keeps the row a single element, whatever widgets lie inside it.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override {
        // Name and value give the same sentence, the one Speak last handed to SetLit, so a reader
        // that asks for either hears the count in words.
        if (kind == QAccessible::Name || kind == QAccessible::Value) {
            return Row()->Text();
        }
        return QAccessibleWidget::text(kind);
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) {
            // The cast to the second base has to come before the conversion to void*: with two
            // base classes that part of the object lies at another address than this.
            return static_cast<QAccessibleValueInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return Row()->Lit(); }
    // The lamps show the signal; nobody sets them.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return LampRow::kLamps; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    LampRow* Row() const { return static_cast<LampRow*>(widget()); }
};

// One page tab of a tab bar.
class PageTabInterface : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // A tab has no widget of its own, so this interface stands on the bar and a tab position. It
    // describes whatever tab is at that position when asked, not a particular page.
    PageTabInterface(QTabBar* bar, int index) : bar_(bar), index_(index) {}

    // False once the bar is destroyed or has fewer tabs than the position needs; the text, state,
    // rectangle and action methods check this before they touch the bar.
    bool isValid() const override { return bar_ != nullptr && index_ < bar_->count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return parent() != nullptr ? parent()->window() : nullptr; }
    QAccessibleInterface* parent() const override {
        return bar_ != nullptr ? QAccessible::queryAccessibleInterface(bar_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override {
        if (!isValid()) {
            return {};
        }
        switch (kind) {
            case QAccessible::Name:
                return WithoutMnemonic(bar_->tabText(index_));
            case QAccessible::Description:
                return bar_->tabToolTip(index_);
            case QAccessible::Accelerator: {
                // A caption such as "&Signal" gives the platform's text for Alt+S; one without a
                // mnemonic gives an empty string.
                const QKeySequence key = QKeySequence::mnemonic(bar_->tabText(index_));
                return key.toString(QKeySequence::NativeText);
            }
            default:
                return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return QAccessible::PageTab; }

    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const bool current = bar_->currentIndex() == index_;
        state.focusable = true;
        state.selectable = true;
        state.selected = current;
        // Keyboard focus belongs to the bar as a whole, so it is reported on the current tab
        // alone.
        state.focused = current && bar_->hasFocus();
        state.disabled = !bar_->isTabEnabled(index_);
        state.invisible = !bar_->isVisible() || !bar_->isTabVisible(index_);
        return state;
    }

    QRect rect() const override {
        if (!isValid()) {
            return {};
        }
        const QRect tab = bar_->tabRect(index_);
        // tabRect is in the bar's own coordinates, while accessibility clients work in screen
        // coordinates.
        return QRect(bar_->mapToGlobal(tab.topLeft()), tab.size());
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (isValid() && name == pressAction()) {
            // Pressing a tab is the same as making it current, so the bar's usual currentChanged
            // handling follows.
            bar_->setCurrentIndex(index_);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    int Index() const { return index_; }

private:
    // Clears itself when the bar is destroyed, so an interface a client still holds turns invalid
    // instead of reading a dead widget.
    QPointer<QTabBar> bar_;
    int index_;
};

// A tab bar whose hidden tabs are not there for assistive technology: a hidden page is not part
// of the window the user can reach.
class PageTabsInterface : public QAccessibleWidget {
public:
    explicit PageTabsInterface(QTabBar* bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}
    ~PageTabsInterface() override {
        // The tab interfaces belong to no QObject that Qt could watch, so they have to be taken
        // out of its registry by id here.
        for (const QAccessible::Id id : std::as_const(tabs_)) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    int childCount() const override { return static_cast<int>(Shown().size()); }

    // The index counts shown tabs, not the bar's positions. With four tabs of which tab 1 is
    // hidden, Shown() is 0, 2, 3 and child(1) is tab 2; indexOfChild turns that back into 1.
    QAccessibleInterface* child(int index) const override {
        const QList<int> shown = Shown();
        if (index < 0 || index >= shown.size()) {
            return nullptr;
        }
        const int tab = shown[index];
        // A position not asked for before yields id 0, which is no valid id, so the interface is
        // made and registered below. Later calls return the same object, which lets clients keep
        // hold of it.
        if (const QAccessible::Id id = tabs_.value(tab)) {
            return QAccessible::accessibleInterface(id);
        }
        auto* made = new PageTabInterface(Bar(), tab);
        tabs_.insert(tab, QAccessible::registerAccessibleInterface(made));
        return made;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr || child->role() != QAccessible::PageTab) {
            return -1;
        }
        // The role alone does not prove the type, so an interface of another class with the same
        // role is answered with -1, as is a tab that is hidden now.
        const auto* tab = dynamic_cast<const PageTabInterface*>(child);
        return tab != nullptr ? static_cast<int>(Shown().indexOf(tab->Index())) : -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* tab = child(i);
            if (tab->rect().contains(x, y)) {
                return tab;
            }
        }
        return nullptr;
    }

    // Null when the bar lacks the keyboard focus or its current tab is hidden.
    QAccessibleInterface* focusChild() const override {
        const int shownIndex = static_cast<int>(Shown().indexOf(Bar()->currentIndex()));
        return Bar()->hasFocus() && shownIndex >= 0 ? child(shownIndex) : nullptr;
    }

private:
    QTabBar* Bar() const { return static_cast<QTabBar*>(widget()); }
    QList<int> Shown() const {
        QList<int> shown;
        for (int tab = 0; tab < Bar()->count(); ++tab) {
            if (Bar()->isTabVisible(tab)) {
                shown << tab;
            }
        }
        return shown;
    }

    // Keyed by the bar's tab position, not by the shown index, so hiding one tab does not shift
    // the entries of the others. Mutable because the const child() fills it on demand.
    mutable QHash<int, QAccessible::Id> tabs_;
};

// Returning null lets Qt go on to its other factories and its built-in interfaces, so ordinary
// controls keep their standard behaviour.
QAccessibleInterface* MakeInterface(const QString&, QObject* object) {
    if (auto* row = qobject_cast<LampRow*>(object)) {
        return new LampRowInterface(row);
    }
    if (auto* bar = qobject_cast<QTabBar*>(object)) {
        return new PageTabsInterface(bar);
    }
    if (auto* chart = qobject_cast<HistoryChart*>(object)) {
        return new QAccessibleWidget(chart, QAccessible::Chart);
    }
    return nullptr;
}

template <typename Widget = QWidget>
Widget* Find(QWidget* root, const char* name) {
    // findChild looks only below root, so root itself is compared first. If root bears the name
    // but has another type, the result is null and its children are not searched.
    if (root->objectName() == QLatin1String(name)) {
        return qobject_cast<Widget*>(root);
    }
    return root->findChild<Widget*>(QLatin1String(name));
}

int CountLit(const std::array<bool, 8>& lamps) {
    return static_cast<int>(std::count(lamps.begin(), lamps.end(), true));
}

}  // namespace

SignalSpeech SignalSpeech::From(const std::function<std::string(const char* key)>& translate) {
    SignalSpeech speech;
    // The text is overwritten in place only by a non-empty translation, so the default set in the
    // struct survives an empty one.
    const auto take = [&translate](const char* key, QString& text) {
        const std::string value = translate(key);
        if (!value.empty()) {
            text = QString::fromLocal8Bit(value);
        }
    };
    take("acc_long", speech.longRow);
    take("acc_short", speech.shortRow);
    take("acc_trend_up", speech.trendUp);
    take("acc_trend_down", speech.trendDown);
    take("acc_trend_none", speech.trendNone);
    take("hist_acc_summary", speech.chartSummary);
    take("hist_acc_empty", speech.chartEmpty);
    return speech;
}

void WindowAccessibility::InstallInterfaces() {
    // Installing the same factory again is a no-op.
    QAccessible::installFactory(MakeInterface);
}

void WindowAccessibility::NameControls(QWidget* root) {
    // The buddy also makes a caption's mnemonic move the focus to the control.
    for (const CaptionOf& tie : kCaptions) {
        auto* caption = Find<QLabel>(root, tie.caption);
        QWidget* control = Find(root, tie.control);
        if (caption != nullptr && control != nullptr) {
            caption->setBuddy(control);
        }
    }
    for (const DesignName& design : kNames) {
        QWidget* control = Find(root, design.control);
        if (control == nullptr) {
            continue;
        }
        // The check is what makes repeated runs harmless: a name already replaced by a translated
        // one is not put back to English.
        if (control->accessibleName().isEmpty()) {
            control->setAccessibleName(QString::fromLatin1(design.name));
        }
        if (design.description != nullptr && control->accessibleDescription().isEmpty()) {
            control->setAccessibleDescription(QString::fromLatin1(design.description));
        }
    }
    // Tab moves on from a memo, as from every other control; a tab character in the alarm log or
    // the mirror list has no use, a keyboard trap does harm.
    for (auto* memo : root->findChildren<QPlainTextEdit*>()) {
        memo->setTabChangesFocus(true);
    }
}

// The interfaces are installed before anything else because Qt keeps the first interface it makes
// for an object; a lamp row or tab bar asked about earlier would stay with the generic one.
WindowAccessibility::WindowAccessibility(QWidget* window) : QObject(window), window_(window) {
    InstallInterfaces();
    auto* group = Find<QGroupBox>(window, "GroupBox2");
    arrow_ = Find<QLabel>(window, "Image17");
    if (group != nullptr) {
        // Collects consecutively numbered labels: with eight lamps a row, lamps(1) takes Image1 to
        // Image8 and lamps(9) Image9 to Image16. A label that is not found leaves a null in its
        // place.
        const auto lamps = [this](int first) {
            std::array<QLabel*, LampRow::kLamps> row{};
            for (int k = 0; k < LampRow::kLamps; ++k) {
                const QByteArray name = "Image" + QByteArray::number(first + k);
                row[static_cast<std::size_t>(k)] = Find<QLabel>(window_, name.constData());
            }
            return row;
        };
        const auto longLamps = lamps(1);
        const auto shortLamps = lamps(9);
        const auto complete = [](const auto& row) {
            return std::all_of(row.begin(), row.end(),
                               [](QLabel* lamp) { return lamp != nullptr; });
        };
        // Both rows are made or neither is. Speak relies on this: it tests longRow_ and then uses
        // shortRow_ as well.
        if (complete(longLamps) && complete(shortLamps)) {
            // Made after the row captions and the arrow, so a screen reader meets them in the
            // order they are read on screen.
            longRow_ = new LampRow(group);
            longRow_->setObjectName(QStringLiteral("LongLampRow"));
            longRow_->Adopt(longLamps);
            shortRow_ = new LampRow(group);
            shortRow_->setObjectName(QStringLiteral("ShortLampRow"));
            shortRow_->Adopt(shortLamps);
            // A widget added to a parent already on screen stays hidden until it is shown
            // explicitly.
            longRow_->show();
            shortRow_->show();
        }
    }
    NameControls(window);
    // A page that makes its controls when first shown names them then.
    for (QWidget* page : window->findChildren<QWidget*>()) {
        // The signal is looked up by its text, so page classes need no common type here, and the
        // string-based connect is tried only where the signal exists.
        if (page->metaObject()->indexOfSignal("built()") >= 0) {
            connect(page, SIGNAL(built()), this, SLOT(NamePage()));
        }
    }
    // Gives the rows and the arrow a spoken state before the first signal arrives: no lamps lit.
    Speak();
}

// Expects the added controls to exist already. Naming runs over the whole window again, and the
// Tab order is set only if both the switch and the button are found.
void WindowAccessibility::TakeInAddedControls() {
    NameControls(window_);
    // Tab follows the page as it reads: the alerts button stands right of the notifications
    // switch, so it comes next after it rather than at the end of the page.
    QWidget* notifications = Find(window_, "CheckBox3");
    QWidget* alerts = Find(window_, "AlertsButton");
    if (notifications != nullptr && alerts != nullptr) {
        QWidget::setTabOrder(notifications, alerts);
    }
}

// Works only as a slot: sender() is the page that emitted built(), and a direct call would find
// none and do nothing. Charts get their sentences here too, as SetSpeech could not reach them
// before the page was built.
void WindowAccessibility::NamePage() {
    if (auto* page = qobject_cast<QWidget*>(sender())) {
        NameControls(page);
        DescribeCharts(page);
    }
}

// The sentences are stored first because both calls below read them from speech_. The lamp counts
// stay as they were, so a language change rewords the current signal.
void WindowAccessibility::SetSpeech(SignalSpeech speech) {
    speech_ = std::move(speech);
    Speak();
    DescribeCharts(window_);
}

void WindowAccessibility::DescribeCharts(QWidget* root) const {
    for (HistoryChart* chart : root->findChildren<HistoryChart*>()) {
        chart->SetSummaryTexts(speech_.chartSummary, speech_.chartEmpty);
    }
}

// Keeps the counts and the arrow, not just the spoken text, so that SetSpeech can phrase them
// again later.
void WindowAccessibility::PaintSignal(const LampState& state) {
    longLit_ = CountLit(state.longLit);
    shortLit_ = CountLit(state.shortLit);
    arrowImage_ = state.arrowImage;
    Speak();
}

void WindowAccessibility::Speak() {
    if (longRow_ != nullptr) {
        // The number goes to the row twice, as its value and inside the sentence: three lit lamps
        // give 3 and "Long signals: 3 of 8 lit".
        longRow_->SetLit(longLit_, speech_.longRow.arg(longLit_));
        shortRow_->SetLit(shortLit_, speech_.shortRow.arg(shortLit_));
    }
    if (arrow_ != nullptr) {
        // An image other than the two arrows, including the initial -1, is read as no trend.
        const QString trend = arrowImage_ == ImageList::ArrowUp     ? speech_.trendUp
                              : arrowImage_ == ImageList::ArrowDown ? speech_.trendDown
                                                                    : speech_.trendNone;
        // Qt reports a new accessible name to assistive technology, so an unchanged trend is not
        // set again at each signal.
        if (arrow_->accessibleName() != trend) {
            arrow_->setAccessibleName(trend);
        }
    }
}

}  // namespace orvanel
