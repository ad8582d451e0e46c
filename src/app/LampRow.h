#pragma once

#include <QString>
#include <QWidget>
#include <array>

class QLabel;

namespace orvanel {

// One row of eight lamps, which a screen reader meets as a single element that says how many
// are lit: eight unnamed pictures tell a listener nothing, one "5 of 8 lit" tells everything the
// row shows. The lamps stay ordinary labels inside the row, so they paint as before.
class LampRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLamps = 8;

    explicit LampRow(QWidget* parent = nullptr);

    // Takes the lamps in, in order, where they stand on the parent: the row covers them all.
    void Adopt(const std::array<QLabel*, kLamps>& lamps);

    // The number of lit lamps and the sentence that says so. A change reaches assistive
    // technology as a change of value and name, never as a new element.
    void SetLit(int lit, const QString& text);
    int Lit() const { return lit_; }
    QString Text() const { return text_; }

private:
    int lit_ = 0;
    QString text_;
};

}  // namespace orvanel
