// The `vga` caller of bench/many_callers: a WebSocket client on a plain socket (the upgrade,
// masked frames out, whole or fragmented messages in, ping answered) that reads the
// program's records as the page does and types as the page's key handler sends.
#include "bench/web_caller.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korveld::bench {

namespace {

// WebSocket opcodes.
constexpr uint8_t Continuation = 0x0, Binary = 0x2, Close = 0x8, Ping = 0x9;
// Records of the page's messages.
constexpr char KeyRecord = 0x11, TextRecord = 0x12, MotionRecord = 0x14;

int64_t NowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Whole milliseconds of the same steady clock, rounded down. The deadlines below use it, so a
// change of the wall clock cannot stretch or cut a timeout.
int64_t NowMs()
{
    return NowUs() / 1000;
}

// One Key record: modifiers, KeyboardEvent.code, KeyboardEvent.key.
std::string KeyMessage(uint8_t mods, std::string_view code, std::string_view key)
{
    // Layout: tag, modifiers, length of `code`, `code`, `key`. The key has no length of its own
    // and runs to the end of the message, so a message holds one Key record. KeyMessage(0, "KeyA",
    // "a") gives 11 00 04, then KeyA, then a: 8 bytes.
    std::string m = {KeyRecord, static_cast<char>(mods), static_cast<char>(code.size())};
    m.append(code);
    m.append(key);
    return m;
}

// The page's message for the key that types ASCII `c` on a US layout, or a Text record.
std::string CharMessage(char c)
{
    const std::string key(1, c);
    // The code names the physical key and is the same for both cases: 'a' and 'A' both give
    // "KeyA". Only the key text and the modifier byte (1 for Shift) tell them apart.
    if (c >= 'a' && c <= 'z') {
        return KeyMessage(0, std::string("Key") + static_cast<char>(c - 'a' + 'A'), key);
    }
    if (c >= 'A' && c <= 'Z') {
        return KeyMessage(1, std::string("Key") + c, key);
    }
    if (c >= '0' && c <= '9') {
        return KeyMessage(0, std::string("Digit") + c, key);
    }
    struct Named {
        char c;
        const char* code;
    };
    static constexpr Named named[] = {{' ', "Space"}, {'.', "Period"},      {',', "Comma"},
                                      {'-', "Minus"}, {'/', "Slash"},       {';', "Semicolon"},
                                      {'=', "Equal"}, {'[', "BracketLeft"}, {']', "BracketRight"}};
    for (const Named& n : named) {
        if (n.c == c) {
            return KeyMessage(0, n.code, key);
        }
    }
    // Characters outside the cases above, such as '!' or '?', have no code here and travel as the
    // tag and the byte itself.
    return std::string(1, TextRecord) + key;
}

// How long each record of the program is, from its tag and its first bytes; 0 when `m` at
// `i` is not a whole known record.
size_t RecordLength(std::string_view m, size_t i)
{
    // The cast matters where char is signed: a byte of 0x80 or more would otherwise widen to a
    // negative number and spoil the counts below. `i` must lie inside `m`, since the tag is read
    // before any length is checked.
    const auto at = [&](size_t k) { return static_cast<uint8_t>(m[i + k]); };
    const size_t left = m.size() - i;
    size_t length = 0;
    switch (at(0)) {
    case 0x01: length = 3; break;
    case 0x02:
        // A 16-bit mask, low byte first, then 3 bytes for each bit set: mask 0x8001 has two bits,
        // so the record is 3 + 6 = 9 bytes.
        length =
            left >= 3 ? 3 + 3 * static_cast<size_t>(__builtin_popcount(at(1) | at(2) << 8)) : 0;
        break;
    // The cell count is in bytes 3 and 4, low byte first, with 2 bytes a cell: 80 cells make 5 +
    // 160 = 165 bytes.
    case 0x03: length = left >= 5 ? 5 + 2 * static_cast<size_t>(at(3) | at(4) << 8) : 0; break;
    case 0x04: length = 5; break;
    case 0x05: length = 1; break;
    case 0x06: length = 1 + 4096 + 512; break;
    default: return 0;
    }
    return length <= left ? length : 0;
}

} // namespace

