/*
 * Plays sound files through QSoundEffect objects cached by path. Play calls Preload itself, so a
 * sound not loaded ahead is loaded on first use.
 */
#include "app/SoundPlayer.h"

#include <QApplication>
#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

namespace orvanel {

SoundPlayer::SoundPlayer(QObject* parent) : QObject(parent) {}

SoundPlayer::~SoundPlayer() = default;

void SoundPlayer::Preload(const QString& path) {
    // A path keeps its first effect. A missing file stores nothing, so a later call can still load
    // it.
    if (effects_.count(path) != 0 || !QFileInfo(path).isFile()) {
        return;
    }
    // Owned by the player as its QObject parent; the map holds plain pointers.
    auto* effect = new QSoundEffect(this);
    effect->setSource(QUrl::fromLocalFile(path));
    effects_[path] = effect;
}

void SoundPlayer::Play(const QString& path) {
    if (!QFileInfo(path).isFile()) {
        QApplication::beep();
        return;
    }
    Preload(path);
    QSoundEffect* effect = effects_[path];
    if (effect->status() == QSoundEffect::Error) {
        QApplication::beep();
        return;
    }
    // A new alarm starts its sound over rather than queueing behind the last one.
    effect->stop();
    effect->play();
}

}  // namespace orvanel
