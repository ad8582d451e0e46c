/*
 * Passes alarm steps on to mail and push, and keeps the settings, secrets and outbox this needs in
 * line with each other. Start and Apply bring in settings, secrets arrive later through callbacks
 * from the secret store, and after either change Configure works out afresh which channels have a
 * usable configuration and hands it to the outbox. Queue and SendTest then consult the per-channel
 * error that Configure left. Start comes first, since it loads the settings from disk. Failures of
 * the secret store surface as notice signals.
 */
#include "alerts/AlertCenter.h"

#include <QFile>

#include "alerts/AlertConfig.h"
#include "alerts/AlertOutbox.h"
#include "alerts/SecretStore.h"
#include "base/Error.h"
#include "signal/SignalRecord.h"

namespace orvanel {
namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

AlertStep MakeAlertStep(const AlarmStep& step, const SignalRecord& record,
                        const AlertStepTexts& texts, const QDateTime& when) {
    AlertStep alert;
    alert.symbol = ExtractField(record, "Symbol");
    alert.order = step.order;
    alert.orderText = step.order == AlarmOrder::Buy    ? texts.buy
                      : step.order == AlarmOrder::Sell ? texts.sell
                                                       : texts.close;
    alert.line = step.line;
    alert.details = texts.signal + ": " + ExtractField(record, "Signal") + "\n" + texts.price +
                    ": " + ExtractField(record, "Price") + "\n" + texts.marketTime + ": " +
                    ExtractField(record, "Time");
    alert.when = when;
    return alert;
}

// The store's path is built from the member env_, because the parameter env has been moved from by
// then. Members are initialised in the order of their declaration, so env_ must be declared before
// secrets_.
AlertCenter::AlertCenter(AlertCenterEnvironment env, QObject* parent)
    : QObject(parent),
      env_(std::move(env)),
      secrets_(std::make_unique<SecretStore>(env_.keyringService, env_.settingsPath + ".secrets")) {
    connect(secrets_.get(), &SecretStore::fallbackUsed, this, &AlertCenter::notice);
}

AlertCenter::~AlertCenter() = default;

void AlertCenter::Start() {
    if (started_) {
        return;
    }
    started_ = true;
    // A fallback file left readable by others (an older client, a copy) is closed before anything
    // reads or writes it.
    if (const QString protectedNotice = secrets_->ProtectFallbackFile();
        !protectedNotice.isEmpty()) {
        emit notice(protectedNotice);
    }
    settings_ = LoadAlertSettings(env_.settingsPath);
    // Steps queued before the keyring has answered wait in the outbox.
    Configure();
    const AlertSecrets found = FindAlertSecrets(env_.settingsPath);
    // Secrets found in the settings file are moved first, and that path ends in LoadSecrets by
    // itself. Otherwise the secret store is asked only if a channel is on; with both off, ready_
    // stays false until Apply calls LoadSecrets.
    if (found.mailPassword || found.pushUrl) {
        MoveSecretsFromFile();
    } else if (settings_.mailEnabled || settings_.pushEnabled) {
        LoadSecrets();
    }
}

void AlertCenter::MoveSecretsFromFile() {
    const AlertSecrets found = FindAlertSecrets(env_.settingsPath);
    // Holds off a LoadSecrets call from Apply until the writes below have answered.
    secretsAsked_ = true;
    auto left = std::make_shared<int>(0);
    auto failed = std::make_shared<bool>(false);
    const auto finish = [this, left, failed] {
        // Only the last answer goes on: with two secrets the count falls from 2 to 1 and returns,
        // then to 0 and continues.
        if (--*left > 0) {
            return;
        }
        // One failed write leaves the file untouched, so no secret is lost and the Start of a
        // later run finds them there to try again.
        if (!*failed) {
            try {
                RemoveAlertSecrets(env_.settingsPath);
            } catch (const std::exception& error) {
                emit notice(Q(std::string("The alert secrets are in the keyring but could not be "
                                          "removed from the settings file: ") +
                              error.what()));
            }
        }
        // Those not in the file come from the keyring.
        secretsAsked_ = false;
        LoadSecrets();
    };
    std::vector<std::pair<const char*, std::string>> moves;
    if (found.mailPassword) {
        mailPassword_ = *found.mailPassword;
        moves.emplace_back(kMailPasswordKey, *found.mailPassword);
    }
    if (found.pushUrl) {
        pushUrl_ = *found.pushUrl;
        moves.emplace_back(kPushUrlKey, *found.pushUrl);
    }
    *left = static_cast<int>(moves.size());
    for (const auto& [key, value] : moves) {
        secrets_->Write(key, value, [this, failed, finish](SecretResult result) {
            if (!result.ok) {
                *failed = true;
                emit notice(Q("An alert secret could not be moved out of the settings file: " +
                              result.error));
            }
            finish();
        });
    }
}

void AlertCenter::LoadSecrets() {
    if (secretsAsked_) {
        return;
    }
    secretsAsked_ = true;
    const AlertSecrets inFile = FindAlertSecrets(env_.settingsPath);
    std::vector<std::pair<const char*, std::string*>> reads;
    // A secret still in the file is not read from the store; its member already holds the file's
    // value from MoveSecretsFromFile.
    if (!inFile.mailPassword) {
        reads.emplace_back(kMailPasswordKey, &mailPassword_);
    }
    if (!inFile.pushUrl) {
        reads.emplace_back(kPushUrlKey, &pushUrl_);
    }
    // Set before the first Read, so an answer that comes at once cannot bring the count to 0 while
    // reads are still to be started.
    secretReadsLeft_ = static_cast<int>(reads.size());
    if (reads.empty()) {
        ready_ = true;
        Configure();
        emit ready();
        return;
    }
    for (const auto& [key, target] : reads) {
        secrets_->Read(key, [this, target](SecretResult result) {
            // An ok result without a value leaves the member as it was. Failures count down too,
            // so ready_ is reached even when a secret could not be read.
            if (result.ok && result.value) {
                *target = *result.value;
            } else if (!result.ok) {
                emit notice(Q("An alert secret could not be read: " + result.error));
            }
            if (--secretReadsLeft_ == 0) {
                ready_ = true;
                Configure();
                emit ready();
            }
        });
    }
}

std::string AlertCenter::ShownPushAddress() const {
    return pushUrl_.empty() ? std::string() : RedactedAddress(pushUrl_);
}

void AlertCenter::EnsureOutbox() {
    if (!outbox_) {
        outbox_ = std::make_unique<AlertOutbox>(env_.dataDir + "outbox.db",
                                                env_.dataDir + "alerts_log.txt", env_.timing);
        connect(outbox_.get(), &AlertOutbox::notice, this, &AlertCenter::notice);
        connect(outbox_.get(), &AlertOutbox::messageRefused, this,
                [this](AlertChannel, const QString& message) { emit notice(message); });
        // While a channel is failing its message is kept for Status; recovery clears it. Both
        // changes are announced.
        connect(outbox_.get(), &AlertOutbox::channelChanged, this,
                [this](AlertChannel channel, bool failing, const QString& message) {
                    (channel == AlertChannel::Mail ? mailWaiting_ : pushWaiting_) =
                        failing ? message : QString();
                    emit notice(message);
                    emit statusChanged();
                });
        connect(outbox_.get(), &AlertOutbox::pendingChanged, this, &AlertCenter::pendingChanged);
        connect(outbox_.get(), &AlertOutbox::testFinished, this, &AlertCenter::testFinished);
    }
}

void AlertCenter::Configure() {
    const bool anyOn = settings_.mailEnabled || settings_.pushEnabled;
    // A database from an earlier run opens the outbox even with both channels off, so the empty
    // configurations below reach it. The outbox_ calls for an enabled channel have no null test
    // and rely on this block.
    const bool leftOver = QFile::exists(QString::fromLocal8Bit(env_.dataDir + "outbox.db"));
    if (anyOn || leftOver) {
        EnsureOutbox();
    }
    for (const AlertChannel channel : kAlertChannels) {
        std::string& error = Error(channel);
        // Copied before clearing, because error refers to the stored text. Configure runs
        // repeatedly, and the comparison further down keeps an unchanged error from being
        // announced again.
        const std::string before = error;
        error.clear();
        if (!Enabled(channel)) {
            if (outbox_) {
                channel == AlertChannel::Mail ? outbox_->SetMail(std::nullopt)
                                              : outbox_->SetPush(std::nullopt);
            }
            continue;
        }
        if (channel == AlertChannel::Mail) {
            Checked<MailConfig> checked = CheckMailSettings(settings_, mailPassword_);
            error = checked.error;
            // Until the keyring has answered, a login's password is not known yet.
            outbox_->SetMail(ready_ || settings_.mailUser.empty() ? checked.config : std::nullopt);
        } else {
            // The address is the secret: unknown until the keyring has answered.
            if (!ready_ && pushUrl_.empty()) {
                outbox_->SetPush(std::nullopt);
                continue;
            }
            Checked<PushConfig> checked = CheckPushSettings(settings_, pushUrl_);
            error = checked.error;
            outbox_->SetPush(checked.config);
        }
        if (!error.empty() && error != before) {
            emit notice(Q(std::string(channel == AlertChannel::Mail ? "E-mail" : "Push") +
                          " alerts are off: " + error));
        }
    }
    emit statusChanged();
}

std::string AlertCenter::Apply(const AlertSettings& settings,
                               std::optional<std::string> mailPassword,
                               std::optional<std::string> pushUrl) {
    // Saving comes first: if it throws, settings and secrets in memory are unchanged and the error
    // text is returned. An empty result means the settings file was saved; a secret that fails to
    // save is reported later by notice.
    try {
        SaveAlertSettings(env_.settingsPath, settings);
    } catch (const std::exception& error) {
        return error.what();
    }
    settings_ = settings;
    const auto keep = [this](const char* key, const std::string& value) {
        const auto done = [this](SecretResult result) {
            if (!result.ok) {
                emit notice(Q("An alert secret could not be saved: " + result.error));
            }
        };
        // An emptied secret is removed from the store instead of being written as an empty string.
        if (value.empty()) {
            secrets_->Remove(key, done);
        } else {
            secrets_->Write(key, value, done);
        }
    };
    if (mailPassword && *mailPassword != mailPassword_) {
        mailPassword_ = *mailPassword;
        keep(kMailPasswordKey, mailPassword_);
    }
    if (pushUrl && *pushUrl != pushUrl_) {
        pushUrl_ = *pushUrl;
        keep(kPushUrlKey, pushUrl_);
    }
    Configure();
    // The keyring runs its jobs in order: a read after the writes above gives what was typed.
    LoadSecrets();
    return {};
}

void AlertCenter::Queue(const AlertStep& step) {
    std::vector<AlertChannel> channels;
    for (const AlertChannel channel : kAlertChannels) {
        // Push still waiting for its address has no error and counts here. If mail is usable and
        // push has an error, the step is queued for mail alone; with neither usable it is dropped.
        if (Enabled(channel) && Error(channel).empty()) {
            channels.push_back(channel);
        }
    }
    if (!channels.empty() && outbox_) {
        outbox_->Queue(step, channels);
    }
}

void AlertCenter::SendTest(AlertChannel channel) {
    // A test that cannot go out is answered at once with testFinished, so the caller is not left
    // waiting.
    if (!Enabled(channel) || !Error(channel).empty() || !outbox_) {
        emit testFinished(
            channel, false,
            Error(channel).empty() ? QStringLiteral("The channel is off.") : Q(Error(channel)));
        return;
    }
    AlertStep sample;
    sample.symbol = "TEST";
    sample.order = AlarmOrder::Close;
    sample.orderText = "Test";
    sample.line = "Orvanel test alert: alarm steps reach you here.";
    sample.when = QDateTime::currentDateTime();
    outbox_->SendTest(channel, sample);
}

int AlertCenter::Pending() const {
    return outbox_ ? std::max(0, outbox_->Pending()) : 0;
}

QString AlertCenter::Status(AlertChannel channel) const {
    if (!Enabled(channel)) {
        return QStringLiteral("Off");
    }
    // The order decides what is shown: off, then a configuration error, then a delivery problem,
    // and "On" only when none of them applies.
    const std::string& error = channel == AlertChannel::Mail ? mailError_ : pushError_;
    if (!error.empty()) {
        return QStringLiteral("Off: ") + Q(error);
    }
    const QString& waiting = channel == AlertChannel::Mail ? mailWaiting_ : pushWaiting_;
    return waiting.isEmpty() ? QStringLiteral("On") : waiting;
}

}  // namespace orvanel
