/*
 * Checks that PerLampOfSlider turns a slider position into a display text and the number behind
 * it, in the C locale and with a German decimal comma.
 */
#include <gtest/gtest.h>

#include "session/PerLampSetting.h"

namespace orvanel {
namespace {

// The value the lamps use is the text the settings page shows, read back.
TEST(PerLampSetting, TextAndValueOfSliderPositions) {
    const QLocale german(QLocale::German, QLocale::Germany);
    const struct {
        int position;
        const QLocale* locale;
        const char* text;
        double value;
    } cases[] = {
        {25, nullptr, "0.03125", 0.03125}, {40, nullptr, "0.05", 0.05},
        {1, nullptr, "0.00125", 0.00125},  {100, nullptr, "0.125", 0.125},
        {3, nullptr, "0.00375", 0.00375},  {25, &german, "0,03125", 0.03125},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        // A null locale stands for the C locale. Position 25 gives 25 × 0.00125 = 0.03125, and the
        // German row must reach that number from "0,03125".
        const PerLampSetting setting =
            PerLampOfSlider(c.position, c.locale ? *c.locale : QLocale::c());
        EXPECT_EQ(setting.text, c.text);
        EXPECT_EQ(setting.value, c.value);
    }
}

}  // namespace
}  // namespace orvanel