// Blocks until the upgrade is answered, for about 10 s at most once connected. Failures do not
// throw: they set closed_ and leave upgraded_ false. The `| 1` in the seed matters because
// xorshift never leaves a state of zero.
WebCaller::WebCaller(const std::string& address, int port)
    : mask_state_(static_cast<uint32_t>(NowUs()) | 1)
{
    ::signal(SIGPIPE, SIG_IGN);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        closed_ = true;
        return;
    }
    // Keys are small writes, and TCP_NODELAY keeps them from being held back to be joined with
    // later ones. Non-blocking mode is set only after connect, which can then simply wait; from
    // here on a read with nothing to take gives EAGAIN.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    const std::string host = address + ":" + std::to_string(port);
    const std::string request = "GET / HTTP/1.1\r\nHost: " + host +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: a29ydmVsZCBjYWxsZXIgIQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: vga\r\n"
                                "Origin: http://" +
                                host + "\r\nUser-Agent: many_callers\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        closed_ = true;
        return;
    }
    const int64_t until = NowMs() + 10000;
    size_t end = std::string::npos;
    // The search comes first in the condition, so a reply completed by the last read counts even
    // if the deadline has just passed.
    while ((end = in_.find("\r\n\r\n")) == std::string::npos && !closed_ && NowMs() < until) {
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, 100);
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            closed_ = true;
        } else if (n > 0) {
            in_.append(buf, static_cast<size_t>(n));
        }
    }
    if (end == std::string::npos) {
        closed_ = true;
        return;
    }
    std::string head = in_.substr(0, end);
    // Header names may come in any case, so the head is lowered once and compared with lower-case
    // text.
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    upgraded_ = head.starts_with("http/1.1 101") &&
                head.find("\r\nsec-websocket-protocol: vga") != std::string::npos;
    // Bytes after the blank line may already be frames. They stay in in_, and TakeFrames below
    // takes them at once, since Pump parses only after a new read.
    in_.erase(0, end + 4);
    if (!upgraded_) {
        closed_ = true;
        return;
    }
    last_byte_us_ = NowUs();
    // The braces make a string of two bytes, the tag and a zero; parentheses would ask for 0x14 =
    // 20 zero bytes.
    SendFrame(Binary, std::string{MotionRecord, 0}); // the page's motion setting comes first
    TakeFrames();
}

int WebCaller::local_port() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    return ntohs(addr.sin_port);
}

WebCaller::~WebCaller()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Builds one final, masked frame and steps mask_state_, so each frame has its own mask. The length
// has 7 or 16 bits here, so a payload must stay below 65536 bytes. One of 300 bytes starts with
// the opcode byte, then FE 01 2C.
std::string WebCaller::Frame(uint8_t opcode, std::string_view payload)
{
    std::string f(1, static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
        f += static_cast<char>(0x80 | payload.size());
    } else {
        f += static_cast<char>(0x80 | 126);
        f += static_cast<char>(payload.size() >> 8);
        f += static_cast<char>(payload.size() & 0xFF);
    }
    // xorshift32: a client's mask need only be unpredictable to the network's caches.
    mask_state_ ^= mask_state_ << 13;
    mask_state_ ^= mask_state_ >> 17;
    mask_state_ ^= mask_state_ << 5;
    char mask[4];
    std::memcpy(mask, &mask_state_, 4);
    f.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) {
        f += static_cast<char>(payload[i] ^ mask[i % 4]);
    }
    return f;
}

void WebCaller::SendFrame(uint8_t opcode, std::string_view payload)
{
    SendAll(Frame(opcode, payload));
}

void WebCaller::SendAll(std::string_view f)
{
    size_t sent = 0;
    while (sent < f.size() && !closed_) {
        const ssize_t n = ::send(fd_, f.data() + sent, f.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The socket's buffer is full: wait for room in slices of 100 ms, then go on from
            // `sent`.
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            closed_ = true;
        }
    }
}

void WebCaller::Type(std::string_view keys)
{
    std::string frames;
    for (size_t i = 0; i < keys.size(); ++i) {
        std::string m;
        // An arrow needs all three bytes in `keys`. Other sequences fall through: ESC [ Z becomes
        // Escape, then '[' and 'Z' as keys of their own.
        if (keys.substr(i).starts_with("\x1b[") && i + 2 < keys.size()) {
            static constexpr const char* arrows[] = {"ArrowUp", "ArrowDown", "ArrowRight",
                                                     "ArrowLeft"};
            const char final = keys[i + 2];
            if (final >= 'A' && final <= 'D') {
                m = KeyMessage(0, arrows[final - 'A'], arrows[final - 'A']);
                // The loop's own ++i passes the third byte.
                i += 2;
            }
        }
        // Empty on purpose: an arrow has already filled `m`.
        if (!m.empty()) {
        } else if (keys[i] == '\x1b') {
            m = KeyMessage(0, "Escape", "Escape");
        } else if (keys[i] == '\r' || keys[i] == '\n') {
            m = KeyMessage(0, "Enter", "Enter");
        } else if (keys[i] == '\x7f' || keys[i] == '\b') {
            m = KeyMessage(0, "Backspace", "Backspace");
        } else if (keys[i] == '\t') {
            m = KeyMessage(0, "Tab", "Tab");
        } else {
            m = CharMessage(keys[i]);
        }
        frames += Frame(Binary, m);
    }
    SendAll(frames);
}

void WebCaller::TakeMessage(std::string_view m)
{
    // Counted before the records are read, so a message with unknown records still shows as
    // traffic to Pump and Settle.
    received_bytes_ += m.size();
    for (size_t i = 0; i < m.size();) {
        const size_t length = RecordLength(m, i);
        if (length == 0) {
            break; // not a record this caller knows: the rest of the message is skipped
        }
        if (m[i] == 0x03) {
            // Cells start after the 5-byte head, and the first byte of each pair is kept: with two
            // cells, k is 5 and 7. Consecutive runs join without a separator, so a needle can span
            // them.
            for (size_t k = i + 5; k < i + length; k += 2) {
                output_ += m[k];
            }
        } else {
            output_ += '\x01';
        }
        i += length;
    }
}

