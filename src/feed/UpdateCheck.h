#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "feed/HttpClient.h"

namespace orvanel {

// A version read as a decimal number with "." as the decimal point in every locale; blanks
// around it are accepted. Throws Error("'<text>' is not a valid floating point value").
double ParseVersionNumber(std::string_view text);

// The installer download for the language (0 Chinese, else English) on the mirror base. Only
// http:// and https:// addresses are returned; any other base throws Error.
std::string InstallerUrl(const std::string& base, int languageIndex);

struct UpdateResult {
    enum class Kind { UpToDate, Newer, Failed };
    Kind kind = Kind::Failed;
    // The body of "/ver.txt" as fetched (shown between the two message texts).
    std::string remoteBody;
    // Where the installer is downloaded (Newer only).
    std::string installerUrl;
    // Failed only: the fetch or conversion error.
    std::string error;
};

// The decision on a fetched version body; no network.
UpdateResult DecideUpdate(const std::string& remoteBody, std::string_view localVersion,
                          const std::string& base, int languageIndex);

// Fetches base + "/ver.txt" and decides; done runs on the client's context thread.
void CheckForUpdate(HttpClient& client, const std::string& base, std::string_view localVersion,
                    int languageIndex, std::function<void(UpdateResult)> done,
                    HttpTimeouts timeouts = {});

}  // namespace orvanel
