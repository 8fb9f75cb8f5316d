// The PROXY protocol (versions 1 and 2, as HAProxy's send-proxy and send-proxy-v2 write it):
// the header a balancer sends first on a connection it passes on, naming the caller's real
// address. A pure parser (bytes in, verdict out), the trusted sources it is taken from, and
// the reading of it from a socket before anything else is read there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korveld {

class LineClock;

// An IPv4 or IPv6 address with its port, IPv4 kept as IPv4.
struct ProxyAddress {
    bool ipv6 = false;
    uint8_t bytes[16] = {}; // the first 4 for IPv4, network order
    uint16_t port = 0;

    bool operator==(const ProxyAddress&) const = default;
};

// "203.0.113.7:4711", "[2001:db8::1]:4711".
std::string ToString(const ProxyAddress& address);
// "203.0.113.7", "2001:db8::1".
std::string HostOf(const ProxyAddress& address);

struct ProxyHeader {
    enum class Status {
        NeedMore,  // the bytes so far begin a header; `want` more of it are sure to follow
        Malformed, // not a header, or a broken one; `error` says why
        Done,      // a whole header of `length` bytes
    };
    Status status = Status::NeedMore;
    size_t want = 0;
    size_t length = 0;
    std::string error;
    // Done with no addresses (v2 LOCAL, as a balancer's own health check sends it; v1
    // UNKNOWN; v2 PROXY for an unspecified or a Unix family): the connection's own
    // addresses stand.
    std::optional<ProxyAddress> source, destination;
};

// The longest header taken: a v1 line is at most 107 bytes, a v2 header 16 bytes and an
// address block with extensions, here at most 2048 bytes of it.
constexpr size_t ProxyV1Max = 107;
constexpr size_t ProxyV2Max = 16 + 2048;

// Reads the header at the start of `bytes` (bytes after it are not looked at). NeedMore's
// `want` never reaches past the header's end, so reading exactly that many bytes more never
// takes a byte of what follows it.
ProxyHeader ParseProxyHeader(std::string_view bytes);

// A source the header is taken from: ADDR/PREFIX, or ADDR alone for one host.
struct ProxySource {
    ProxyAddress network; // port unused
    int prefix = 0;
};

// "10.0.0.0/8", "192.0.2.1", "2001:db8::/32", "::1"; nullopt when it is none of those.
std::optional<ProxySource> ParseProxySource(std::string_view text);

// Whether `peer` is within one of `sources`; an IPv4 address mapped into IPv6
// (::ffff:a.b.c.d, as a listener on [::] sees IPv4 callers) counts as that IPv4 address.
bool IsTrusted(const ProxyAddress& peer, const std::vector<ProxySource>& sources);

// The address of the socket's peer; nullopt when it has none of IPv4 or IPv6.
std::optional<ProxyAddress> PeerAddress(int fd);

// The result of waiting for a header on a socket.
struct ProxyRead {
    enum class Status { Done, Malformed, TimedOut, Closed };
    Status status = Status::Closed;
    ProxyHeader header; // with Done and Malformed
    size_t bytes = 0;   // bytes read: none past the header
};

// Reads the header from `fd` (read by read(2); it may block or not) until `deadline_ms` on
// `clock`, never a byte past its end.
ProxyRead ReadProxyHeader(int fd, LineClock& clock, int64_t deadline_ms);

// Who is on the socket `fd`: its peer, or with `proxy_protocol` the caller a trusted
// balancer's header names (read within 5 s to its last byte, no further). `shown` is how the
// log names it ("203.0.113.7 via 10.0.0.2"; with `ports`, "203.0.113.7:4711 via
// 10.0.0.2:40112", and a LOCAL or UNKNOWN header marked " (PROXY LOCAL)"), `host` the
// caller's host alone ("" without an address); `refusal`, when set, the one line the call
// is refused with.
struct ProxiedCaller {
    std::string shown;
    std::string host;
    std::string refusal;
};
ProxiedCaller CallerOfSocket(int fd, bool proxy_protocol, const std::vector<ProxySource>& trusted,
                             LineClock& clock, bool ports);

} // namespace korveld
