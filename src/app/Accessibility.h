#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <string>

class QLabel;
class QWidget;

namespace orvanel {

class LampRow;
struct LampState;

// The sentences a screen reader hears for what the window shows only as pictures. In the lamp
// rows' sentences "%1" is the number of lit lamps. The language file gives them under the keys
// named beside each.
struct SignalSpeech {
    QString longRow = QStringLiteral("Long signals: %1 of 8 lit");    // acc_long
    QString shortRow = QStringLiteral("Short signals: %1 of 8 lit");  // acc_short
    QString trendUp = QStringLiteral("Trend: up");                    // acc_trend_up
    QString trendDown = QStringLiteral("Trend: down");                // acc_trend_down
    QString trendNone = QStringLiteral("Trend: none");                // acc_trend_none
    // The history chart's description (HistoryChart::SetSummaryTexts).
    QString chartSummary =
        QStringLiteral("Latest signal %1 at %2; span %3 to %4");            // hist_acc_summary
    QString chartEmpty = QStringLiteral("No signal stored from %1 to %2");  // hist_acc_empty

    // The sentences of a language; a missing key keeps the English one.
    static SignalSpeech From(const std::function<std::string(const char* key)>& translate);
};

// Makes the main window readable by a screen reader: ties value labels and fields to their
// captions, names what has no caption of its own, presents each lamp row as one element and keeps
// the lamp rows' and the arrow's names in step with the signal. Names given here are the design
// names; the language file relabels them (TForm1.<name>.AccessibleName, .AccessibleDescription).
class WindowAccessibility : public QObject {
    Q_OBJECT
public:
    // Sets up the window's controls as they stand; a page that makes its controls later (one with
    // a built() signal) gets its names when it does.
    explicit WindowAccessibility(QWidget* window);

    // Controls that other parts add to the form after it is set up (the alerts button) get their
    // names and their place in the Tab order.
    void TakeInAddedControls();

    void SetSpeech(SignalSpeech speech);
    // The lamp rows and the arrow as the lamp state paints them.
    void PaintSignal(const LampState& state);

    LampRow* LongRow() const { return longRow_; }
    LampRow* ShortRow() const { return shortRow_; }

    // Ties captions to what they describe and names the controls without a caption, under root;
    // a control already named keeps its name. Safe to run again on a part built later.
    static void NameControls(QWidget* root);
    // Installs the accessible interfaces of the lamp rows, the page tabs and the chart once.
    static void InstallInterfaces();

private slots:
    void NamePage();

private:
    void Speak();
    void DescribeCharts(QWidget* root) const;

    QWidget* window_;
    LampRow* longRow_ = nullptr;
    LampRow* shortRow_ = nullptr;
    QLabel* arrow_ = nullptr;
    SignalSpeech speech_;
    int longLit_ = 0;
    int shortLit_ = 0;
    int arrowImage_ = -1;
};

}  // namespace orvanel
