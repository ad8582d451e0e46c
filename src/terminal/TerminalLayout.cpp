#include "terminal/TerminalLayout.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/TerminalPlaces.h"

namespace orvanel {

namespace fs = std::filesystem;

namespace {

// An origin.txt holds one path; anything much larger is not one.
constexpr std::streamsize kMaxOriginBytes = 64 * 1024;

bool IsDirectory(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string Join(const std::string& dir, std::string_view name) {
    return dir + "/" + std::string(name);
}

QString Decode(const std::string& path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

std::string Encode(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The chosen directory as the bridge uses it: "." and ".." parts and doubled or trailing
// separators gone, so a path compares and joins the same however it was typed.
std::string CleanDirectory(const std::string& directory) {
    if (directory.empty()) {
        return directory;
    }
    std::string clean = Encode(QDir::cleanPath(Decode(directory)));
    return clean == "/" ? std::string() : clean;
}

// The entry of dir whose name matches name without regard to case, since a Windows program may
// create "Files" or "files"; the exact name wins, and name itself when there is none.
std::string ChildIgnoringCase(const std::string& dir, const std::string& name) {
    const std::string exact = Join(dir, name);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(exact, ec)) || dir.empty()) {
        return exact;
    }
    const QString wanted = Decode(name);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().generic_string();
        if (Decode(entry).compare(wanted, Qt::CaseInsensitive) == 0) {
            return Join(dir, entry);
        }
    }
    return exact;
}

bool HasChildDirectory(const std::string& dir, const std::string& name) {
    return IsDirectory(ChildIgnoringCase(dir, name));
}

// Whether path, with every link resolved, stays inside the prefix whose resolved path is root.
bool StaysInside(const std::string& path, const fs::path& root) {
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec) {
        return false;
    }
    const std::string r = root.generic_string();
    const std::string p = real.generic_string();
    return p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/');
}

// Subdirectories of dir in name order, each one that leads out of the prefix left out.
std::vector<std::string> SubdirectoriesInside(const std::string& dir, const fs::path& root) {
    std::vector<std::string> dirs;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().generic_string();
        if (IsDirectory(path) && StaysInside(path, root)) {
            dirs.push_back(path);
        }
    }
    std::sort(dirs.begin(), dirs.end());
    return dirs;
}

std::string ReadOrigin(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<size_t>(kMaxOriginBytes), '\0');
    in.read(bytes.data(), kMaxOriginBytes);
    bytes.resize(static_cast<size_t>(in.gcount()));
    return DecodeOriginText(bytes);
}

// The install folder an origin.txt beside dataDir names, or empty.
std::string InstallDirOfDataFolder(const std::string& dataDir) {
    const std::string origin = ReadOrigin(ChildIgnoringCase(dataDir, "origin.txt"));
    if (origin.empty()) {
        return {};
    }
    const std::string prefix = WinePrefixOf(dataDir);
    return prefix.empty() ? NativePathOfWindowsPath(origin)
                          : PrefixPathOfWindowsPath(prefix, origin);
}

void FillPaths(TerminalLayout& layout) {
    switch (layout.kind) {
        case TerminalKind::Mt4Legacy:
            // Exactly the names the old terminals use; they were never looked up another way.
            layout.expertsDir = Join(layout.dataDir, "experts");
            layout.filesDir = Join(layout.expertsDir, "files");
            break;
        case TerminalKind::Mt4:
        case TerminalKind::Mt5: {
            const std::string mql = ChildIgnoringCase(
                layout.dataDir, layout.kind == TerminalKind::Mt5 ? "MQL5" : "MQL4");
            layout.expertsDir = ChildIgnoringCase(mql, "Experts");
            layout.filesDir = ChildIgnoringCase(mql, "Files");
            break;
        }
    }
    std::string program = "terminal.exe";
    if (layout.kind == TerminalKind::Mt5) {
        // The 32-bit MetaTrader 5 builds shipped terminal.exe.
        const std::string sixtyFour = ChildIgnoringCase(layout.installDir, "terminal64.exe");
        std::error_code ec;
        const bool has64 = fs::exists(sixtyFour, ec);
        const bool has32 = fs::exists(ChildIgnoringCase(layout.installDir, program), ec);
        if (has64 || !has32) {
            program = "terminal64.exe";
        }
    }
    layout.executable = layout.kind == TerminalKind::Mt4Legacy
                            ? Join(layout.installDir, program)
                            : ChildIgnoringCase(layout.installDir, program);
    layout.winePrefix = WinePrefixOf(layout.installDir);
    layout.expertFileName = layout.kind == TerminalKind::Mt5 ? "Orvanel.ex5" : "Orvanel.ex4";
}

