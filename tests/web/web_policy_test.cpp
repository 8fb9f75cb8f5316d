// The listener's pure decisions: origins, paths, the health answer, the forwarded caller,
// the listening address.
#include <gtest/gtest.h>

#include "web/web_policy.h"

namespace korveld {
namespace {

TEST(WebPolicy, OriginsAllowedByDefaultAndByList)
{
    struct Case {
        std::string_view origin, host;
        std::vector<std::string> allowed;
        bool ok;
    };
    const std::vector<std::string> none;
    const std::vector<std::string> list = {"https://bbs.example.org"};
    // Without a list, the origin's host and port must equal the Host value as a whole, letter case
    // aside; a matching beginning is not enough. An empty origin passes, but an empty host matches
    // no origin. With a list, the scheme counts too, and the server's own host is refused unless
    // listed.
    const Case cases[] = {
        {"http://korveld.example:8023", "korveld.example:8023", none, true},
        {"https://KORVELD.example", "korveld.example", none, true},
        {"http://evil.example", "korveld.example:8023", none, false},
        {"http://korveld.example", "korveld.example:8023", none, false}, // another port
        {"http://korveld.example:8023.evil", "korveld.example:8023", none, false},
        {"null", "korveld.example", none, false}, // a sandboxed or file page
        {"http://korveld.example", "", none, false},
        {"", "korveld.example", none, true}, // no browser
        {"https://bbs.example.org", "korveld.example", list, true},
        {"http://korveld.example", "korveld.example", list, false}, // the list replaces the default
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OriginAllowed(c.origin, c.host, c.allowed), c.ok) << c.origin << " " << c.host;
    }
}

TEST(WebPolicy, TheHealthAnswerTurnsAwayABalancerWhenFullOrDraining)
{
    struct Case {
        int in_use, max;
        bool draining;
        int status;
        std::string body;
    };
    // Draining gives 503 even with every place free. Otherwise the answer is 200 only while
    // `in_use` is below `max`, so a maximum of 0 is full from the start. The body never shows more
    // than the maximum: 70 in use of 64 reads "full 64 of 64".
    const Case cases[] = {
        {0, 64, false, 200, "ok 0 of 64\n"},      {63, 64, false, 200, "ok 63 of 64\n"},
        {64, 64, false, 503, "full 64 of 64\n"},  {70, 64, false, 503, "full 64 of 64\n"},
        {3, 64, true, 503, "draining 3 of 64\n"}, {0, 64, true, 503, "draining 0 of 64\n"},
        {0, 0, false, 503, "full 0 of 0\n"},
    };
    for (const auto& c : cases) {
        const HealthAnswer a = HealthOf(c.in_use, c.max, c.draining);
        EXPECT_EQ(a.status, c.status) << c.body;
        EXPECT_EQ(a.body, c.body);
    }
}

TEST(WebPolicy, TheForwardedCallerIsTheLastEntryTheProxyWrote)
{
    struct Case {
        std::string_view header;
        std::optional<std::string> caller;
    };
    const Case cases[] = {
        {"203.0.113.7", "203.0.113.7"},
        {"10.9.9.9, 203.0.113.7", "203.0.113.7"}, // the caller's own claim comes first
        {" 2001:db8::1 ", "2001:db8::1"},
        {"203.0.113.7,", std::nullopt},
        {"203.0.113.7, unknown", std::nullopt},
        {"203.0.113.7:4711", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ForwardedFor(c.header), c.caller) << c.header;
    }
}

TEST(WebPolicy, OnlyThePageAndTheHealthCheckHaveAnAnswer)
{
    EXPECT_EQ(PathOf("/"), WebPath::Page);
    EXPECT_EQ(PathOf("/index.html"), WebPath::Page);
    EXPECT_EQ(PathOf("/healthz"), WebPath::Health);
    // Paths are compared as they stand: a doubled or trailing slash is not tidied into a known
    // path, and an empty one does not mean "/".
    for (const auto p :
         {"/korveld.html", "/../etc/passwd", "//", "/index.html/", "", "/favicon.ico"}) {
        EXPECT_EQ(PathOf(p), WebPath::NotFound) << p;
    }
}

TEST(WebPolicy, ListenAddresses)
{
    struct Case {
        std::string_view text;
        std::optional<std::pair<std::string, int>> parsed;
    };
    // A port alone leaves the address empty. An IPv6 address needs brackets, which are not part of
    // the result, since "::1:80" does not show where the port begins. Ports run from 1 to 65535,
    // with no other characters after the digits, and a host name is refused.
    const Case cases[] = {
        {"8023", std::pair<std::string, int>{"", 8023}},
        {"127.0.0.1:80", std::pair<std::string, int>{"127.0.0.1", 80}},
        {"[::1]:65535", std::pair<std::string, int>{"::1", 65535}},
        {"0", std::nullopt},
        {"65536", std::nullopt},
        {"80x", std::nullopt},
        {"localhost:80", std::nullopt},
        {"::1:80", std::nullopt},
        {"", std::nullopt},
        {"1.2.3.4:", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto a = ParseListenAddress(c.text);
        // This has to be an ASSERT: it ends the test when only one side has a value, so `c.parsed`
        // is known to hold one wherever `a` does below.
        ASSERT_EQ(a.has_value(), c.parsed.has_value()) << c.text;
        if (a) {
            EXPECT_EQ(a->address, c.parsed->first) << c.text;
            EXPECT_EQ(a->port, c.parsed->second) << c.text;
        }
    }
}

} // namespace
} // namespace korveld
