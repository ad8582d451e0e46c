// A scratch directory shared by every run of one fuzz process: made once, so a run only rewrites
// its files, and removed when the process ends normally. It lies in memory where the machine
// offers that: the readers' atomic saves flush to disk, which on a real disk costs more than
// the rest of a run together.
#pragma once

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace fuzz {

inline const std::string& ScratchDir() {
    // Never destroyed, so the exit handler below can still read it after static destructors ran.
    static const std::string* dir = [] {
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        pattern += "/orvanel-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(ScratchDir(), ec);
        });
        return new std::string(pattern);
    }();
    return *dir;
}

// The full path of name inside the scratch directory.
inline std::string ScratchPath(const char* name) {
    return ScratchDir() + "/" + name;
}

// Replaces the file's contents with bytes; aborts when that fails, since the run would test
// nothing.
inline void WriteScratch(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::perror(path.c_str());
        std::abort();
    }
}

inline void RemoveScratch(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace fuzz
