/*
 * Keeps the language table, whose positions must match each entry's index because Translator
 * subscripts it, and maps markers to those positions.
 */
#include "i18n/Language.h"

namespace orvanel {

const std::array<LanguageInfo, 2>& Languages() {
    static const std::array<LanguageInfo, 2> languages{{
        {0, "CHS", 2052, "中文(中国)", "CHS"},
        {1, "ENU", 1033, "英语(美国)", "ENU"},
    }};
    return languages;
}

int LanguageIndexForMarker(std::string_view marker) {
    return marker.find("cn") != std::string_view::npos ? 0 : 1;
}

}  // namespace orvanel
