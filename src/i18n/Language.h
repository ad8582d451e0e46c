#pragma once

#include <array>
#include <string_view>

namespace orvanel {

// One user-interface language; fileName + ".txt" is its language file beside the executable.
struct LanguageInfo {
    int index;
    const char* abbreviation;
    int localeId;
    const char* name;
    const char* fileName;
};

// The languages by index: 0 Chinese, 1 English. The index also travels to the signal service.
const std::array<LanguageInfo, 2>& Languages();

// The language a build marker asks for: Chinese (0) when it contains "cn" ("cn", "zh-cn"),
// otherwise English (1). Case-sensitive, like the marker itself.
int LanguageIndexForMarker(std::string_view marker);

}  // namespace orvanel
