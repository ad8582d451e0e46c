#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

namespace orvanel {

// The outcome of one secret operation.
struct SecretResult {
    bool ok = false;
    // The secret read; nullopt when there is none.
    std::optional<std::string> value;
    // Why it failed, for the user; never the secret itself.
    std::string error;
};

// Passwords and tokens, kept in the desktop keyring (the Secret Service, through QtKeychain).
// Where no keyring service answers they are kept in a file only the user can read, beside the
// settings file, and the user is told once (fallbackUsed). Operations finish later on this
// thread; nothing waits for the keyring. Lives on the GUI thread.
class SecretStore : public QObject {
    Q_OBJECT
public:
    // service names the entries in the keyring; fallbackPath is the file used without one.
    SecretStore(QString service, std::string fallbackPath, QObject* parent = nullptr);

    // Makes an existing fallback file that others may read the user's alone. Returns what to tell
    // the user (that it was open to others, or that it could not be closed), or the empty text
    // when there was nothing to do.
    QString ProtectFallbackFile();

    using Done = std::function<void(SecretResult)>;
    void Read(const std::string& key, Done done);
    void Write(const std::string& key, const std::string& value, Done done);
    void Remove(const std::string& key, Done done);

    // True once the keyring did not answer and the file holds the secrets.
    bool UsingFallback() const { return fallback_; }
    const std::string& FallbackPath() const { return fallbackPath_; }

signals:
    // Once, the first time the file is used instead of the keyring.
    void fallbackUsed(const QString& notice);

private:
    enum class Op { Read, Write, Remove };
    void Run(Op op, const std::string& key, const std::string& value, Done done);
    SecretResult FileOp(Op op, const std::string& key, const std::string& value);
    void UseFallback(const QString& why);

    QString service_;
    std::string fallbackPath_;
    bool fallback_ = false;
};

}  // namespace orvanel
