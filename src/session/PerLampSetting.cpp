/*
 * Formats and parses with one locale, since a differing decimal separator could break the round
 * trip from text to value.
 */
#include "session/PerLampSetting.h"

#include "base/LocaleConvert.h"
#include "signal/Lamps.h"

namespace orvanel {

PerLampSetting PerLampOfSlider(int sliderPosition, const QLocale& locale) {
    PerLampSetting result;
    result.text = FormatGeneralFloat(PerLampValue(sliderPosition), locale);
    result.value = ReadDecimal(result.text, locale);
    return result;
}

}  // namespace orvanel
