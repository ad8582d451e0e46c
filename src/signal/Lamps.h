#pragma once

#include <array>

namespace orvanel {

// The signal one lamp stands for at a sensitivity slider position (1 … 100).
double PerLampValue(int sliderPosition);

enum class LabelColor { Green, WindowText, Red };

// What the lamp panel shows for one signal: the lit lamps of each row, the trend arrow's image
// index (-1 none, 3 down red, 4 up green), the tray icon index (0 none, 1 long, 2 short) and the
// colour of the signal label.
struct LampState {
    std::array<bool, 8> longLit{};
    std::array<bool, 8> shortLit{};
    int arrowImage = -1;
    int trayIndex = 0;
    LabelColor color = LabelColor::WindowText;
};

// fullScale is the signal that lights all eight lamps of a side (8 × the per-lamp value).
LampState ComputeLamps(double fullScale, double signal);

LabelColor ColorFor(double signal);

}  // namespace orvanel
