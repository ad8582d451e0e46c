#pragma once

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

// Fake MetaTrader installations in a temporary directory: Wine prefixes with drive_c, install
// folders with their program, and data folders with an origin.txt, laid out as the real ones are.
namespace orvanel::testing {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void WriteFile(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// text (ASCII) as UTF-16 little-endian, with the byte-order mark the terminal writes.
inline std::string Utf16Le(std::string_view text, bool bom = true) {
    std::string bytes = bom ? std::string("\xFF\xFE") : std::string();
    for (const char c : text) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

class FakeTerminals {
public:
    FakeTerminals() : root_(temp_.path().toStdString()) {}

    bool valid() const { return temp_.isValid(); }
    const fs::path& root() const { return root_; }

    // A Wine prefix: the folder holding drive_c.
    fs::path Prefix(const std::string& name) const {
        const fs::path prefix = root_ / name;
        fs::create_directories(prefix / "drive_c" / "users" / "trader");
        return prefix;
    }

    // An install folder (relative to its parent) holding program.
    static fs::path Install(const fs::path& parent, const std::string& relative,
                            const std::string& program = "terminal.exe") {
        const fs::path dir = parent / relative;
        WriteFile(dir / program, "MZ");
        return dir;
    }

    // A legacy MetaTrader 4 install: experts/, experts/files/, terminal.exe.
    static fs::path LegacyInstall(const fs::path& parent, const std::string& relative) {
        const fs::path dir = Install(parent, relative);
        fs::create_directories(dir / "experts" / "files");
        return dir;
    }

    // MQL4/ or MQL5/ with Experts and Files below dir.
    static void Mql(const fs::path& dir, const std::string& mql) {
        fs::create_directories(dir / mql / "Experts");
        fs::create_directories(dir / mql / "Files");
    }

    // A data folder of the prefix's user whose origin.txt holds originBytes.
    static fs::path DataFolder(const fs::path& prefix, const std::string& id,
                               const std::string& originBytes, const std::string& mql = "MQL4",
                               const std::string& roaming = "AppData/Roaming") {
        const fs::path dir = prefix / "drive_c/users/trader" / roaming / "MetaQuotes/Terminal" / id;
        WriteFile(dir / "origin.txt", originBytes);
        Mql(dir, mql);
        return dir;
    }

private:
    QTemporaryDir temp_;
    fs::path root_;
};

}  // namespace orvanel::testing
