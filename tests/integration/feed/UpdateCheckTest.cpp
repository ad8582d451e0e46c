/*
 * Tests the update check from the inside out: parsing a version, deciding on an update and
 * building the installer address, then the whole fetch over HTTP. The first tests need no server;
 * the last runs CheckForUpdate against a MirrorServer and waits through Await. Bad version text
 * makes ParseVersionNumber throw, whereas DecideUpdate and CheckForUpdate report trouble as a
 * Failed result with a message.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <clocale>

#include "TestServers.h"
#include "base/Error.h"
#include "feed/UpdateCheck.h"

namespace orvanel {
namespace {

// The About page's version label as the design writes it; the decisions below are relative to it.
constexpr const char* kLabelVersion = " 2.1";

TEST(VersionNumber, ReadsDecimalsWithAPointInEveryLocale) {
    // A decimal comma in the C library must not change how versions read.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 is not installed";
    // Proves that the comma is really in force; otherwise the cases would show nothing about
    // locales.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    const struct {
        const char* text;
        // An empty value means that parsing must throw. Surrounding blanks and line ends are
        // accepted, but trailing text, a second point, inf and nan are not.
        std::optional<double> value;
    } cases[] = {
        {" 2.1", 2.1}, {"2.11", 2.11}, {"2.10", 2.1}, {"2.1\r\n", 2.1},
        {"3", 3.0},    {"2.1.1", {}},  {"2,1", {}},   {"", {}},
        {"abc", {}},   {"inf", {}},    {"nan", {}},   {"2.1 beta", {}},
    };
    for (const auto& c : cases) {
        if (c.value) {
            EXPECT_DOUBLE_EQ(ParseVersionNumber(c.text), *c.value) << c.text;
        } else {
            EXPECT_THROW(ParseVersionNumber(c.text), Error) << c.text;
        }
    }
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_ALL, "C");
    try {
        ParseVersionNumber("2.1.1");
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "'2.1.1' is not a valid floating point value");
    }
}

// Against the label's 2.1, the text 2.10 is the same number and so up to date, while 2.11 is
// larger and so newer. Language 0 selects the cn installer and 1 the en one.
TEST(UpdateDecision, ComparesAsNumbersAndPicksTheInstaller) {
    using Kind = UpdateResult::Kind;
    const std::string base = "http://127.0.0.1:8080";
    const struct {
        const char* remote;
        int language;
        Kind kind;
        std::string url;
    } cases[] = {
        {"2.1", 1, Kind::UpToDate, ""},
        {"2.10", 1, Kind::UpToDate, ""},
        {"2.0", 1, Kind::UpToDate, ""},
        {"2.2", 1, Kind::Newer, base + "/en/Orvanel_en_setup.exe"},
        {"2.11", 0, Kind::Newer, base + "/cn/orvanel/Orvanel_setup.exe"},
        {"2.1.1", 1, Kind::Failed, ""},
    };
    for (const auto& c : cases) {
        const UpdateResult result = DecideUpdate(c.remote, kLabelVersion, base, c.language);
        EXPECT_EQ(result.kind, c.kind) << c.remote;
        EXPECT_EQ(result.installerUrl, c.url) << c.remote;
        // The remote text is kept whatever the outcome, even when it does not parse.
        EXPECT_EQ(result.remoteBody, c.remote);
    }
    EXPECT_EQ(DecideUpdate("2.1.1", kLabelVersion, base, 1).error,
              "'2.1.1' is not a valid floating point value");
}

TEST(UpdateDecision, OpensNothingButWebAddresses) {
    // Version 9.9 is well above the label, so the base address alone can cause the failure.
    for (const std::string base : {"file:///tmp", "javascript:alert(1)", "", "ftp://127.0.0.1"}) {
        const UpdateResult result = DecideUpdate("9.9", kLabelVersion, base, 1);
        EXPECT_EQ(result.kind, UpdateResult::Kind::Failed) << base;
        EXPECT_EQ(result.installerUrl, "") << base;
    }
    // The scheme is matched without regard to case, and the base keeps its spelling in the result.
    EXPECT_EQ(InstallerUrl("HTTPS://127.0.0.1", 0),
              "HTTPS://127.0.0.1/cn/orvanel/Orvanel_setup.exe");
}

TEST(UpdateCheck, FetchesTheVersionFile) {
    test::MirrorServer mirror;
    mirror.SetGet("/ver.txt", {200, "2.2", "text/plain"});
    QObject context;
    HttpClient client(&context);
    // Await gives an empty optional when the time limit passes, so the has_value() assertions tell
    // a timeout from a Failed result and guard the dereferences after them.
    const auto check = [&](const std::string& base) {
        return test::Await<UpdateResult>(
            [&](auto done) { CheckForUpdate(client, base, kLabelVersion, 1, done); });
    };

    const auto newer = check(mirror.Base());
    ASSERT_TRUE(newer.has_value());
    EXPECT_EQ(newer->kind, UpdateResult::Kind::Newer);
    EXPECT_EQ(newer->remoteBody, "2.2");
    EXPECT_EQ(newer->installerUrl, mirror.Base() + "/en/Orvanel_en_setup.exe");

    // The body still names a newer version, so the status alone must turn the result into a
    // failure.
    mirror.SetGet("/ver.txt", {404, "2.2", "text/plain"});
    const auto missing = check(mirror.Base());
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->kind, UpdateResult::Kind::Failed);
    EXPECT_EQ(missing->error, "404 Not Found");
}

}  // namespace
}  // namespace orvanel
