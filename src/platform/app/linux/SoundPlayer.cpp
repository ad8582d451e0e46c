/*
 * Plays sounds from local files through one QSoundEffect per path, made by the first Preload or
 * Play that finds the file and reused afterwards. A missing file, or an effect in the error state,
 * gives the beep instead.
 */
#include "platform/app/SoundPlayer.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>
#include <map>
#include <utility>

namespace orvanel {

struct SoundPlayer::Loaded {
    std::map<QString, QSoundEffect*> effects;
};

SoundPlayer::SoundPlayer(std::function<void()> beep, QObject* parent)
    : QObject(parent), beep_(std::move(beep)), loaded_(std::make_unique<Loaded>()) {}

SoundPlayer::~SoundPlayer() = default;

void SoundPlayer::Preload(const QString& path) {
    if (loaded_->effects.count(path) != 0 || !QFileInfo(path).isFile()) {
        return;
    }
    // The player is the effect's parent and deletes it, so the map can hold plain pointers.
    auto* effect = new QSoundEffect(this);
    effect->setSource(QUrl::fromLocalFile(path));
    loaded_->effects[path] = effect;
}

void SoundPlayer::Play(const QString& path) {
    if (!QFileInfo(path).isFile()) {
        beep_();
        return;
    }
    Preload(path);
    QSoundEffect* effect = loaded_->effects[path];
    if (effect->status() == QSoundEffect::Error) {
        beep_();
        return;
    }
    // A new alarm starts its sound over rather than queueing behind the last one.
    effect->stop();
    effect->play();
}

}  // namespace orvanel
