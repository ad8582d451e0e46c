#pragma once

#include <QString>

namespace orvanel {

struct CommandLine;

// The name of the file whose presence beside the executable makes the program portable.
inline constexpr const char* kPortableMarker = "portable";
// A file every copy of the shipped read-only data holds; where it lies, the rest lies.
inline constexpr const char* kReadOnlyDataProbe = "ENU.txt";
// The mirror list the client ships and then keeps per user.
inline constexpr const char* kServerListName = "server.txt";

// What the decision of where files live rests on. ProbeDataLocation gathers these from the
// command line and the file system; the decision itself looks at nothing else, so it never
// depends on whether a folder happens to be writable.
struct DataLocationFacts {
    // The executable's directory, absolute, without a trailing "/".
    QString executableDir;
    bool portableOption = false;
    // A file named kPortableMarker lies beside the executable.
    bool portableMarker = false;
    // --data-dir, made absolute; empty when not given.
    QString dataDirOption;
    // The per-user data folder (~/.local/share/orvanel, %APPDATA%\Orvanel on Windows).
    QString userDataDir;
    // The shipped read-only data lies beside the executable / in ../share/orvanel from it.
    bool readOnlyBesideExecutable = false;
    bool readOnlyInShare = false;
};

struct DataLocation {
    bool portable = false;
    // Where the files the client writes live: settings, ord.bin, log.txt, server.txt,
    // error_log.txt. Ends with "/".
    QString dataDir;
    // Where the shipped files are read from: language files, help texts, sounds, the expert
    // advisor and the shipped server.txt. Ends with "/".
    QString readOnlyDir;
    // The data folder is not where the shipped files are, so a missing server.txt there is
    // seeded from the shipped one.
    bool seedServerList = false;
};

// Portable (--portable or the marker file, unless --data-dir names a folder): everything beside
// the executable. Otherwise the written files go to --data-dir or the per-user folder. The
// read-only files are taken from beside the executable when they are there, else from
// ../share/orvanel/ when they are there, else beside the executable (so an error names it).
DataLocation DecideDataLocation(const DataLocationFacts& facts);

// The facts for the program at executablePath run with the given command line.
DataLocationFacts ProbeDataLocation(const QString& executablePath, const CommandLine& options);

// The per-user data folder: the generic data location of the desktop followed by "orvanel".
QString UserDataDirectory();

// Creates the data folder (only the owner may enter a folder made here) and seeds server.txt.
// Returns an error text fit for the user, or an empty string.
QString PrepareDataLocation(const DataLocation& location);

}  // namespace orvanel
