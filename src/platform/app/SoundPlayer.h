#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace orvanel {

// Plays the alarm sounds without waiting for them. On Linux each file is loaded once, when the
// player is made, so the first alarm does not stall on reading it, and a file that is not there
// gives the system beep instead; on Windows the system plays the file by its name and gives its
// default sound for a file that is not there.
class SoundPlayer : public QObject {
    Q_OBJECT
public:
    // beep is the system beep (QApplication's, which this library cannot reach without widgets).
    explicit SoundPlayer(std::function<void()> beep, QObject* parent = nullptr);
    ~SoundPlayer() override;

    // Loads a sound ahead of its first use; path is a full file path.
    void Preload(const QString& path);
    void Play(const QString& path);

private:
    // What the system's player keeps of the files it has loaded.
    std::function<void()> beep_;
    struct Loaded;
    std::unique_ptr<Loaded> loaded_;
};

}  // namespace orvanel
