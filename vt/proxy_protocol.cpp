// The PROXY protocol's two forms. Version 1 is one line of text:
//   PROXY TCP4 203.0.113.7 192.0.2.1 4711 23\r\n      (TCP6 with IPv6 addresses; UNKNOWN)
// version 2 a binary header: 12 bytes of signature, the version and command, the family and
// transport, the length of what follows (big-endian), then the addresses and ports and
// perhaps extensions (type-length-value entries, skipped here).
#include "vt/proxy_protocol.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vt/line.h"

namespace korveld {

namespace {

// The first byte tells the forms apart, 'P' against CR. The signature's length is given explicitly
// because its fifth byte is NUL, at which a string_view made from the bare literal would stop.
constexpr std::string_view V1Prefix = "PROXY ";
constexpr std::string_view V2Signature{"\r\n\r\n\0\r\nQUIT\n", 12};
// The 12 signature bytes, one for version and command, one for family and transport, two for the
// length.
constexpr size_t V2Fixed = 16;

// `want` has to be a count the header is sure to still need: ReadProxyHeader reads up to that many
// bytes, so a larger one could swallow the start of the session behind the header. The status is
// not set here, so a fresh ProxyHeader must start out as NeedMore.
ProxyHeader NeedMore(size_t want)
{
    ProxyHeader h;
    h.want = want;
    return h;
}

ProxyHeader Malformed(std::string error)
{
    ProxyHeader h;
    h.status = ProxyHeader::Status::Malformed;
    h.error = std::move(error);
    return h;
}

// `length` counts the whole header from its first byte, line end or extensions included.
ProxyHeader Done(size_t length)
{
    ProxyHeader h;
    h.status = ProxyHeader::Status::Done;
    h.length = length;
    return h;
}

// A decimal port, 0-65535, without a sign or leading zeros.
std::optional<uint16_t> ParsePort(std::string_view s)
{
    // Five digits at most keep the value far from overflowing; "65536" still passes here and falls
    // to the range check below.
    if (s.empty() || s.size() > 5 || (s.size() > 1 && s[0] == '0')) {
        return std::nullopt;
    }
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size() || v > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(v);
}

// Fills in the address only; the port is the business of whoever calls. The text must be of the
// family asked for, so an IPv6 address on a TCP4 line is refused.
std::optional<ProxyAddress> ParseHost(std::string_view s, bool ipv6)
{
    if (s.empty() || s.size() >= INET6_ADDRSTRLEN) {
        return std::nullopt;
    }
    // inet_pton wants a terminated string, which a view into the header is not.
    const std::string text(s);
    ProxyAddress a;
    a.ipv6 = ipv6;
    if (::inet_pton(ipv6 ? AF_INET6 : AF_INET, text.c_str(), a.bytes) != 1) {
        return std::nullopt;
    }
    return a;
}

// The fields of a v1 line between "PROXY " and CR LF.
ProxyHeader ParseV1Line(std::string_view fields, size_t length)
{
    // Taken before the split, which loses it: after the fifth field a final space leaves nothing
    // behind, and the line would count as five proper parts.
    const bool trailing_space = !fields.empty() && fields.back() == ' ';
    std::vector<std::string_view> parts;
    // Stopping at six parts is enough to know that there are too many. Two spaces in a row give an
    // empty part, so a doubled separator also makes the count wrong.
    while (!fields.empty() && parts.size() < 6) {
        const size_t space = fields.find(' ');
        parts.push_back(fields.substr(0, space));
        fields = space == std::string_view::npos ? std::string_view() : fields.substr(space + 1);
    }
    if (!parts.empty() && parts[0] == "UNKNOWN") {
        return Done(length); // whatever follows is to be ignored
    }
    if (parts.empty() || (parts[0] != "TCP4" && parts[0] != "TCP6")) {
        return Malformed("PROXY v1: unknown protocol");
    }
    if (parts.size() != 5 || !fields.empty() || trailing_space) {
        return Malformed("PROXY v1: not four fields after the protocol");
    }
    const bool ipv6 = parts[0] == "TCP6";
    auto source = ParseHost(parts[1], ipv6);
    auto destination = ParseHost(parts[2], ipv6);
    const auto source_port = ParsePort(parts[3]);
    const auto destination_port = ParsePort(parts[4]);
    if (!source || !destination) {
        return Malformed(std::string("PROXY v1: not an ") + (ipv6 ? "IPv6" : "IPv4") + " address");
    }
    if (!source_port || !destination_port) {
        return Malformed("PROXY v1: not a port");
    }
    source->port = *source_port;
    destination->port = *destination_port;
    ProxyHeader h = Done(length);
    h.source = source;
    h.destination = destination;
    return h;
}

ProxyHeader ParseV1(std::string_view bytes)
{
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
        if (bytes.size() >= ProxyV1Max) {
            return Malformed("PROXY v1: no line end within 107 bytes");
        }
        // A CR as the last byte so far may still get its LF; with another byte behind it, it
        // cannot, and waiting for more would be pointless.
        if (const size_t cr = bytes.find('\r');
            cr != std::string_view::npos && cr + 1 < bytes.size()) {
            return Malformed("PROXY v1: CR without LF");
        }
        return NeedMore(1); // the line end may be the next byte
    }
    if (end + 1 > ProxyV1Max) {
        return Malformed("PROXY v1: no line end within 107 bytes");
    }
    // The length test comes first: it keeps the index and the subtraction below from going under
    // zero when the LF follows too closely. "PROXY " with CR LF passes with no fields at all,
    // which ParseV1Line refuses.
    if (end < V1Prefix.size() + 1 || bytes[end - 1] != '\r' ||
        bytes.substr(0, end - 1).find('\r') != std::string_view::npos) {
        return Malformed("PROXY v1: line not ended by CR LF");
    }
    // For "PROXY UNKNOWN" with CR LF the LF is at 14: the fields are the 7 bytes from 6 on, and
    // the header is 15 bytes long.
    return ParseV1Line(bytes.substr(V1Prefix.size(), end - 1 - V1Prefix.size()), end + 1);
}

ProxyAddress AddressAt(const uint8_t* bytes, size_t size, const uint8_t* port)
{
    ProxyAddress a;
    a.ipv6 = size == 16;
    std::memcpy(a.bytes, bytes, size);
    // Ports are big-endian: 0x12 0x67 gives 18 * 256 + 103 = 4711.
    a.port = static_cast<uint16_t>(port[0] << 8 | port[1]);
    return a;
}

// Everything that the 16 fixed bytes can rule out is refused before more is asked for, so a bad
// header fails at once instead of waiting for a body that may never come.
ProxyHeader ParseV2(std::string_view bytes)
{
    if (bytes.size() < V2Fixed) {
        return NeedMore(V2Fixed - bytes.size());
    }
    // Unsigned bytes, so that a length byte of 0x80 or more is not sign-extended in the shift.
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t length = V2Fixed + (size_t{b[14]} << 8 | b[15]);
    if (b[12] >> 4 != 2) {
        return Malformed("PROXY v2: unknown version " + std::to_string(b[12] >> 4));
    }
    const int command = b[12] & 0x0F;
    if (command > 1) {
        return Malformed("PROXY v2: unknown command " + std::to_string(command));
    }
    const int family = b[13] >> 4;
    const int transport = b[13] & 0x0F;
    if (family > 3) {
        return Malformed("PROXY v2: unknown address family " + std::to_string(family));
    }
    if (transport > 2) {
        return Malformed("PROXY v2: unknown transport " + std::to_string(transport));
    }
    if (length > ProxyV2Max) {
        return Malformed("PROXY v2: header of " + std::to_string(length) + " bytes, more than " +
                         std::to_string(ProxyV2Max));
    }
    // Two addresses and, for the IP families, two ports of 2 bytes: 4 + 4 + 4 = 12 for IPv4, 16 +
    // 16 + 4 = 36 for IPv6; two socket paths of 108 bytes make 216. More than the block is fine,
    // as extensions may follow it.
    const size_t block = family == 1 ? 12 : family == 2 ? 36 : family == 3 ? 216 : 0;
    if (command == 1 && length - V2Fixed < block) {
        return Malformed("PROXY v2: address block of " + std::to_string(length - V2Fixed) +
                         " bytes, too short for its family");
    }
    if (command == 1 && (family == 1 || family == 2) && transport != 1) {
        return Malformed("PROXY v2: not a stream connection");
    }
    if (bytes.size() < length) {
        return NeedMore(length - bytes.size());
    }
    ProxyHeader h = Done(length);
    // Command 0 (LOCAL) and families without an IP address end as Done with no source, and
    // CallerOfSocket then stays with the socket's own peer.
    if (command == 1 && (family == 1 || family == 2)) {
        const size_t n = family == 1 ? 4 : 16;
        const uint8_t* at = b + V2Fixed;
        // Source, destination, source port, destination port: for IPv4 at offsets 0, 4, 8 and 10,
        // for IPv6 at 0, 16, 32 and 34.
        h.source = AddressAt(at, n, at + 2 * n);
        h.destination = AddressAt(at + n, n, at + 2 * n + 2);
    }
    return h;
}

// An IPv4 address mapped into IPv6: ::ffff:a.b.c.d.
bool IsMapped(const ProxyAddress& a)
{
    static constexpr uint8_t Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return a.ipv6 && std::memcmp(a.bytes, Mapped, sizeof Mapped) == 0;
}

// Only for an address that IsMapped accepts: it keeps the last 4 of the 16 bytes without looking
// at the others.
ProxyAddress Unmapped(const ProxyAddress& a)
{
    ProxyAddress v4;
    std::memcpy(v4.bytes, a.bytes + 12, 4);
    v4.port = a.port;
    return v4;
}

} // namespace

