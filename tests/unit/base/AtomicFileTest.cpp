#include "base/AtomicFile.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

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
    std::ofstream(path, std::ios::binary) << text;
}

class AtomicFileTest : public ::testing::Test {
protected:
    fs::path Path(const char* name) const { return fs::path(dir_.path().toStdString()) / name; }
    // Everything in the directory but the named files: leftovers of a write.
    std::vector<std::string> Others(std::initializer_list<const char*> names) const {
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

    fs::permissions(file, fs::perms(0600));
    EXPECT_EQ(WriteFileAtomically(file.string(), "second"), "");
    EXPECT_EQ(ReadFile(file), "second");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms(0600));
    EXPECT_EQ(Others({"orvanel.INI"}), std::vector<std::string>{});

    const std::string missing = Path("missing/ord.bin").string();
    EXPECT_EQ(WriteFileAtomically(missing, "x").rfind("Cannot create file " + missing + ": ", 0),
              0u);
}

// A user's link is followed; in a folder that is not ours a link is replaced, never written
// through.
TEST_F(AtomicFileTest, SymbolicLinksFollowedOrReplacedAsAsked) {
    WriteFile(Path("target"), "old");
    fs::create_symlink(Path("target"), Path("link"));
    EXPECT_EQ(WriteFileAtomically(Path("link").string(), "followed"), "");
    EXPECT_TRUE(fs::is_symlink(Path("link")));
    EXPECT_EQ(ReadFile(Path("target")), "followed");

    AtomicWriteOptions options;
    options.followSymbolicLink = false;
    options.syncToDisk = false;
    EXPECT_EQ(WriteFileAtomically(Path("link").string(), "replaced", options), "");
    EXPECT_FALSE(fs::is_symlink(Path("link")));
    EXPECT_EQ(ReadFile(Path("link")), "replaced");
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

// Makes every later fchmod of this process fail, as if the writer had been stopped between
// creating its file and changing the file's mode: what the file is then is what another user
// who opened it at that moment could read.
bool RefuseModeChanges() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

unsigned ModeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
}

// The file is created with its final mode, never with the umask's and narrowed after: a new file
// given its own mode, and a private file replaced, are private from the moment they exist.
TEST_F(AtomicFileTest, APrivateFileIsNeverOpenToOthersWhileItIsWritten) {
    const fs::path secrets = Path("orvanel.INI.secrets");
    const fs::path settings = Path("orvanel.INI");
    WriteFile(settings, "old");
    fs::permissions(settings, fs::perms(0600));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The widest umask there is: only the writer keeps others out.
        ::umask(0);
        if (!RefuseModeChanges()) {
            ::_exit(2);
        }
        AtomicWriteOptions own;
        own.mode = 0600;
        const bool written = WriteFileAtomically(secrets.string(), "{\"pw\":\"x\"}", own).empty() &&
                             WriteFileAtomically(settings.string(), "new").empty();
        ::_exit(written ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
        GTEST_SKIP() << "this system lets no process filter its own system calls";
    }
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ModeOf(secrets), 0600u);
    EXPECT_EQ(ModeOf(settings), 0600u);
    EXPECT_EQ(ReadFile(settings), "new");

    // With the mode changes allowed, a given mode wins over the old file's, and a file without
    // one keeps its own even where the umask would take bits away.
    fs::permissions(secrets, fs::perms(0644));
    AtomicWriteOptions own;
    own.mode = 0600;
    EXPECT_EQ(WriteFileAtomically(secrets.string(), "again", own), "");
    EXPECT_EQ(ModeOf(secrets), 0600u);
    fs::permissions(settings, fs::perms(0664));
    const mode_t umask = ::umask(077);
    EXPECT_EQ(WriteFileAtomically(settings.string(), "shared"), "");
    ::umask(umask);
    EXPECT_EQ(ModeOf(settings), 0664u);
}

// The identity given back is the file's as it now stands at the name, over an old file too.
TEST_F(AtomicFileTest, TellsTheIdentityOfTheFileItWrote) {
    const fs::path file = Path("EURUSD");
    for (const char* text : {"first", "second, longer"}) {
        SCOPED_TRACE(text);
        AtomicWriteOptions options;
        FileIdentity identity;
        options.written = &identity;
        ASSERT_EQ(WriteFileAtomically(file.string(), text, options), "");
        struct stat info {};
        ASSERT_EQ(::lstat(file.c_str(), &info), 0);
        EXPECT_EQ(identity, (FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim}));
    }
}

}  // namespace
}  // namespace orvanel
