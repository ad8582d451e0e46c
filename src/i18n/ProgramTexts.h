#pragma once

#include <string>

#include "i18n/Translator.h"
#include "signal/AlarmEngine.h"

// The texts the program takes from the language file beyond the window's own labels, each under
// its key in one place.
namespace orvanel {

// The words of an alarm-log line.
AlarmTexts AlarmPromptTexts(const Translator& language);
// The file names (beside the executable) of the instructions and of the expert-advisor help.
std::string HelpFileName(const Translator& language);
std::string ExpertHelpFileName(const Translator& language);
// The status line while no mirror answers; "%1" stands for the mirror list's file.
std::string MirrorListHint(const Translator& language);

}  // namespace orvanel
