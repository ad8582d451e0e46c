/*
 * Drives WriteFileAtomically against real files and checks what is left on disk: the content, the
 * permissions, the link or directory at the name, and any stray files beside it. An empty string
 * returned means success; a failure returns text that starts with the requested path's "Cannot
 * create file" message. Each test gets its own fixture and so its own temporary directory, which
 * is why a listing of that directory can prove that no helper file stayed behind.
 */
#include "base/AtomicFile.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace orvanel {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the caller goes on; existing content is truncated first.
    std::ofstream(path, std::ios::binary) << text;
}

class AtomicFileTest : public ::testing::Test {
protected:
    fs::path Path(const char* name) const { return fs::path(dir_.path().toStdString()) / name; }
    // Everything in the directory but the named files: leftovers of a write.
    std::vector<std::string> Others(std::initializer_list<const char*> names) const {
        // A named file that is absent goes unreported here, so callers check its presence
        // themselves. Directory order is unspecified, which does no harm as the tests compare with
        // an empty list.
        std::vector<std::string> others;
        for (const auto& entry : fs::directory_iterator(Path(""))) {
            const std::string name = entry.path().filename().string();
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                others.push_back(name);
            }
        }
        return others;
    }

    QTemporaryDir dir_;
};

TEST_F(AtomicFileTest, ReplacesWholeAndKeepsPermissions) {
    const fs::path file = Path("orvanel.INI");
    EXPECT_EQ(WriteFileAtomically(file.string(), "first, longer content"), "");
    EXPECT_EQ(ReadFile(file), "first, longer content");

    if (platform::HasPosixPermissions()) {
        fs::permissions(file, fs::perms(0600));
    }
    // Shorter than the 21 bytes already there, so a write in place without truncation would show
    // as a leftover tail.
    EXPECT_EQ(WriteFileAtomically(file.string(), "second"), "");
    EXPECT_EQ(ReadFile(file), "second");
    if (platform::HasPosixPermissions()) {
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms(0600));
    }
    EXPECT_EQ(Others({"orvanel.INI"}), std::vector<std::string>{});

    const std::string missing = Path("missing/ord.bin").string();
    // rfind with position 0 matches at the start alone, giving 0 for the prefix and npos
    // otherwise; the system's reason after the colon stays free to vary.
    EXPECT_EQ(WriteFileAtomically(missing, "x").rfind("Cannot create file " + missing + ": ", 0),
              0u);
}

// A user's link is followed; in a folder that is not ours a link is replaced, never written
// through.
TEST_F(AtomicFileTest, SymbolicLinksFollowedOrReplacedAsAsked) {
    WriteFile(Path("target"), "old");
    std::error_code error;
    fs::create_symlink(Path("target"), Path("link"), error);
    if (error) {
        GTEST_SKIP() << "this system lets no user make symbolic links: " << error.message();
    }
    EXPECT_EQ(WriteFileAtomically(Path("link").string(), "followed"), "");
    EXPECT_TRUE(fs::is_symlink(Path("link")));
    EXPECT_EQ(ReadFile(Path("target")), "followed");

    AtomicWriteOptions options;
    options.followSymbolicLink = false;
    options.syncToDisk = false;
    EXPECT_EQ(WriteFileAtomically(Path("link").string(), "replaced", options), "");
    EXPECT_FALSE(fs::is_symlink(Path("link")));
    EXPECT_EQ(ReadFile(Path("link")), "replaced");
    // Still the text of the first write: the second one changed the name "link" and not the file
    // it pointed to.
    EXPECT_EQ(ReadFile(Path("target")), "followed");
    EXPECT_EQ(Others({"link", "target"}), std::vector<std::string>{});
}

TEST_F(AtomicFileTest, ADirectoryInTheWayIsAnErrorAndLeavesNoTemporaryFile) {
    fs::create_directory(Path("taken"));
    const std::string error = WriteFileAtomically(Path("taken").string(), "x");
    EXPECT_EQ(error.rfind("Cannot create file " + Path("taken").string() + ": ", 0), 0u) << error;
    EXPECT_TRUE(fs::is_directory(Path("taken")));
    EXPECT_EQ(Others({"taken"}), std::vector<std::string>{});
}

// The identity given back is the file's as it now stands at the name, over an old file too: the
// removal that checks it takes that file and no other.
TEST_F(AtomicFileTest, TheIdentityGivenBackRemovesThatFileAlone) {
    const fs::path file = Path("EURUSD");
    FileIdentity first;
    AtomicWriteOptions options;
    options.written = &first;
    ASSERT_EQ(WriteFileAtomically(file.string(), "first", options), "");
    EXPECT_EQ(first.size, 5);
    FileIdentity second;
    // Pointed at a second variable so that the first identity survives for the comparison; the
    // sizes, 5 and 14 bytes, already tell them apart.
    options.written = &second;
    ASSERT_EQ(WriteFileAtomically(file.string(), "second, longer", options), "");
    EXPECT_EQ(second.size, 14);
    EXPECT_FALSE(first == second);
    const std::string absolute = fs::absolute(file).generic_string();
    // The outdated identity goes first, while the file exists: a refusal must leave it in place
    // for the matching removal below.
    EXPECT_FALSE(platform::RemoveIfStillWritten(absolute, first));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(platform::RemoveIfStillWritten(absolute, second));
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace orvanel