// MQL5 wins where a folder has both, but only when the install folder holds the 64-bit program:
// a MetaTrader 4 data folder never grows an MQL5 folder by itself.
TerminalKind ModernKind(const std::string& dataDir, const std::string& installDir) {
    const bool mql4 = HasChildDirectory(dataDir, "MQL4");
    const bool mql5 = HasChildDirectory(dataDir, "MQL5");
    if (mql4 && mql5) {
        std::error_code ec;
        return fs::exists(ChildIgnoringCase(installDir, "terminal64.exe"), ec) ? TerminalKind::Mt5
                                                                               : TerminalKind::Mt4;
    }
    return mql5 ? TerminalKind::Mt5 : TerminalKind::Mt4;
}

// The data folders directly below terminals (each with an origin.txt, in name order), none leading
// out of root, each with the install folder its origin.txt names as installDirOf maps it.
template <typename Map>
void AddDataFolders(const std::string& terminals, const fs::path& root,
                    std::vector<DataFolder>& found, const Map& installDirOf) {
    std::error_code ec;
    for (const std::string& dataDir : SubdirectoriesInside(terminals, root)) {
        // "Common" and "Community" sit beside the data folders without an origin.txt.
        const std::string origin = ChildIgnoringCase(dataDir, "origin.txt");
        if (!fs::is_regular_file(origin, ec)) {
            continue;
        }
        const std::string text = ReadOrigin(origin);
        found.push_back({dataDir, text.empty() ? std::string() : installDirOf(text)});
    }
}

}  // namespace

std::string WinePrefixOf(const std::string& path) {
    const std::string clean = CleanDirectory(path);
    size_t pos = 0;
    while ((pos = clean.find("/drive_c", pos)) != std::string::npos) {
        const size_t end = pos + 8;
        if (end == clean.size() || clean[end] == '/') {
            const std::string prefix = clean.substr(0, pos);
            if (IsDirectory(Join(prefix, "drive_c"))) {
                return prefix;
            }
        }
        pos = end;
    }
    return {};
}

std::string DecodeOriginText(std::string_view bytes) {
    QString text;
    const auto byte = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const bool utf16Bom = bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
    // Without a mark, UTF-16 shows as a zero byte after the drive letter.
    const bool utf16Bare = bytes.size() >= 2 && byte(0) != 0 && byte(1) == 0;
    if (utf16Bom || utf16Bare) {
        const size_t start = utf16Bom ? 2 : 0;
        std::u16string units;
        for (size_t i = start; i + 1 < bytes.size(); i += 2) {
            units.push_back(static_cast<char16_t>(byte(i) | (byte(i + 1) << 8)));
        }
        text = QString::fromStdU16String(units);
    } else {
        if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
            bytes.remove_prefix(3);
        }
        QStringDecoder utf8(QStringDecoder::Utf8);
        text = utf8(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        if (utf8.hasError()) {
            text = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
        }
    }
    // One line is the path; a terminal writes no second one, but a hand-edited file may.
    const qsizetype lineEnd = text.indexOf(QRegularExpression(QStringLiteral("[\\r\\n\\x0]")));
    if (lineEnd >= 0) {
        text.truncate(lineEnd);
    }
    return Encode(text.trimmed());
}

std::string PrefixPathOfWindowsPath(const std::string& prefix, std::string_view windowsPath) {
    if (windowsPath.size() < 2 || windowsPath[1] != ':' ||
        !std::isalpha(static_cast<unsigned char>(windowsPath[0]))) {
        return {};
    }
    const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0])));
    std::string rest(windowsPath.substr(2));
    std::replace(rest.begin(), rest.end(), '\\', '/');
    std::string root;
    if (drive == 'c') {
        root = Join(prefix, "drive_c");
    } else {
        std::error_code ec;
        const fs::path target =
            fs::canonical(Join(prefix, "dosdevices") + "/" + std::string(1, drive) + ":", ec);
        if (ec) {
            return {};
        }
        root = target.generic_string();
    }
    // Windows names are case-insensitive, so each part is looked up as Wine would: an origin.txt
    // may say "program files" for "Program Files".
    // As on Windows, ".." never climbs above the drive's root.
    std::vector<std::string> parts{CleanDirectory(root)};
    for (const QString& part : Decode(rest).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) {
            continue;
        }
        if (part == QLatin1String("..")) {
            if (parts.size() > 1) {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(ChildIgnoringCase(parts.back(), Encode(part)));
    }
    return parts.back();
}

