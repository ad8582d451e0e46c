#include "session/PerLampSetting.h"

#include "signal/Lamps.h"
#include "signal/SignalConvert.h"

namespace orvanel {

PerLampSetting PerLampOfSlider(int sliderPosition, const QLocale& locale) {
    PerLampSetting result;
    result.text = FormatGeneralFloat(PerLampValue(sliderPosition), locale);
    result.value = ReadDecimal(result.text, locale);
    return result;
}

}  // namespace orvanel
