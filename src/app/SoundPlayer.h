#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <memory>

class QSoundEffect;

namespace orvanel {

// Plays the alarm sounds without waiting for them. Each file is loaded once, when the player is
// made, so the first alarm does not stall on reading it; a file that is not there gives the
// system beep instead.
class SoundPlayer : public QObject {
    Q_OBJECT
public:
    explicit SoundPlayer(QObject* parent = nullptr);
    ~SoundPlayer() override;

    // Loads a sound ahead of its first use; path is a full file path.
    void Preload(const QString& path);
    void Play(const QString& path);

private:
    std::map<QString, QSoundEffect*> effects_;
};

}  // namespace orvanel