std::string HostOf(const ProxyAddress& a)
{
    char text[INET6_ADDRSTRLEN] = "";
    ::inet_ntop(a.ipv6 ? AF_INET6 : AF_INET, a.bytes, text, sizeof text);
    return text;
}

std::string ToString(const ProxyAddress& a)
{
    const std::string host = HostOf(a);
    // The brackets keep an IPv6 address's own colons apart from the one before the port.
    return (a.ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(a.port);
}

// Parses from the start on every call and keeps no state, so it can be called again with the same
// bytes and more. For version 2 the wants run 6, 6, 4 and then the length the header names.
ProxyHeader ParseProxyHeader(std::string_view bytes)
{
    if (bytes.empty()) {
        return NeedMore(V1Prefix.size()); // both forms are at least this long
    }
    const std::string_view signature = bytes[0] == 'P' ? V1Prefix : V2Signature;
    const size_t common = std::min(bytes.size(), signature.size());
    // Compares as much as has come, so a client that speaks something else is refused at its first
    // wrong byte.
    if (bytes.substr(0, common) != signature.substr(0, common)) {
        return Malformed("no PROXY header");
    }
    if (bytes.size() < signature.size()) {
        return NeedMore(signature.size() - bytes.size());
    }
    return bytes[0] == 'P' ? ParseV1(bytes) : ParseV2(bytes);
}

std::optional<ProxySource> ParseProxySource(std::string_view text)
{
    const size_t slash = text.find('/');
    const std::string_view host = text.substr(0, slash);
    const bool ipv6 = host.find(':') != std::string_view::npos;
    auto address = ParseHost(host, ipv6);
    if (!address) {
        return std::nullopt;
    }
    // Without a slash the source is a single host. The full width also serves as the upper bound
    // for the prefix read below.
    ProxySource source{*address, ipv6 ? 128 : 32};
    if (slash != std::string_view::npos) {
        const std::string_view p = text.substr(slash + 1);
        int prefix = -1;
        const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), prefix);
        if (p.empty() || ec != std::errc{} || end != p.data() + p.size() || prefix < 0 ||
            prefix > source.prefix || (p.size() > 1 && p[0] == '0')) {
            return std::nullopt;
        }
        source.prefix = prefix;
    }
    // Brought to the form IsTrusted gives a mapped peer: a mapped network with /120 becomes the
    // IPv4 network with /24. Below 96 the prefix reaches outside the mapped range, so it has no
    // IPv4 form.
    if (IsMapped(source.network) && source.prefix >= 96) {
        source.network = Unmapped(source.network);
        source.prefix -= 96;
    }
    return source;
}

