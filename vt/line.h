// A line to a terminal that speaks bytes, and what a line host is made of besides it: the
// clock it waits on and a filter the bytes pass through (telnet). A line only moves bytes;
// every decision about them is the line host's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <poll.h>

namespace korveld {

struct LineSize {
    int cols = 0;
    int rows = 0;
    friend bool operator==(const LineSize&, const LineSize&) = default;
};

// One connection to a terminal: the local terminal, a door caller's pseudo-terminal, pipe
// pair or socket, a web page's WebSocket. Never blocks.
class Line {
  public:
    virtual ~Line() = default;

    enum class Io { Ok, Gone };

    // Polled for input (POLLIN) and for the far end leaving (POLLHUP, POLLERR).
    virtual int read_fd() const = 0;
    // Polled for room for output (POLLOUT).
    virtual int write_fd() const = 0;
    // Appends what has arrived to `bytes` (nothing when nothing has); Gone at the end of the
    // input or on an error that means the far end has left.
    virtual Io Read(std::string& bytes) = 0;
    // Writes as much of `bytes` as the line takes now; `taken` says how much. Gone when the
    // far end has left.
    virtual Io Write(std::string_view bytes, size_t& taken) = 0;
    // Bytes written that the far end has not taken yet (the kernel's queue of a socket or a
    // terminal); 0 where the line cannot tell.
    virtual size_t Queued() const = 0;
    // The far terminal's size where the line itself knows it (a pseudo-terminal); else
    // nullopt.
    virtual std::optional<LineSize> Size() const { return std::nullopt; }

    // A line with work of its own besides the bytes (a WebSocket library: the rest of a
    // message the socket did not take, pings, timeouts, input it has taken off the socket).
    // While HoldsOutput() the host polls write_fd for room; it calls Service() when there is,
    // and once ServiceAtMs() (-1: never) has come, and reads the line after it. Service moves
    // that work on without blocking; Gone when the far end has left.
    virtual bool HoldsOutput() const { return false; }
    virtual int64_t ServiceAtMs() const { return -1; }
    virtual Io Service() { return Io::Ok; }
};

// One read(2) of what `fd` has (an input line's Read): appends it to `bytes`; Gone at the
// end of input or an error other than EINTR and EAGAIN (EIO: a pseudo-terminal closed).
Line::Io ReadAvailable(int fd, std::string& bytes);

// What the bytes pass through on the way in and out, e.g. telnet.
class LineFilter {
  public:
    virtual ~LineFilter() = default;
    // The bytes that open the line (option requests).
    virtual std::string Greeting() = 0;
    // Our bytes `data` as they go on the line, appended to `wire`.
    virtual void Encode(std::string_view data, std::string& wire) = 0;
    // Bytes from the line: the far terminal's data appended to `data`, answers to send at
    // once (already on-the-line bytes) appended to `reply`.
    virtual void Decode(std::string_view wire, std::string& data, std::string& reply) = 0;
    // A size the far end told, once.
    virtual std::optional<LineSize> TakeSize() = 0;
};

// A line host's clock and its one way of waiting: the steady clock and poll(2), unless a
// test runs the host on a clock of its own.
class LineClock {
  public:
    virtual int64_t NowMs() = 0;
    // As poll(2): waits up to `timeout_ms` (< 0: no limit) for one of `fds` to be ready.
    virtual int Poll(pollfd* fds, nfds_t count, int timeout_ms) = 0;

  protected:
    ~LineClock() = default;
};

// MonotonicMs() and poll(2).
LineClock& SystemLineClock();

} // namespace korveld
