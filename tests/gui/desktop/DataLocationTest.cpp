/*
 * Checks where the program keeps its data, in the three steps a start goes through. Probing
 * gathers facts from the disk and the options, deciding turns the facts into a writable folder and
 * a read-only one, and preparing creates the writable folder and seeds its server list. The
 * decision is tested with made-up paths, the other two steps with real temporary folders.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "GuiFixture.h"
#include "app/CommandLine.h"
#include "app/DataLocation.h"

namespace orvanel {
namespace {

using guitest::ReadBytes;
using guitest::WriteBytes;

// The order the rows establish: --data-dir beats the portable marker, and either portable sign
// beats the user's folder. The read-only folder is chosen apart from that: beside the executable
// if data is there, else the share folder if data is there, else beside the executable again.
TEST(DataLocationTest, Decision) {
    struct Case {
        const char* name;
        bool portableOption, portableMarker;
        const char* dataDirOption;
        bool besideExe, inShare;
        // Expected
        bool portable;
        const char* dataDir;
        const char* readOnlyDir;
    };
    // The executable lies in /opt/o/bin; the user's folder is /home/u/.local/share/orvanel.
    const Case cases[] = {
        {"build folder", false, true, "", true, false, true, "/opt/o/bin/", "/opt/o/bin/"},
        {"--portable", true, false, "", true, false, true, "/opt/o/bin/", "/opt/o/bin/"},
        {"installed", false, false, "", false, true, false, "/home/u/.local/share/orvanel/",
         "/opt/o/share/orvanel/"},
        {"unpacked, data beside", false, false, "", true, true, false,
         "/home/u/.local/share/orvanel/", "/opt/o/bin/"},
        {"--data-dir beats the marker", false, true, "/d/x", true, false, false, "/d/x/",
         "/opt/o/bin/"},
        {"--data-dir, installed", false, false, "/d/x/", false, true, false, "/d/x/",
         "/opt/o/share/orvanel/"},
        {"no data anywhere: named beside", false, false, "", false, false, false,
         "/home/u/.local/share/orvanel/", "/opt/o/bin/"},
        {"portable without data", true, false, "", false, true, true, "/opt/o/bin/",
         "/opt/o/share/orvanel/"},
    };
    for (const Case& c : cases) {
        DataLocationFacts facts;
        // Given without a closing slash, while the expected folders have one. "/d/x" and "/d/x/"
        // both come out as "/d/x/".
        facts.executableDir = QStringLiteral("/opt/o/bin");
        facts.portableOption = c.portableOption;
        facts.portableMarker = c.portableMarker;
        facts.dataDirOption = QString::fromUtf8(c.dataDirOption);
        facts.userDataDir = QStringLiteral("/home/u/.local/share/orvanel");
        facts.readOnlyBesideExecutable = c.besideExe;
        facts.readOnlyInShare = c.inShare;
        const DataLocation location = DecideDataLocation(facts);
        EXPECT_EQ(location.portable, c.portable) << c.name;
        EXPECT_EQ(location.dataDir, QString::fromUtf8(c.dataDir)) << c.name;
        EXPECT_EQ(location.readOnlyDir, QString::fromUtf8(c.readOnlyDir)) << c.name;
        // Seeding makes sense only between two different folders. In the "build folder" row both
        // are /opt/o/bin/, so it is off; in the "installed" row they differ, so it is on.
        EXPECT_EQ(location.seedServerList, location.dataDir != location.readOnlyDir) << c.name;
    }
}

TEST(DataLocationTest, ProbeFindsMarkerAndShippedData) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // bin and share/orvanel are laid out as in an installed tree, so the share folder has to be
    // found from the executable's path.
    const QString bin = root.filePath(QStringLiteral("usr/bin"));
    const QString share = root.filePath(QStringLiteral("usr/share/orvanel"));
    ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(share));
    // This one file is enough for the share folder to count as holding the shipped data.
    ASSERT_TRUE(WriteBytes((share + QStringLiteral("/ENU.txt")).toStdString(), "x"));

    CommandLine options;
    DataLocation location = DecideDataLocation(ProbeDataLocation(bin + "/orvanel", options));
    EXPECT_FALSE(location.portable);
    EXPECT_EQ(location.readOnlyDir, share + u'/');
    EXPECT_EQ(location.dataDir, UserDataDirectory() + u'/');

    // The marker is empty: its presence alone makes the location portable.
    ASSERT_TRUE(WriteBytes((bin + QStringLiteral("/portable")).toStdString(), ""));
    location = DecideDataLocation(ProbeDataLocation(bin + "/orvanel", options));
    EXPECT_TRUE(location.portable);
    EXPECT_EQ(location.dataDir, bin + u'/');

    // The marker still lies in bin, so this also shows the option winning over it on a real disk.
    // A relative folder is taken from the current directory, not from the executable's.
    options.dataDir = QStringLiteral("relative/data");
    location = DecideDataLocation(ProbeDataLocation(bin + "/orvanel", options));
    EXPECT_EQ(location.dataDir, QDir::current().absoluteFilePath(QStringLiteral("relative/data/")));
}

TEST(DataLocationTest, PrepareMakesAPrivateFolderAndSeedsTheMirrorListOnce) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString shipped = root.filePath(QStringLiteral("share/"));
    ASSERT_TRUE(QDir().mkpath(shipped));
    ASSERT_TRUE(WriteBytes((shipped + "server.txt").toStdString(), "http://127.0.0.1:1\r\n"));
    DataLocation location;
    location.readOnlyDir = shipped;
    // None of the parent folders exist yet, so the whole chain has to be created.
    location.dataDir = root.filePath(QStringLiteral("home/.local/share/orvanel/"));
    location.seedServerList = true;

    // An empty string means success; otherwise the string is the error text.
    ASSERT_EQ(PrepareDataLocation(location), QString());
    const QFileInfo folder(location.dataDir);
    EXPECT_TRUE(folder.isDir());
    // The mask picks out reading by the group and reading or entering by others; none of these
    // bits may be set.
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
              QFile::Permissions());
    const std::string seeded = (location.dataDir + "server.txt").toStdString();
    EXPECT_EQ(ReadBytes(seeded), "http://127.0.0.1:1\r\n");

    // The user's own list is never replaced by the shipped one.
    ASSERT_TRUE(WriteBytes(seeded, "http://127.0.0.1:2"));
    // The same location again, still with seeding on, as at every later start. The file already
    // there must stop the copy.
    ASSERT_EQ(PrepareDataLocation(location), QString());
    EXPECT_EQ(ReadBytes(seeded), "http://127.0.0.1:2");

    // Nothing shipped: nothing seeded, and the start-up reports the missing list as usual.
    location.dataDir = root.filePath(QStringLiteral("other/"));
    // This folder is never created, so there is no list to copy. That is no error: the call still
    // returns an empty string.
    location.readOnlyDir = root.filePath(QStringLiteral("nothing/"));
    ASSERT_EQ(PrepareDataLocation(location), QString());
    EXPECT_FALSE(QFileInfo::exists(location.dataDir + "server.txt"));

    // A file where the folder should be is a clear error.
    ASSERT_TRUE(WriteBytes(root.filePath(QStringLiteral("blocked")).toStdString(), "x"));
    // "blocked" is a plain file, so no folder can be made beneath it.
    location.dataDir = root.filePath(QStringLiteral("blocked/orvanel/"));
    EXPECT_TRUE(PrepareDataLocation(location).startsWith(QStringLiteral("Cannot create")));
}

}  // namespace
}  // namespace orvanel
