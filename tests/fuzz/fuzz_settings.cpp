// The settings file, which users edit by hand: whatever it holds, loading never fails, and what
// was loaded is saved at shutdown and loaded back unchanged at the next start.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "FuzzTempFile.h"
#include "base/Error.h"
#include "settings/Settings.h"

namespace {

bool operator==(const orvanel::Settings& a, const orvanel::Settings& b) {
    return a.sound == b.sound && a.hint == b.hint && a.openLamps == b.openLamps &&
           a.closeLamps == b.closeLamps && a.serverIndex == b.serverIndex &&
           a.sensitivity == b.sensitivity && a.terminals.front().path == b.terminals.front().path;
}

void Report(const char* what, const orvanel::Settings& a, const orvanel::Settings& b) {
    std::fprintf(stderr,
                 "%s:\n  loaded  sound=%d hint=%d OpenS=%d CloseS=%d serverindex=%d MaxS=%d "
                 "mt4-path=[%s]\n  reloaded sound=%d hint=%d OpenS=%d CloseS=%d serverindex=%d "
                 "MaxS=%d mt4-path=[%s]\n",
                 what, a.sound, a.hint, a.openLamps, a.closeLamps, a.serverIndex, a.sensitivity,
                 a.terminals.front().path.c_str(), b.sound, b.hint, b.openLamps, b.closeLamps,
                 b.serverIndex, b.sensitivity, b.terminals.front().path.c_str());
}

// Saves loaded into the file at path (which holds existing or nothing yet) and loads it again.
void CheckRoundTrip(const char* what, const std::string& path, const orvanel::Settings& loaded) {
    try {
        (void)orvanel::SaveSettings(path, loaded);
    } catch (const orvanel::Error& error) {
        // Values that loaded must save: otherwise the shutdown loses the user's choices.
        std::fprintf(stderr, "%s: save failed: %s\n", what, error.what());
        __builtin_trap();
    }
    const orvanel::Settings reloaded = orvanel::LoadSettings(path);
    if (!(reloaded == loaded)) {
        Report(what, loaded, reloaded);
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string input = fuzz::ScratchPath("orvanel.INI");
    static const std::string fresh = fuzz::ScratchPath("fresh.INI");
    static const std::string over = fuzz::ScratchPath("over.INI");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    fuzz::WriteScratch(input, bytes);
    const orvanel::Settings loaded = orvanel::LoadSettings(input);

    // The first shutdown writes a new file; later ones rewrite the user's file with its other
    // sections, comments and oddities in place. Both must give the values back.
    fuzz::RemoveScratch(fresh);
    CheckRoundTrip("new file", fresh, loaded);
    fuzz::WriteScratch(over, bytes);
    CheckRoundTrip("rewritten file", over, loaded);
    return 0;
}