// Takes every complete frame from the front of in_ and leaves a partial one for the next read.
// Control frames may come between fragments, so they leave message_ alone.
void WebCaller::TakeFrames()
{
    for (;;) {
        if (in_.size() < 2) {
            return;
        }
        const auto b0 = static_cast<uint8_t>(in_[0]);
        const auto b1 = static_cast<uint8_t>(in_[1]);
        size_t header = 2;
        uint64_t length = b1 & 0x7F;
        if (length == 126) {
            if (in_.size() < 4) {
                return;
            }
            // Lengths are high byte first: 01 2C is 300.
            length = static_cast<uint64_t>(static_cast<uint8_t>(in_[2])) << 8 |
                     static_cast<uint8_t>(in_[3]);
            header = 4;
        } else if (length == 127) {
            if (in_.size() < 10) {
                return;
            }
            length = 0;
            for (int k = 2; k < 10; ++k) {
                length = length << 8 | static_cast<uint8_t>(in_[static_cast<size_t>(k)]);
            }
            header = 10;
        }
        // Checked before the sum below, so header + length cannot overflow and in_ never waits for
        // a huge frame.
        if ((b1 & 0x80) != 0 || length > (1u << 24)) {
            closed_ = true; // a server never masks; nothing of the program's is this long
            return;
        }
        if (in_.size() < header + length) {
            return;
        }
        // A view into in_: the frame may be erased only after its payload has been used.
        const std::string_view payload(in_.data() + header, static_cast<size_t>(length));
        const uint8_t opcode = b0 & 0x0F;
        if (opcode == Close) {
            // Echoes the two-byte status code, if there is one. It must go out before closed_ is
            // set, because SendAll sends nothing afterwards.
            SendFrame(Close, payload.substr(0, 2));
            closed_ = true;
        } else if (opcode == Ping) {
            // 0xA is Pong, which must carry the ping's own payload.
            SendFrame(0xA, payload);
        } else if (opcode == Binary || opcode == Continuation) {
            message_.append(payload);
            // The top bit marks the last fragment; an unfragmented message has it on its only
            // frame.
            if ((b0 & 0x80) != 0) {
                TakeMessage(message_);
                message_.clear();
            }
        }
        in_.erase(0, header + static_cast<size_t>(length));
        if (closed_) {
            return;
        }
    }
}

void WebCaller::Pump(int timeout_ms)
{
    // Still waits out the timeout, so that a loop around Pump does not spin on a closed call.
    if (closed_) {
        ::poll(nullptr, 0, std::max(timeout_ms, 0));
        return;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, std::max(timeout_ms, 0)) <= 0) {
        return;
    }
    char buf[65536];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        closed_ = true;
        return;
    }
    if (n > 0) {
        in_.append(buf, static_cast<size_t>(n));
        const uint64_t before = received_bytes_;
        TakeFrames();
        // Only message payload moves the time; a ping or a partial frame does not.
        if (received_bytes_ != before) {
            last_byte_us_ = NowUs();
        }
    }
}

bool WebCaller::ReadUntil(std::string_view needle, int timeout_ms, size_t from)
{
    const int64_t until = NowMs() + timeout_ms;
    for (;;) {
        // Searched before the deadline is checked, so text already there succeeds even with a
        // timeout of 0.
        if (output_.find(needle, from) != std::string::npos) {
            return true;
        }
        const int64_t now = NowMs();
        if (now >= until || closed_) {
            return false;
        }
        Pump(static_cast<int>(std::min<int64_t>(until - now, 50)));
    }
}

void WebCaller::Settle(int quiet_ms, int max_ms)
{
    const int64_t until = NowMs() + max_ms;
    int64_t last = NowMs();
    uint64_t seen = received_bytes_;
    for (;;) {
        const int64_t now = NowMs();
        if (now >= until || now - last >= quiet_ms || closed_) {
            return;
        }
        // Waits for whichever ends first, the quiet spell or the whole limit: with quiet_ms 150
        // and 100 ms already quiet, at most 50 ms.
        Pump(static_cast<int>(std::min<int64_t>(quiet_ms - (now - last), until - now)));
        if (received_bytes_ != seen) {
            seen = received_bytes_;
            last = NowMs();
        }
    }
}

int WebCaller::Wait(int timeout_ms)
{
    const int64_t until = NowMs() + timeout_ms;
    while (!closed_ && NowMs() < until) {
        // Pumping, rather than sleeping, answers pings and notices the close. The difference may
        // have turned negative since the check; Pump raises it to 0.
        Pump(static_cast<int>(std::min<int64_t>(50, until - NowMs())));
    }
    return closed_ ? 0 : -1;
}

} // namespace korveld::bench
