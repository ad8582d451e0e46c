#include "alerts/SecretStore.h"

#include <qt6keychain/keychain.h>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "base/AtomicFile.h"
#include "platform/Secrets.h"

namespace orvanel {
namespace {

// Errors that mean "nobody keeps secrets here", as opposed to a keyring that answered and said
// no (locked and not opened by the user, access refused): only the first lead to the file.
bool NoKeyring(QKeychain::Error error) {
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented ||
           error == QKeychain::OtherError;
}

}  // namespace

SecretStore::SecretStore(QString service, std::string fallbackPath, QObject* parent)
    : QObject(parent), service_(std::move(service)), fallbackPath_(std::move(fallbackPath)) {}

QString SecretStore::ProtectFallbackFile() {
    const platform::OwnerOnly owner = platform::MakeOwnerOnly(fallbackPath_);
    if (!owner.wasOpenToOthers) {
        return {};
    }
    const QString path = QString::fromLocal8Bit(fallbackPath_);
    if (owner.narrowed) {
        return QStringLiteral(
                   "The file of alert passwords %1 could be read by other users; it is now "
                   "readable only by you. Change the passwords if others may have read it.")
            .arg(path);
    }
    return QStringLiteral(
               "The file of alert passwords %1 can be read by other users and could not be made "
               "private: %2")
        .arg(path, owner.error);
}

void SecretStore::Read(const std::string& key, Done done) {
    Run(Op::Read, key, {}, std::move(done));
}

void SecretStore::Write(const std::string& key, const std::string& value, Done done) {
    Run(Op::Write, key, value, std::move(done));
}

void SecretStore::Remove(const std::string& key, Done done) {
    Run(Op::Remove, key, {}, std::move(done));
}

// done is called in one of two ways: before Run returns when the file is in use, or later from the
// event loop when the keyring answers. Callers have to cope with both.
void SecretStore::Run(Op op, const std::string& key, const std::string& value, Done done) {
    if (fallback_) {
        done(FileOp(op, key, value));
        return;
    }
    QKeychain::Job* job = nullptr;
    const QString qkey = QString::fromStdString(key);
    switch (op) {
        case Op::Read:
            job = new QKeychain::ReadPasswordJob(service_, this);
            break;
        case Op::Write: {
            auto* write = new QKeychain::WritePasswordJob(service_, this);
            write->setTextData(QString::fromStdString(value));
            job = write;
            break;
        }
        case Op::Remove:
            job = new QKeychain::DeletePasswordJob(service_, this);
            break;
    }
    // Never QtKeychain's own plain-text store: the fallback is ours and the user is told.
    job->setInsecureFallback(false);
    // The job deletes itself after finished, so its pointer is good only inside the handler. Key
    // and value are captured by copy, because the caller's strings may be gone when the answer
    // comes.
    job->setAutoDelete(true);
    job->setKey(qkey);
    connect(job, &QKeychain::Job::finished, this,
            [this, op, key, value, done = std::move(done)](QKeychain::Job* finished) {
                const QKeychain::Error error = finished->error();
                SecretResult result;
                if (error == QKeychain::NoError) {
                    result.ok = true;
                    if (op == Op::Read) {
                        // The cast holds because Run made a ReadPasswordJob for this very op.
                        result.value = static_cast<QKeychain::ReadPasswordJob*>(finished)
                                           ->textData()
                                           .toStdString();
                    }
                    done(result);
                    return;
                }
                if (error == QKeychain::EntryNotFound) {
                    // A secret kept in the file while no keyring answered is still found.
                    done(op == Op::Write ? SecretResult{false, {}, "the keyring did not keep it"}
                                         : FileOp(op, key, value));
                    return;
                }
                if (NoKeyring(error)) {
                    UseFallback(finished->errorString());
                    done(FileOp(op, key, value));
                    return;
                }
                // A keyring that answered with a refusal gives an error and leaves fallback_
                // unset, so the next call asks the keyring again.
                result.error = "The keyring refused: " + finished->errorString().toStdString();
                done(result);
            });
    job->start();
}

void SecretStore::UseFallback(const QString& why) {
    // Several jobs can be under way when the first finds no keyring; the later ones end here, so
    // the user is told once. The flag is set before the signal, so a slot that calls the store
    // again already reaches the file.
    if (fallback_) {
        return;
    }
    fallback_ = true;
    emit fallbackUsed(
        QStringLiteral("No keyring service answers (%1); alert passwords are kept in %2, "
                       "readable only by you.")
            .arg(why, QString::fromLocal8Bit(fallbackPath_)));
}

SecretResult SecretStore::FileOp(Op op, const std::string& key, const std::string& value) {
    SecretResult result;
    QJsonObject entries;
    QFile file(QString::fromLocal8Bit(fallbackPath_));
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            result.error = "Cannot read " + fallbackPath_ + ": " + file.errorString().toStdString();
            return result;
        }
        QByteArray text;
        QString why;
        const bool opened = platform::OpenSecrets(file.readAll(), text, why);
        file.close();
        if (!opened) {
            result.error = "Cannot read " + fallbackPath_ + ": " + why.toStdString();
            return result;
        }
        entries = QJsonDocument::fromJson(text).object();
    }
    const QString qkey = QString::fromStdString(key);
    if (op == Op::Read) {
        result.ok = true;
        if (entries.contains(qkey)) {
            result.value = entries.value(qkey).toString().toStdString();
        }
        return result;
    }
    if (op == Op::Remove && !entries.contains(qkey)) {
        result.ok = true;
        return result;
    }
    if (op == Op::Write) {
        entries.insert(qkey, QString::fromStdString(value));
    } else {
        entries.remove(qkey);
    }
    // Readable by the user alone from the moment the new file exists, whatever the old one was.
    AtomicWriteOptions options;
    options.mode = 0600;
    QByteArray stored;
    QString why;
    if (!platform::SealSecrets(QJsonDocument(entries).toJson(), stored, why)) {
        result.error = "Cannot write file " + fallbackPath_ + ": " + why.toStdString();
        return result;
    }
    const std::string error = WriteFileAtomically(
        fallbackPath_, std::string_view(stored.constData(), static_cast<size_t>(stored.size())),
        options);
    if (!error.empty()) {
        result.error = error;
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace orvanel
