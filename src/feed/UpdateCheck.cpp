/*
 * Fetches a mirror's version text, compares it with the local version as a number and hands the
 * outcome to a callback. CheckForUpdate passes a fetched body to DecideUpdate, which parses both
 * versions and builds an installer address only when the remote one is larger. Exceptions thrown
 * while deciding become a Failed result, so the callback learns of them the same way as of a
 * failed fetch.
 */
#include "feed/UpdateCheck.h"

#include <charconv>
#include <cmath>

#include "base/ControlEscape.h"
#include "base/Error.h"
#include "feed/WebAddress.h"

namespace orvanel {

double ParseVersionNumber(std::string_view text) {
    const std::string_view blanks = " \t\r\n";
    std::string_view number = text;
    const size_t first = number.find_first_not_of(blanks);
    number = first == std::string_view::npos ? std::string_view() : number.substr(first);
    const size_t last = number.find_last_not_of(blanks);
    number = last == std::string_view::npos ? std::string_view() : number.substr(0, last + 1);
    // from_chars accepts a leading minus but no plus, so the plus is dropped first.
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);
    }
    double value = 0;
    // from_chars reads "." as the decimal point whatever the locale says.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                              std::chars_format::general);
    // The end check refuses trailing text: "2.1.3" stops at the second point and throws. The
    // finite check is needed because from_chars also reads "inf" and "nan".
    if (number.empty() || error != std::errc() || end != number.data() + number.size() ||
        !std::isfinite(value)) {
        throw Error("'" + EscapeControls(text) + "' is not a valid floating point value");
    }
    return value;
}

std::string InstallerUrl(const std::string& base, int languageIndex) {
    // The address goes to the desktop's opener, so nothing but the web may come out of it.
    RequireWebAddress(base);
    // Both paths bring their own leading slash, so base is expected without a trailing one.
    return base +
           (languageIndex == 0 ? "/cn/orvanel/Orvanel_setup.exe" : "/en/Orvanel_en_setup.exe");
}

UpdateResult DecideUpdate(const std::string& remoteBody, std::string_view localVersion,
                          const std::string& base, int languageIndex) {
    UpdateResult result;
    result.remoteBody = remoteBody;
    try {
        const double remote = ParseVersionNumber(remoteBody);
        const double local = ParseVersionNumber(localVersion);
        // Versions compare as decimals, not part by part: 2.10 equals 2.1, and 2.9 is larger than
        // 2.10.
        if (remote > local) {
            result.installerUrl = InstallerUrl(base, languageIndex);
            result.kind = UpdateResult::Kind::Newer;
        } else {
            result.kind = UpdateResult::Kind::UpToDate;
        }
    } catch (const std::exception& error) {
        result.kind = UpdateResult::Kind::Failed;
        result.error = error.what();
    }
    return result;
}

void CheckForUpdate(HttpClient& client, const std::string& base, std::string_view localVersion,
                    int languageIndex, std::function<void(UpdateResult)> done,
                    HttpTimeouts timeouts) {
    PlainFetch(
        client, base + "/ver.txt",
        [base, local = std::string(localVersion), languageIndex,
         done = std::move(done)](FetchResult fetched) {
            if (!fetched.ok) {
                // Kind is already Failed by default, so only the error has to be filled in.
                UpdateResult result;
                result.error = fetched.error;
                done(std::move(result));
                return;
            }
            done(DecideUpdate(fetched.body, local, base, languageIndex));
        },
        timeouts);
}

}  // namespace orvanel
