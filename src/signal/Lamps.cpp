#include "signal/Lamps.h"

namespace orvanel {

double PerLampValue(int sliderPosition) {
    return sliderPosition * 0.01 * 0.125;
}

LabelColor ColorFor(double signal) {
    if (signal > 0) {
        return LabelColor::Green;
    }
    if (signal < 0) {
        return LabelColor::Red;
    }
    return LabelColor::WindowText;
}

LampState ComputeLamps(double fullScale, double signal) {
    LampState state;
    state.color = ColorFor(signal);
    if (signal > 0) {
        state.arrowImage = 4;
        state.trayIndex = 1;
    } else if (signal < 0) {
        state.arrowImage = 3;
        state.trayIndex = 2;
    }
    // A signal of exactly k per-lamp values must light lamp k. Both numbers arrive as decimal
    // text, so fullScale × 0.125 × k can land a few units in the last place above the signal
    // (per-lamp 0.1 and signal 0.3 do); a relative slack far below any price step absorbs that.
    constexpr double kSlack = 1e-9;
    for (int k = 1; k <= 8; ++k) {
        const double threshold = fullScale * 0.125 * k;
        const double reach = threshold - threshold * kSlack;
        state.longLit[static_cast<std::size_t>(k - 1)] = signal > 0 && signal >= reach;
        state.shortLit[static_cast<std::size_t>(k - 1)] = signal < 0 && signal <= -reach;
    }
    return state;
}

}  // namespace orvanel
