/*
 * Switches the current language; the index changes even when the file cannot be read, so true
 * means switched, not loaded.
 */
#include "i18n/Translator.h"

#include "i18n/Language.h"

namespace orvanel {

bool Translator::ApplyLanguage(int index, const std::string& directory) {
    const auto& languages = Languages();
    if (index == index_ || index < 0 || index >= static_cast<int>(languages.size())) {
        return false;
    }
    index_ = index;
    loaded_ = table_.Load(directory + languages[static_cast<size_t>(index)].fileName + ".txt");
    return true;
}

}  // namespace orvanel
