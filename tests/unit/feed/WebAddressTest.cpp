/*
 * Checks which texts pass as web addresses: http or https in any letter case, followed by a host.
 * IsWebAddress answers with a bool and RequireWebAddress throws Error, and each text goes through
 * both so that the two cannot drift apart.
 */
#include "feed/WebAddress.h"

#include <gtest/gtest.h>

#include "base/Error.h"

namespace orvanel {
namespace {

// The one check behind the SOAP binding, the installer download, the mirror list from a server
// and the window's links.
TEST(WebAddress, OnlyHttpAndHttpsWithAHost) {
    const struct {
        const char* text;
        bool web;
    } cases[] = {
        {"http://127.0.0.1:8080/webservice/server.php", true},
        {"https://mirror.example", true},
        {"HTTPS://mirror.example/x", true},
        {"hTTp://m", true},
        {"http://", false},
        {"https://", false},
        {"http:///etc/passwd", false},
        {"http://?x", false},
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/webservice/server.php", false},
        {"127.0.0.1:80/webservice/server.php", false},
        {" http://leading.blank", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsWebAddress(c.text), c.web) << c.text;
        if (c.web) {
            EXPECT_NO_THROW(RequireWebAddress(c.text)) << c.text;
        } else {
            EXPECT_THROW(RequireWebAddress(c.text), Error) << c.text;
        }
    }
    // The message quotes the refused text.
    try {
        RequireWebAddress("file:///tmp");
        ADD_FAILURE();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "'file:///tmp' is not an http or https address");
    }
}

}  // namespace
}  // namespace orvanel
