#pragma once

#include <QLocale>
#include <string>

namespace orvanel {

// The per-lamp value as the settings page shows it and the display uses it. The value is defined
// through its text: slider position × 0.01 × 0.125 written in the general float form, and that
// text read back as a number, so the lamps always follow exactly what the user sees.
struct PerLampSetting {
    std::string text;
    double value = 0;
};

PerLampSetting PerLampOfSlider(int sliderPosition, const QLocale& locale = QLocale::system());

}  // namespace orvanel
