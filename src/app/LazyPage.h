#pragma once

#include <QWidget>

namespace orvanel {

// A page of the window whose controls are made when it is first shown (or first asked for), so
// the window the user sees first is built without the pages behind it. A page keeps the values it
// is given before then and paints them as it builds; Build() is called exactly once.
class LazyPage : public QWidget {
    Q_OBJECT
public:
    explicit LazyPage(QWidget* parent = nullptr);

    // Builds the controls now if they are not yet; tests and code that reach into the page's
    // controls call this first.
    void EnsureBuilt();
    bool Built() const { return built_; }

signals:
    // After Build() has run and the page holds its controls.
    void built();

protected:
    // Makes the page's controls and paints the values kept so far.
    virtual void Build() = 0;
    void showEvent(QShowEvent* event) override;

private:
    bool built_ = false;
};

}  // namespace orvanel
