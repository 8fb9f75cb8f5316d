// The PROXY protocol parser on a table of headers as HAProxy writes them and as they break;
// the trusted sources; the reading of a header from a socket, on a clock of the test's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vt/line.h"
#include "vt/proxy_protocol.h"

namespace korveld {
namespace {

using Status = ProxyHeader::Status;

// The length is given because the fifth byte is NUL: built from the literal alone, the string
// would end after the first four bytes. With it the signature has its 12 bytes: 4 + 1 + 2 + 4 + 1.
const std::string Sig{"\r\n\r\n\0\r\nQUIT\n", 12};

// A v2 header: version and command byte, family and transport byte, then `body`.
std::string V2(uint8_t ver_cmd, uint8_t family, const std::string& body, int length = -1)
{
    // A negative `length` announces the body's real size. An explicit one lets a header claim a
    // block that is not there: 2049 goes out as the bytes 0x08 0x01, high byte first, with no body
    // behind it.
    const size_t n = length < 0 ? body.size() : static_cast<size_t>(length);
    return Sig +
           std::string{static_cast<char>(ver_cmd), static_cast<char>(family),
                       static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)} +
           body;
}

// 203.0.113.7:4711 -> 192.0.2.1:23, as send-proxy-v2 writes it for IPv4.
const std::string Inet4Block{"\xCB\x00\x71\x07"
                             "\xC0\x00\x02\x01"
                             "\x12\x67"
                             "\x00\x17",
                             12};
// [2001:db8::1]:4711 -> [2001:db8::2]:23.
const std::string Inet6Block = std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x01" +
                               std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x02" +
                               std::string("\x12\x67\x00\x17", 4);

// Each row is parsed whole and checked by its expected status. Rows that are Done are then parsed
// again from an empty string that grows by just what the parser asks for, which ties `want` and
// `length` together.
TEST(ProxyHeader, ReadsEachFormAndRefusesEachFault)
{
    struct Case {
        const char* what;
        std::string bytes;
        Status status;
        std::string source = ""; // Done: ToString of the source, "" for none
        size_t length = 0;       // Done: the header's length; NeedMore: `want`
    };
    const std::string v1 = "PROXY TCP4 203.0.113.7 192.0.2.1 4711 23\r\n";
    // The length is explicit for the NUL in the middle. One type byte, two length bytes (0x0003)
    // and three bytes of value make 6, so the header that carries it is 16 + 12 + 6 = 34 bytes
    // long.
    const std::string tlv = std::string("\x04\x00\x03xyz", 6); // a NOOP extension
    // The NeedMore rows fix how far the parser may ask ahead. With nothing read it wants 6 bytes;
    // inside a version 1 line it wants one at a time, as the line's end is not known. Version 2
    // can ask for more: 5 bytes of signature want 7 to reach 12, 14 bytes want 2 to reach the
    // fixed 16, and 20 bytes want 8 to reach 28.
    const Case cases[] = {
        // Version 1.
        {"v1 TCP4", v1, Status::Done, "203.0.113.7:4711", v1.size()},
        {"v1 TCP4, telnet data after it", v1 + "\xFF\xFB\x01", Status::Done, "203.0.113.7:4711",
         v1.size()},
        {"v1 TCP6", "PROXY TCP6 2001:db8::1 2001:db8::2 4711 23\r\n", Status::Done,
         "[2001:db8::1]:4711", 44},
        {"v1 UNKNOWN: the connection's own address", "PROXY UNKNOWN ff 1 2\r\n", Status::Done, "",
         22},
        {"v1 the longest line", "PROXY UNKNOWN " + std::string(91, 'x') + "\r\n", Status::Done, "",
         107},
        {"v1 empty", "", Status::NeedMore, "", 6},
        {"v1 prefix cut", "PRO", Status::NeedMore, "", 3},
        {"v1 line cut", v1.substr(0, 20), Status::NeedMore, "", 1},
        {"v1 line cut after CR", v1.substr(0, v1.size() - 1), Status::NeedMore, "", 1},
        {"v1 oversized", "PROXY UNKNOWN " + std::string(92, 'x') + "\r\n", Status::Malformed},
        {"v1 oversized, no line end yet", "PROXY UNKNOWN " + std::string(100, 'x'),
         Status::Malformed},
        {"v1 LF alone", "PROXY TCP4 203.0.113.7 192.0.2.1 4711 23\n", Status::Malformed},
        {"v1 CR without LF", "PROXY TCP4 203.0.113.7\r 192.0.2.1", Status::Malformed},
        {"v1 unknown protocol", "PROXY UDP4 203.0.113.7 192.0.2.1 4711 23\r\n", Status::Malformed},
        {"v1 IPv6 address in TCP4", "PROXY TCP4 2001:db8::1 192.0.2.1 4711 23\r\n",
         Status::Malformed},
        {"v1 address out of range", "PROXY TCP4 203.0.113.256 192.0.2.1 4711 23\r\n",
         Status::Malformed},
        {"v1 port out of range", "PROXY TCP4 203.0.113.7 192.0.2.1 65536 23\r\n",
         Status::Malformed},
        {"v1 port with a leading zero", "PROXY TCP4 203.0.113.7 192.0.2.1 04711 23\r\n",
         Status::Malformed},
        {"v1 a field missing", "PROXY TCP4 203.0.113.7 192.0.2.1 4711\r\n", Status::Malformed},
        {"v1 a field too many", "PROXY TCP4 203.0.113.7 192.0.2.1 4711 23 9\r\n",
         Status::Malformed},
        {"v1 two spaces", "PROXY TCP4 203.0.113.7  192.0.2.1 4711 23\r\n", Status::Malformed},
        {"v1 trailing space", "PROXY TCP4 203.0.113.7 192.0.2.1 4711 23 \r\n", Status::Malformed},
        {"not a header: telnet", "\xFF\xFD\x18", Status::Malformed},
        {"not a header: a key", "x", Status::Malformed},
        {"not a header: lower case", "proxy TCP4", Status::Malformed},
        // Version 2.
        {"v2 PROXY TCP over IPv4", V2(0x21, 0x11, Inet4Block), Status::Done, "203.0.113.7:4711",
         28},
        {"v2 PROXY TCP over IPv6", V2(0x21, 0x21, Inet6Block), Status::Done, "[2001:db8::1]:4711",
         52},
        {"v2 with an extension after the addresses", V2(0x21, 0x11, Inet4Block + tlv) + "data",
         Status::Done, "203.0.113.7:4711", 34},
        {"v2 LOCAL (a health check): the connection's own address", V2(0x20, 0x00, ""),
         Status::Done, "", 16},
        {"v2 LOCAL with an address block", V2(0x20, 0x11, Inet4Block), Status::Done, "", 28},
        {"v2 PROXY, unspecified family", V2(0x21, 0x00, ""), Status::Done, "", 16},
        {"v2 PROXY, Unix family", V2(0x21, 0x31, std::string(216, '\0')), Status::Done, "", 232},
        {"v2 signature cut", Sig.substr(0, 5), Status::NeedMore, "", 7},
        {"v2 fixed part cut", V2(0x21, 0x11, Inet4Block).substr(0, 14), Status::NeedMore, "", 2},
        {"v2 address block cut", V2(0x21, 0x11, Inet4Block).substr(0, 20), Status::NeedMore, "", 8},
        {"v2 signature broken", std::string("\r\n\r\n\0\r\nQUIT\r", 12), Status::Malformed},
        {"v2 version 1 in the binary form", V2(0x11, 0x11, Inet4Block), Status::Malformed},
        {"v2 unknown command", V2(0x22, 0x11, Inet4Block), Status::Malformed},
        {"v2 unknown family", V2(0x21, 0x41, Inet4Block), Status::Malformed},
        {"v2 unknown transport", V2(0x21, 0x13, Inet4Block), Status::Malformed},
        {"v2 datagram", V2(0x21, 0x12, Inet4Block), Status::Malformed},
        {"v2 address block too short for IPv4", V2(0x21, 0x11, Inet4Block.substr(0, 11)),
         Status::Malformed},
        {"v2 address block too short for IPv6", V2(0x21, 0x21, Inet4Block), Status::Malformed},
        {"v2 oversized, told before the block arrives", V2(0x21, 0x11, "", 2049),
         Status::Malformed},
        {"v2 the largest block", V2(0x21, 0x11, Inet4Block + std::string(2036, '\0')), Status::Done,
         "203.0.113.7:4711", 16 + 2048},
    };
    for (const Case& c : cases) {
        const ProxyHeader h = ParseProxyHeader(c.bytes);
        // This has to stop the test on a mismatch, since the switch below picks the fields to read
        // by the expected status.
        ASSERT_EQ(h.status, c.status) << c.what << ": " << h.error;
        switch (c.status) {
        case Status::Done:
            EXPECT_EQ(h.length, c.length) << c.what;
            // A header without addresses (UNKNOWN, LOCAL, an unspecified or Unix family) is Done
            // with no source, which the table writes as "".
            EXPECT_EQ(h.source ? ToString(*h.source) : "", c.source) << c.what;
            // The two addresses come as a pair: a header gives both or neither.
            EXPECT_EQ(h.source.has_value(), h.destination.has_value()) << c.what;
            break;
        case Status::NeedMore: EXPECT_EQ(h.want, c.length) << c.what; break;
        case Status::Malformed: EXPECT_FALSE(h.error.empty()) << c.what; break;
        }
        // Fed in pieces of `want`, a header is read to its end and never past it.
        if (c.status == Status::Done) {
            std::string fed;
            ProxyHeader step = ParseProxyHeader(fed);
            while (step.status == Status::NeedMore) {
                // What follows the header belongs to the session, so a request beyond `length`
                // would swallow the caller's first bytes. The row with "data" after a header of 34
                // bytes must stop at 34. The check also keeps `substr` below within the row's
                // bytes.
                ASSERT_LE(fed.size() + step.want, c.length) << c.what << ": reads past the end";
                fed += c.bytes.substr(fed.size(), step.want);
                step = ParseProxyHeader(fed);
            }
            EXPECT_EQ(step.status, Status::Done) << c.what;
            EXPECT_EQ(fed.size(), c.length) << c.what;
        }
    }
    // The table compares sources only, so the destination is checked here. The two addresses
    // differ in their last byte and in the port (0x0017 is 23), so a swapped pair would show.
    const ProxyHeader v6 = ParseProxyHeader(V2(0x21, 0x21, Inet6Block));
    ASSERT_TRUE(v6.destination);
    EXPECT_EQ(ToString(*v6.destination), "[2001:db8::2]:23");
}

// Sources are parsed from text first, then peers are matched against them. IPv4 peers are tried in
// their own form and in the IPv6 form that maps them, because a socket may report either.
TEST(ProxySource, OnlyAddressesWithinTheTrustedSourcesAreTrusted)
{
    std::vector<ProxySource> sources;
    for (const char* text : {"10.0.0.0/8", "192.0.2.1", "2001:db8:40::/42", "0.0.0.0/0x"}) {
        if (const auto s = ParseProxySource(text)) {
            sources.push_back(*s);
        }
    }
    ASSERT_EQ(sources.size(), 3u) << "0.0.0.0/0x is not a source";
    struct Case {
        const char* peer;
        bool ipv6;
        bool trusted;
    };
    const Case cases[] = {
        {"10.1.2.3", false, true},       {"11.0.0.1", false, false},
        {"192.0.2.1", false, true},      {"192.0.2.2", false, false},
        {"::ffff:10.9.9.9", true, true}, {"::ffff:11.9.9.9", true, false},
        {"2001:db8:40::1", true, true},  {"2001:db8:7f:ffff::1", true, true},
        {"2001:db8:80::1", true, false}, {"::a01:203", true, false}, // 10.1.2.3 compatible
    };
    for (const Case& c : cases) {
        ProxyAddress peer;
        peer.ipv6 = c.ipv6;
        // inet_pton fills the bytes in network order, 4 for IPv4 and 16 for IPv6, and returns 1
        // only if the text fits the family.
        ASSERT_EQ(::inet_pton(c.ipv6 ? AF_INET6 : AF_INET, c.peer, peer.bytes), 1) << c.peer;
        EXPECT_EQ(IsTrusted(peer, sources), c.trusted) << c.peer;
    }
    EXPECT_FALSE(IsTrusted(sources[0].network, {})) << "no sources, none trusted";
    // 33 and 129 are one more than the bits of an IPv4 and an IPv6 address. "08" is refused for
    // its leading zero.
    for (const char* bad : {"", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/08", "host/8",
                            "10.0.0/8", "10.0.0.0/-1"}) {
        EXPECT_FALSE(ParseProxySource(bad)) << bad;
    }
    // A mapped source is the IPv4 network it maps.
    const auto mapped = ParseProxySource("::ffff:10.0.0.0/104");
    ASSERT_TRUE(mapped);
    EXPECT_TRUE(IsTrusted(sources[0].network, {*mapped}));
    const auto all = ParseProxySource("0.0.0.0/0");
    ASSERT_TRUE(all);
    EXPECT_TRUE(IsTrusted(sources[1].network, {*all}));
}

// A clock on which a wait that nothing ends passes at once.
class JumpClock final : public LineClock {
  public:
    int64_t NowMs() override { return now_ms; }
    int Poll(pollfd* fds, nfds_t count, int timeout_ms) override
    {
        // The real sockets are asked without waiting. What a test wants seen must therefore be in
        // the socket before the call.
        const int ready = ::poll(fds, count, 0);
        // Only a wait with a positive timeout and nothing ready moves the clock. Ready sockets, a
        // failed poll and an endless wait (negative timeout) leave the time as it is.
        if (ready == 0 && timeout_ms > 0) {
            now_ms += timeout_ms;
        }
        return ready;
    }
    int64_t now_ms = 0;
};

// Each row puts its bytes into one end of a socket pair, reads a header from the other, and then
// empties that end to see what the reader left behind.
TEST(ProxyRead, TakesTheHeaderAndNotAByteMoreWithinItsDeadline)
{
    using Read = ProxyRead::Status;
    struct Case {
        const char* what;
        std::string sent;
        bool close_after;
        Read status;
        std::string left; // what the socket still holds after the read
    };
    const std::string v1 = "PROXY TCP4 203.0.113.7 192.0.2.1 4711 23\r\n";
    const std::string v2 = V2(0x21, 0x11, Inet4Block);
    // In the last row the six telnet bytes are just the first request of an empty parse, so the
    // refusal comes before "abc" is touched. Its literal is split because a, b and c would
    // otherwise be read as more digits of \x1F.
    const Case cases[] = {
        {"v1, telnet after it", v1 + "\xFF\xFB\x01\x1b[1;1R", false, Read::Done,
         "\xFF\xFB\x01\x1b[1;1R"},
        {"v2, a key after it", v2 + "\r", false, Read::Done, "\r"},
        {"nothing: the deadline", "", false, Read::TimedOut, ""},
        {"half a header: the deadline", v1.substr(0, 30), false, Read::TimedOut, ""},
        {"half a header, then closed", v2.substr(0, 20), true, Read::Closed, ""},
        {"closed at once (a TCP health check)", "", true, Read::Closed, ""},
        {"a caller without a header",
         "\xFF\xFD\x18\xFF\xFB\x1F"
         "abc",
         false, Read::Malformed, "abc"},
    };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ASSERT_EQ(::write(fds[0], c.sent.data(), c.sent.size()),
                  static_cast<ssize_t>(c.sent.size()));
        // Closing only the sending direction lets the reader take the buffered bytes and then see
        // the end. Without it an empty socket is merely not ready, and the clock runs to the
        // deadline.
        if (c.close_after) {
            ::shutdown(fds[0], SHUT_WR);
        }
        JumpClock clock;
        // The start is not zero, so a deadline taken for a duration would end the wait at 5000 and
        // not at 4000.
        clock.now_ms = 1000;
        const ProxyRead r = ReadProxyHeader(fds[1], clock, 1000 + 3000);
        EXPECT_EQ(r.status, c.status) << c.what;
        if (c.status == Read::TimedOut) {
            EXPECT_EQ(clock.now_ms, 4000) << c.what;
        }
        if (c.status == Read::Done) {
            EXPECT_EQ(ToString(*r.header.source), "203.0.113.7:4711") << c.what;
        }
        ::shutdown(fds[0], SHUT_WR);
        std::string left;
        char buf[256];
        ssize_t n = 0;
        // The shutdown above makes this loop end: once the rest is read, `read` returns 0 where it
        // would otherwise block.
        while ((n = ::read(fds[1], buf, sizeof buf)) > 0) {
            left.append(buf, static_cast<size_t>(n));
        }
        EXPECT_EQ(left, c.left) << c.what;
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

// A connect-only health check resets its connection before the door reads it: the refusal
// says so, not that the balancer is untrusted.
TEST(ProxyCaller, AConnectionResetBeforeItsHeaderIsRefusedAsReset)
{
    // The port stays 0, so the system picks a free one; getsockname writes it back into `addr`,
    // which the connects below then use.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::vector<ProxySource> trusted = {*ParseProxySource("127.0.0.1/32")};
    for (const bool reset : {false, true}) {
        const int check = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(check, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // The connection is accepted before the other end closes, so the door holds an established
        // socket when the end or the reset arrives.
        const int door = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(door, 0);
        if (reset) {
            // Lingering for zero seconds makes `close` send a reset; the default close sends an
            // orderly end.
            const linger abort{1, 0};
            ::setsockopt(check, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ::close(check);
        pollfd p{door, POLLIN, 0};
        ::poll(&p, 1, 1000); // the reset or the end has arrived
        JumpClock clock;
        const ProxiedCaller caller = CallerOfSocket(door, true, trusted, clock, true);
        // Loopback is among the trusted sources, so both refusals must name how the connection
        // ended, each in its own words.
        EXPECT_NE(caller.refusal.find(reset ? "the connection was reset before its PROXY header"
                                            : "closed the connection before its PROXY header"),
                  std::string::npos)
            << caller.refusal;
        ::close(door);
    }
    ::close(listener);
}

} // namespace
} // namespace korveld