bool SameWindowsFolder(std::string_view a, std::string_view b) {
    const auto normal = [](std::string_view path) {
        QString text = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
        text.replace(QLatin1Char('\\'), QLatin1Char('/'));
        text = QDir::cleanPath(text);
        while (text.size() > 1 && text.endsWith(QLatin1Char('/'))) {
            text.chop(1);
        }
        return text;
    };
    return normal(a).compare(normal(b), Qt::CaseInsensitive) == 0;
}

std::vector<DataFolder> FindDataFolders(const std::string& prefix) {
    std::vector<DataFolder> found;
    std::error_code ec;
    const fs::path root = fs::canonical(prefix, ec);
    if (ec) {
        return found;
    }
    for (const std::string& user : SubdirectoriesInside(Join(prefix, "drive_c/users"), root)) {
        for (const char* roaming : {"AppData/Roaming", "Application Data"}) {
            const std::string terminals = user + "/" + roaming + "/MetaQuotes/Terminal";
            if (!IsDirectory(terminals) || !StaysInside(terminals, root)) {
                continue;
            }
            AddDataFolders(terminals, root, found, [&prefix](const std::string& text) {
                return PrefixPathOfWindowsPath(prefix, text);
            });
        }
    }
    return found;
}

std::vector<DataFolder> FindDataFoldersIn(const std::string& terminals) {
    std::vector<DataFolder> found;
    std::error_code ec;
    const fs::path root = fs::canonical(terminals, ec);
    if (!ec) {
        AddDataFolders(terminals, root, found,
                       [](const std::string& text) { return NativePathOfWindowsPath(text); });
    }
    return found;
}

TerminalLayout DetectLayout(const std::string& directory) {
    TerminalLayout layout;
    layout.directory = CleanDirectory(directory);
    const std::string& dir = layout.directory;
    layout.installDir = dir;
    layout.dataDir = dir;

    // An install folder under a prefix's "Program Files", or under the system's own on Windows:
    // the terminal itself looks in the data folder that names it, whatever else lies beside its
    // program.
    const std::string prefix = dir.empty() ? std::string() : WinePrefixOf(dir);
    std::vector<DataFolder> dataFolders;
    if (!prefix.empty()) {
        dataFolders = FindDataFolders(prefix);
    } else if (!dir.empty()) {
        for (const std::string& root : NativeTerminalDataRoots()) {
            for (DataFolder& data : FindDataFoldersIn(root)) {
                dataFolders.push_back(std::move(data));
            }
        }
    }
    for (const DataFolder& data : dataFolders) {
        if (!data.installDir.empty() && SameWindowsFolder(data.installDir, dir) &&
            (HasChildDirectory(data.dataDir, "MQL4") || HasChildDirectory(data.dataDir, "MQL5"))) {
            layout.recognised = true;
            layout.dataFolder = true;
            layout.dataDir = data.dataDir;
            layout.kind = ModernKind(data.dataDir, dir);
            FillPaths(layout);
            return layout;
        }
    }
    if (!dir.empty() && (HasChildDirectory(dir, "MQL4") || HasChildDirectory(dir, "MQL5"))) {
        layout.recognised = true;
        // A data folder chosen directly finds its program through its origin.txt.
        const std::string install = InstallDirOfDataFolder(dir);
        if (!install.empty()) {
            layout.dataFolder = true;
            layout.installDir = install;
        }
        layout.kind = ModernKind(dir, layout.installDir);
        FillPaths(layout);
        return layout;
    }
    layout.kind = TerminalKind::Mt4Legacy;
    layout.recognised = !dir.empty() && IsDirectory(Join(dir, "experts"));
    FillPaths(layout);
    return layout;
}

QString DisplayPath(const std::string& path) {
    return QDir::toNativeSeparators(Decode(path));
}

std::string KindText(TerminalKind kind, bool dataFolder) {
    switch (kind) {
        case TerminalKind::Mt4Legacy:
            return "MT4 (legacy)";
        case TerminalKind::Mt4:
            return dataFolder ? "MT4 data folder" : "MT4";
        case TerminalKind::Mt5:
            return dataFolder ? "MT5 data folder" : "MT5";
    }
    return {};
}

}  // namespace orvanel
