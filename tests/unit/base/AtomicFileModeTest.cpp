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

#include "base/AtomicFile.h"

// The atomic replace and POSIX file modes: what a file is while it is written, under any umask.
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

class AtomicFileModeTest : public ::testing::Test {
protected:
    fs::path Path(const char* name) const { return fs::path(dir_.path().toStdString()) / name; }

    QTemporaryDir dir_;
};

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
TEST_F(AtomicFileModeTest, APrivateFileIsNeverOpenToOthersWhileItIsWritten) {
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
TEST_F(AtomicFileModeTest, TellsTheIdentityOfTheFileItWrote) {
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
