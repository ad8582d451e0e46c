/*
 * Gathers the language file's keys for these texts; only the mirror hint has a fallback.
 */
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

std::string MirrorListHint(const Translator& language) {
    std::string hint = language.Translate("mirror_list_hint");
    // An absent key and an empty value look alike here, and both give the English text with its
    // "%1" kept.
    return hint.empty() ? "No mirror answers; the mirrors are listed in %1" : hint;
}

}  // namespace orvanel
