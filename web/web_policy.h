// The listener's decisions on what a connection may do, pure so that they are tested alone:
// which origins may open the WebSocket, which URL paths have an answer, and how the
// listening address is written on the command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korveld {

// Whether a WebSocket upgrade with Origin header `origin` (empty: none sent) to the Host
// header `host` may go on. `allowed` lists origins as a browser sends them
// ("https://bbs.example.org"); when it is empty, only the page's own host is allowed (the
// origin "http://HOST" or "https://HOST"). A client that sends no Origin is no browser, so no
// page of another site can be behind it: it is allowed.
bool OriginAllowed(std::string_view origin, std::string_view host,
                   const std::vector<std::string>& allowed);

// What the listener answers to an HTTP request for `path` (the query already cut off).
enum class WebPath { Page, Health, NotFound };
WebPath PathOf(std::string_view path);

// The answer to /healthz, as a balancer's HTTP check reads it: 200 "ok 3 of 64" while a caller
// more would be taken, 503 "full 64 of 64" at the limit and "draining 3 of 64" once the
// listener takes no new callers.
struct HealthAnswer {
    int status = 200;
    std::string body;
};
HealthAnswer HealthOf(int in_use, int max_callers, bool draining);

// The caller's address from an X-Forwarded-For header: its last entry, the one the proxy in
// front wrote (entries before it came from the caller and prove nothing). nullopt when that
// entry is no IPv4 or IPv6 address.
std::optional<std::string> ForwardedFor(std::string_view header);

// "[ADDR:]PORT": an IPv4 or IPv6 address ("[::1]:8023", "127.0.0.1:8023"), or the port alone
// for every address. nullopt for a port outside 1-65535 or a malformed address.
struct ListenAddress {
    std::string address; // empty: every address
    int port = 0;
};
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

} // namespace korveld