bool IsTrusted(const ProxyAddress& peer, const std::vector<ProxySource>& sources)
{
    // An IPv6 socket that also takes IPv4 callers reports them as mapped addresses; unmapped, they
    // match sources written as IPv4.
    const ProxyAddress p = IsMapped(peer) ? Unmapped(peer) : peer;
    return std::any_of(sources.begin(), sources.end(), [&](const ProxySource& s) {
        if (s.network.ipv6 != p.ipv6) {
            return false;
        }
        // A /20 compares 2 whole bytes and then 4 bits under the mask 0xF0. A /0 compares nothing
        // and matches every peer of its family; an empty list matches none.
        const int whole = s.prefix / 8, rest = s.prefix % 8;
        if (std::memcmp(s.network.bytes, p.bytes, static_cast<size_t>(whole)) != 0) {
            return false;
        }
        const auto mask = static_cast<uint8_t>(0xFF00 >> rest);
        // `rest == 0` must be tested first: with /128 `whole` is 16, one past the address's last
        // byte.
        return rest == 0 || ((s.network.bytes[whole] ^ p.bytes[whole]) & mask) == 0;
    });
}

// Takes the header off the descriptor and nothing behind it. `deadline_ms` is a moment on `clock`,
// not a duration, so a peer that sends byte by byte gains no time.
ProxyRead ReadProxyHeader(int fd, LineClock& clock, int64_t deadline_ms)
{
    ProxyRead r;
    std::string bytes;
    for (;;) {
        // Parsing comes before the clock is looked at: a header completed by the last read counts
        // even if the deadline has passed since. The first round, with no bytes yet, just yields
        // the first `want`.
        r.header = ParseProxyHeader(bytes);
        r.bytes = bytes.size();
        if (r.header.status != ProxyHeader::Status::NeedMore) {
            r.status = r.header.status == ProxyHeader::Status::Done ? ProxyRead::Status::Done
                                                                    : ProxyRead::Status::Malformed;
            return r;
        }
        const int64_t left = deadline_ms - clock.NowMs();
        if (left <= 0) {
            r.status = ProxyRead::Status::TimedOut;
            return r;
        }
        pollfd p{fd, POLLIN, 0};
        // The cap keeps the wait within an int; a later deadline only takes more rounds.
        const int ready = clock.Poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 60'000)));
        if (ready < 0 && errno != EINTR) {
            r.status = ProxyRead::Status::Closed;
            return r;
        }
        // Timed out or interrupted by a signal: the next round looks at the deadline again.
        if (ready <= 0) {
            continue;
        }
        char buf[ProxyV2Max];
        // Never more than `want`, since what follows the header belongs to the session and must
        // stay in the socket for its reader.
        const ssize_t n = ::read(fd, buf, std::min(r.header.want, sizeof buf));
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (n <= 0) {
            r.status = ProxyRead::Status::Closed;
            return r;
        }
        bytes.append(buf, static_cast<size_t>(n));
    }
}

