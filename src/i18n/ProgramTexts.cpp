#include "i18n/ProgramTexts.h"

namespace orvanel {

AlarmTexts AlarmPromptTexts(const Translator& language) {
    return {language.Translate("ptb"), language.Translate("pts"), language.Translate("ptc"),
            language.Translate("pri"), language.Translate("tm")};
}

std::string HelpFileName(const Translator& language) {
    return language.Translate("help");
}

std::string ExpertHelpFileName(const Translator& language) {
    return language.Translate("ea_help");
}

}  // namespace orvanel
