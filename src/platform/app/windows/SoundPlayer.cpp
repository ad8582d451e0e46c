#include "platform/app/SoundPlayer.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>

#include <QDir>
#include <utility>

namespace orvanel {

// The system reads the file when it plays it; nothing is kept here.
struct SoundPlayer::Loaded {};

SoundPlayer::SoundPlayer(std::function<void()> beep, QObject* parent)
    : QObject(parent), beep_(std::move(beep)), loaded_(std::make_unique<Loaded>()) {}

SoundPlayer::~SoundPlayer() = default;

void SoundPlayer::Preload(const QString& /*path*/) {}

void SoundPlayer::Play(const QString& path) {
    // Asynchronous, and a new sound cuts the last one short. A file that is missing or cannot be
    // played gives the system's default sound.
    const QString native = QDir::toNativeSeparators(path);
    if (!::PlaySoundW(reinterpret_cast<LPCWSTR>(native.utf16()), nullptr,
                      SND_FILENAME | SND_ASYNC)) {
        // Not even the default sound could be played (no sound device).
        beep_();
    }
}

}  // namespace orvanel