// The address of the socket's peer; nullopt when it has none of IPv4 or IPv6.
std::optional<ProxyAddress> PeerAddress(int fd)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return std::nullopt;
    }
    ProxyAddress peer;
    if (addr.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
        // Copied in network order, as inet_pton stores it, so IsTrusted can compare the bytes
        // directly.
        std::memcpy(peer.bytes, &in->sin_addr, 4);
        peer.port = ntohs(in->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
        peer.ipv6 = true;
        std::memcpy(peer.bytes, &in6->sin6_addr, 16);
        peer.port = ntohs(in6->sin6_port);
    } else {
        return std::nullopt;
    }
    return peer;
}

namespace {

// A TCP connection its peer reset before it was looked at (a balancer's connect-only health
// check closes that way) has no peer address any more.
bool PeerGone(int fd)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    // The errno tells a lost connection from a descriptor that is no socket or whose peer has
    // another kind of address.
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 && errno == ENOTCONN;
}

} // namespace

// Names the caller for display and by bare host, or fills in `refusal`. With `proxy_protocol` it
// may block for up to DeadlineMs and must run before anything else reads from `fd`, as the header
// comes first on the connection.
ProxiedCaller CallerOfSocket(int fd, bool proxy_protocol, const std::vector<ProxySource>& trusted,
                             LineClock& clock, bool ports)
{
    constexpr int64_t DeadlineMs = 5000;
    const std::optional<ProxyAddress> peer = PeerAddress(fd);
    const auto named = [ports](const ProxyAddress& a) { return ports ? ToString(a) : HostOf(a); };
    ProxiedCaller caller;
    if (peer) {
        caller = {named(*peer), HostOf(*peer), ""};
    }
    if (!proxy_protocol) {
        return caller;
    }
    // Asked before the source check, which would otherwise report a reset connection as coming
    // from "a socket" outside the permitted range.
    if (!peer && PeerGone(fd)) {
        caller.refusal = "the connection was reset before its PROXY header";
        return caller;
    }
    // Settled before a byte is read: the header can claim any address, so it counts only from a
    // peer within `trusted`.
    if (!peer || !IsTrusted(*peer, trusted)) {
        caller.refusal = "PROXY header expected from " +
                         (peer ? caller.shown : std::string("a socket")) +
                         ", not within --proxy-from";
        return caller;
    }
    const ProxyRead read = ReadProxyHeader(fd, clock, clock.NowMs() + DeadlineMs);
    switch (read.status) {
    case ProxyRead::Status::Done: break;
    case ProxyRead::Status::Malformed:
        caller.refusal = read.header.error + " from " + caller.shown;
        return caller;
    case ProxyRead::Status::TimedOut:
        caller.refusal = "no PROXY header from " + caller.shown + " within 5 seconds";
        return caller;
    case ProxyRead::Status::Closed:
        caller.refusal = caller.shown + " closed the connection before its PROXY header";
        return caller;
    }
    // The shown name keeps both ends, "source via peer", while the bare host is the source's
    // alone.
    if (const auto& source = read.header.source) {
        return {named(*source) + " via " + caller.shown, HostOf(*source), ""};
    }
    if (ports) {
        caller.shown += " (PROXY LOCAL)"; // the balancer itself, on the connection's addresses
    }
    return caller;
}

} // namespace korveld
