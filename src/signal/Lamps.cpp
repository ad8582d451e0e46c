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
    // The threshold is evaluated as fullScale × 0.125 × k in that order: with the per-lamp values
    // the slider produces, a signal of exactly k per-lamp values then meets it with equality.
    for (int k = 1; k <= 8; ++k) {
        const double threshold = fullScale * 0.125 * k;
        state.longLit[static_cast<std::size_t>(k - 1)] = signal > 0 && signal >= threshold;
        state.shortLit[static_cast<std::size_t>(k - 1)] = signal < 0 && signal <= -threshold;
    }
    return state;
}

}  // namespace orvanel
