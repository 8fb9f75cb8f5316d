/*
 * Turns request text and caller counts into decisions, keeping no state, so calls need no order.
 * Address text is judged by inet_pton in both ForwardedFor and ParseListenAddress, and a bad one
 * yields nullopt. ListeningSocket chooses IPv6 by a colon in the parsed address, which therefore
 * comes back without its brackets.
 */
#include "web/web_policy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>

namespace korveld {

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

} // namespace

bool OriginAllowed(std::string_view origin, std::string_view host,
                   const std::vector<std::string>& allowed)
{
    if (origin.empty()) {
        return true;
    }
    // A given list replaces the own-host rule, so the page's own origin must then be listed too.
    if (!allowed.empty()) {
        return std::any_of(allowed.begin(), allowed.end(),
                           [&](const std::string& a) { return SameIgnoringCase(a, origin); });
    }
    if (host.empty()) {
        return false;
    }
    for (const std::string_view scheme : {"http://", "https://"}) {
        // The size test keeps the second substr from starting past the end, which would throw. For
        // host "bbs.example.org" over https the origin must have 8 + 15 = 23 characters.
        if (origin.size() == scheme.size() + host.size() &&
            SameIgnoringCase(origin.substr(0, scheme.size()), scheme) &&
            SameIgnoringCase(origin.substr(scheme.size()), host)) {
            return true;
        }
    }
    return false;
}

WebPath PathOf(std::string_view path)
{
    if (path == "/" || path == "/index.html") {
        return WebPath::Page;
    }
    if (path == "/healthz") {
        return WebPath::Health;
    }
    return WebPath::NotFound;
}

std::optional<std::string> ForwardedFor(std::string_view header)
{
    // Without a comma rfind gives npos, and npos + 1 wraps to 0, so the whole header is the entry.
    std::string_view last = header.substr(header.rfind(',') + 1);
    const auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!last.empty() && space(last.front())) {
        last.remove_prefix(1);
    }
    while (!last.empty() && space(last.back())) {
        last.remove_suffix(1);
    }
    const std::string address(last);
    unsigned char bytes[16];
    if (address.empty() || (::inet_pton(AF_INET, address.c_str(), bytes) != 1 &&
                            ::inet_pton(AF_INET6, address.c_str(), bytes) != 1)) {
        return std::nullopt;
    }
    return address;
}

HealthAnswer HealthOf(int in_use, int max_callers, bool draining)
{
    // Only the printed count is clamped: 65 in use of 64 prints "full 64 of 64", while the test
    // below uses the raw number.
    const int shown = std::clamp(in_use, 0, max_callers);
    const std::string counts = std::to_string(shown) + " of " + std::to_string(max_callers) + "\n";
    if (draining) {
        return {503, "draining " + counts};
    }
    if (in_use >= max_callers) {
        return {503, "full " + counts};
    }
    return {200, "ok " + counts};
}

std::optional<ListenAddress> ParseListenAddress(std::string_view text)
{
    ListenAddress out;
    std::string_view port = text;
    // Splitting at the last colon leaves "[::1]" whole in "[::1]:8023". A bare "::1" gives ":" as
    // the address, which fails as IPv4.
    if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        std::string_view addr = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (addr.size() >= 2 && addr.front() == '[' && addr.back() == ']') {
            addr = addr.substr(1, addr.size() - 2);
            in6_addr a6{};
            if (inet_pton(AF_INET6, std::string(addr).c_str(), &a6) != 1) {
                return std::nullopt;
            }
        } else {
            in_addr a4{};
            if (inet_pton(AF_INET, std::string(addr).c_str(), &a4) != 1) {
                return std::nullopt;
            }
        }
        out.address = std::string(addr);
    }
    // from_chars stops at the first non-digit, so end must reach the end of the text: "8023x"
    // fails there, "70000" on the range.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), out.port);
    if (ec != std::errc{} || end != port.data() + port.size() || out.port < 1 || out.port > 65535) {
        return std::nullopt;
    }
    return out;
}

} // namespace korveld
