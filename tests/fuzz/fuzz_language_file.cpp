// A language file as it lies beside the executable: read from disk, looked up by the keys the
// code asks for and by every key it holds, and its default font taken apart.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzTempFile.h"
#include "i18n/FontDescription.h"
#include "i18n/LanguageFile.h"

namespace {

constexpr const char* kCodeKeys[] = {
    "help",     "ea_help",      "orvanel_pro",    "ptb", "pts", "ptc", "pri", "tm", "CurrVer1",
    "CurrVer2", "showmessage1", "TForm1.Caption", "",    "=",   "Help"};

// How many "<BR>" (any letter case) text holds; they cannot overlap.
size_t LineBreakMarkers(std::string_view text) {
    size_t count = 0;
    for (size_t i = 0; i + 4 <= text.size(); ++i) {
        if (text[i] == '<' && (text[i + 1] | 0x20) == 'b' && (text[i + 2] | 0x20) == 'r' &&
            text[i + 3] == '>') {
            ++count;
        }
    }
    return count;
}

void CheckTranslation(const orvanel::LanguageFile& file, std::string_view key) {
    const std::string value = file.Translate(key);
    const auto raw = file.Raw(key);
    if (!raw) {
        // Never the key itself, never anything for a key the file lacks.
        if (!value.empty()) {
            __builtin_trap();
        }
        return;
    }
    // Every marker became CR LF and nothing else changed length.
    if (LineBreakMarkers(value) != 0 || value.size() != raw->size() - 2 * LineBreakMarkers(*raw)) {
        __builtin_trap();
    }
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void CheckField(const std::optional<std::string>& field) {
    if (!field) {
        return;
    }
    // Present fields are trimmed, non-empty and hold no separator.
    if (field->empty() || IsBlank(field->front()) || IsBlank(field->back()) ||
        field->find_first_of(",;") != std::string::npos) {
        __builtin_trap();
    }
}

void CheckFont(std::string_view value) {
    const orvanel::FontDescription font = orvanel::ParseFontDescription(value);
    CheckField(font.name);
    CheckField(font.pitch);
    CheckField(font.color);
    CheckField(font.charset);
    if (font.style && font.style->find_first_not_of("BIUS") != std::string::npos) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::ScratchPath("ENU.txt");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fuzz::WriteScratch(path, bytes);

    orvanel::LanguageFile file;
    if (!file.Load(path)) {
        // The file was just written; refusing it would blank the whole interface.
        __builtin_trap();
    }
    // Reading from disk and parsing the same bytes in memory give the same table.
    orvanel::LanguageFile parsed;
    parsed.Parse(bytes);
    if (parsed.Entries() != file.Entries()) {
        __builtin_trap();
    }

    for (const char* key : kCodeKeys) {
        CheckTranslation(file, key);
    }
    for (const auto& [key, value] : file.Entries()) {
        // A line is split at its first "=", and no entry spans a line break.
        if (key.find('=') != std::string::npos || key.find_first_of("\r\n") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos) {
            __builtin_trap();
        }
        CheckTranslation(file, key);
    }
    if (const auto font = file.Raw("!TranslationDefaultFont")) {
        CheckFont(*font);
    }
    // The font parser also meets every "!Font" entry; feed it the raw bytes as one value as well.
    CheckFont(bytes);
    return 0;
}
