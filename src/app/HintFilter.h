#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace orvanel {

// Switches the hints (tooltips) of one window on and off. Installed on the application, so it
// sees the tooltip request of every widget before the widget does.
class HintFilter : public QObject {
    Q_OBJECT
public:
    explicit HintFilter(QWidget* window);
    ~HintFilter() override;

    void SetEnabled(bool enabled) { enabled_ = enabled; }
    bool Enabled() const { return enabled_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    bool enabled_ = true;
};

}  // namespace orvanel
