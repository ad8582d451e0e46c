#include <gtest/gtest.h>

#include "base/LocaleConvert.h"
#include "signal/Lamps.h"

namespace orvanel {
namespace {

// The full scale as the window derives it: the per-lamp field's text, read back, times 8.
double FullScaleAt(int sliderPosition) {
    const QLocale locale = QLocale::c();
    return ParseSignalValue(FormatGeneralFloat(PerLampValue(sliderPosition), locale), locale) * 8;
}

TEST(ComputeLamps, LightsOneLampPerPerLampValueReached) {
    struct Case {
        int slider;
        double signal;
        int longLit;
        int shortLit;
        int arrow;
        int tray;
        LabelColor color;
    };
    const Case cases[] = {
        {25, 0.09375, 3, 0, 4, 1, LabelColor::Green},
        {25, 0.0937, 2, 0, 4, 1, LabelColor::Green},
        {25, 0.3, 8, 0, 4, 1, LabelColor::Green},
        {25, 0.01, 0, 0, 4, 1, LabelColor::Green},
        {25, -0.0625, 0, 2, 3, 2, LabelColor::Red},
        {25, -0.0624, 0, 1, 3, 2, LabelColor::Red},
        {25, -1.0, 0, 8, 3, 2, LabelColor::Red},
        {25, 0.0, 0, 0, -1, 0, LabelColor::WindowText},
        {100, 1.0, 8, 0, 4, 1, LabelColor::Green},
        {100, 0.99, 7, 0, 4, 1, LabelColor::Green},
        {1, 0.00375, 3, 0, 4, 1, LabelColor::Green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.slider) + " " + std::to_string(c.signal));
        const LampState state = ComputeLamps(FullScaleAt(c.slider), c.signal);
        // Lamps light from the first upwards with no gaps.
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(state.longLit[k], k < c.longLit) << "L" << k + 1;
            EXPECT_EQ(state.shortLit[k], k < c.shortLit) << "S" << k + 1;
        }
        EXPECT_EQ(state.arrowImage, c.arrow);
        EXPECT_EQ(state.trayIndex, c.tray);
        EXPECT_EQ(state.color, c.color);
        EXPECT_EQ(ColorFor(c.signal), c.color);
    }
}

// Every slider position and every lamp: a signal sent as the exact decimal text of k per-lamp
// values lights lamps 1 … k and no more, on both sides (per-lamp 0.1 with "0.3" once left L3 dark).
TEST(ComputeLamps, ExactMultiplesOfThePerLampValueLightTheirLamp) {
    const QLocale locale = QLocale::c();
    for (int slider = 1; slider <= 100; ++slider) {
        for (int k = 1; k <= 8; ++k) {
            // k × slider × 0.00125 as exact decimal text: k × slider × 125 hundred-thousandths.
            const long units = static_cast<long>(k) * slider * 125;
            std::string digits = std::to_string(units);
            digits.insert(digits.begin(), digits.size() < 6 ? 6 - digits.size() : 0, '0');
            const std::string text =
                digits.substr(0, digits.size() - 5) + "." + digits.substr(digits.size() - 5);
            const double signal = ParseSignalValue(text, locale);
            const LampState up = ComputeLamps(FullScaleAt(slider), signal);
            const LampState down = ComputeLamps(FullScaleAt(slider), -signal);
            for (int lamp = 0; lamp < 8; ++lamp) {
                ASSERT_EQ(up.longLit[lamp], lamp < k)
                    << "slider " << slider << " signal " << text << " L" << lamp + 1;
                ASSERT_EQ(down.shortLit[lamp], lamp < k)
                    << "slider " << slider << " signal -" << text << " S" << lamp + 1;
            }
        }
    }
}

}  // namespace
}  // namespace orvanel
