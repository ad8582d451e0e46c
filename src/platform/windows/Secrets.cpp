#include "platform/Secrets.h"

// In this order: wincrypt.h (left out by WIN32_LEAN_AND_MEAN) declares what dpapi.h uses.
#include <windows.h>
// clang-format off
#include <wincrypt.h>
#include <dpapi.h>
// clang-format on

#include <system_error>

namespace orvanel::platform {

namespace {

QString LastError() {
    return QString::fromStdString(
        std::system_category().message(static_cast<int>(::GetLastError())));
}

DATA_BLOB BlobOf(const QByteArray& data) {
    return {static_cast<DWORD>(data.size()),
            reinterpret_cast<BYTE*>(const_cast<char*>(data.constData()))};
}

// Takes what DPAPI allocated and frees it.
QByteArray Take(DATA_BLOB& blob) {
    QByteArray data(reinterpret_cast<const char*>(blob.pbData),
                    static_cast<qsizetype>(blob.cbData));
    ::SecureZeroMemory(blob.pbData, blob.cbData);
    ::LocalFree(blob.pbData);
    return data;
}

}  // namespace

OwnerOnly MakeOwnerOnly(const std::string&) {
    // The content is sealed for the user; the file's access rules are the folder's.
    return {};
}

bool SealSecrets(const QByteArray& text, QByteArray& stored, QString& error) {
    DATA_BLOB in = BlobOf(text);
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, L"Orvanel alert passwords", nullptr, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        error = QStringLiteral("cannot seal the passwords for this user: ") + LastError();
        return false;
    }
    stored = Take(out);
    return true;
}

bool OpenSecrets(const QByteArray& stored, QByteArray& text, QString& error) {
    if (stored.isEmpty()) {
        text.clear();
        return true;
    }
    DATA_BLOB in = BlobOf(stored);
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &out)) {
        error = QStringLiteral("it is sealed for another user or machine, or damaged (%1)")
                    .arg(LastError());
        return false;
    }
    text = Take(out);
    return true;
}

}  // namespace orvanel::platform
