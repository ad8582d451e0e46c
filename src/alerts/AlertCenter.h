#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "alerts/AlertTypes.h"
#include "settings/AlertSettings.h"
#include "signal/SignalRecord.h"

namespace orvanel {

class AlertOutbox;
class SecretStore;

// The words an alert takes from the user's language.
struct AlertStepTexts {
    std::string buy = "Buy", sell = "Sell", close = "Close";
    std::string signal = "Signal", price = "Price", marketTime = "Market time";
};

// The alert of one alarm step of record, made at when.
AlertStep MakeAlertStep(const AlarmStep& step, const SignalRecord& record,
                        const AlertStepTexts& texts, const QDateTime& when);

struct AlertCenterEnvironment {
    // The settings file; the secrets' fallback file lies beside it.
    std::string settingsPath;
    // Where outbox.db and alerts_log.txt are, with its trailing "/".
    std::string dataDir;
    DeliveryTiming timing;
    // The keyring entries' service name.
    QString keyringService = QStringLiteral("orvanel");
};

// The alerts of one client: the [Mail] and [Push] settings, their secrets in the keyring, and the
// outbox that delivers. Steps of a channel that is on are queued; a channel whose settings are
// wrong is off with a message saying why, and nothing else is affected. Lives on the GUI thread.
class AlertCenter : public QObject {
    Q_OBJECT
public:
    explicit AlertCenter(AlertCenterEnvironment env, QObject* parent = nullptr);
    ~AlertCenter() override;

    // Reads the settings, moves secrets found in the settings file into the keyring and removes
    // them from the file, reads the secrets of the channels that are on and starts delivery.
    // Runs once; the keyring answers later (ready()).
    void Start();
    // Reads the secrets from the keyring unless done (the dialog asks when it opens); ready()
    // follows.
    void LoadSecrets();
    // True once the secrets have been read.
    bool Ready() const { return ready_; }

    const AlertSettings& Settings() const { return settings_; }
    bool HasMailPassword() const { return !mailPassword_.empty(); }
    bool HasPushUrl() const { return !pushUrl_.empty(); }
    // The push address as it may be shown: scheme and host.
    std::string ShownPushAddress() const;

    // The dialog's "OK": saves the settings and the secrets given (nullopt keeps a secret as it
    // is) and applies them. Returns the error of saving the settings file, empty on success.
    std::string Apply(const AlertSettings& settings, std::optional<std::string> mailPassword,
                      std::optional<std::string> pushUrl);

    // Queues step for every channel that is on.
    void Queue(const AlertStep& step);
    void SendTest(AlertChannel channel);
    // Alerts waiting in the outbox; 0 without one.
    int Pending() const;
    // A line on the channel: off, its settings' error, waiting (why), or on.
    QString Status(AlertChannel channel) const;
    AlertOutbox* Outbox() const { return outbox_.get(); }
    SecretStore& Secrets() { return *secrets_; }

    static constexpr const char* kMailPasswordKey = "mail-password";
    static constexpr const char* kPushUrlKey = "push-url";

signals:
    // A plain notice for the window (not a modal box).
    void notice(const QString& message);
    void statusChanged();
    void pendingChanged(int count);
    void testFinished(orvanel::AlertChannel channel, bool delivered, const QString& message);
    void ready();

private:
    void MoveSecretsFromFile();
    void Configure();
    void EnsureOutbox();
    std::string& Error(AlertChannel channel) {
        return channel == AlertChannel::Mail ? mailError_ : pushError_;
    }
    bool Enabled(AlertChannel channel) const {
        return channel == AlertChannel::Mail ? settings_.mailEnabled : settings_.pushEnabled;
    }

    AlertCenterEnvironment env_;
    AlertSettings settings_;
    std::unique_ptr<SecretStore> secrets_;
    std::unique_ptr<AlertOutbox> outbox_;
    std::string mailPassword_;
    std::string pushUrl_;
    std::string mailError_;
    std::string pushError_;
    QString mailWaiting_;
    QString pushWaiting_;
    int secretReadsLeft_ = 0;
    bool secretsAsked_ = false;
    bool started_ = false;
    bool ready_ = false;
};

}  // namespace orvanel
