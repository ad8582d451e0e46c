#pragma once

#include <QByteArray>
#include <QString>
#include <string>

// What keeps a file of secrets the user's alone where no keyring answers.
namespace orvanel::platform {

// What MakeOwnerOnly found and did.
struct OwnerOnly {
    // Others could read the file; narrowed tells whether it now is the user's alone.
    bool wasOpenToOthers = false;
    bool narrowed = false;
    // Why it could not be narrowed.
    QString error;
};

// Where a file's permissions keep others out (Linux: mode 0600), narrows an existing regular
// file at path that others could read, never following a link. Where the content is sealed
// instead (Windows), there is nothing to narrow.
OwnerOnly MakeOwnerOnly(const std::string& path);

// The file's content as stored from the secrets' text, and back. On Linux the text itself (the
// file's mode keeps it private); on Windows sealed for the current user on this machine with
// DPAPI, since a portable folder on a stick may have no permissions at all. Open fails with a
// reason when the content cannot be opened (sealed for another user or machine, or damaged).
bool SealSecrets(const QByteArray& text, QByteArray& stored, QString& error);
bool OpenSecrets(const QByteArray& stored, QByteArray& text, QString& error);

}  // namespace orvanel::platform
