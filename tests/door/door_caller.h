// A stand-in board and its caller for the door's tests and benchmarks: starts the real
// program as a door on one of the lines a board hands over (a pseudo-terminal, a pipe
// pair, a socket it inherits, or a telnet connection over loopback TCP), plays the
// caller's terminal (answers the probes, speaks telnet where the line is a socket, types
// keys) and hangs up in any of the ways a line goes away.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

namespace korveld::test {

enum class Via {
    Pty,    // stdin/stdout are a pseudo-terminal (most Linux boards)
    Pipes,  // stdin/stdout are two pipes
    Socket, // the board's socket as descriptor 5, named in the drop file (comm type 2)
    Telnet, // --telnet: a loopback TCP connection as stdin/stdout (inetd, systemd)
};

struct CallerOptions {
    bool answer_probes = true;   // answer the cursor report and device attributes
    bool answer_palette = false; // also answer the palette query
    int rows = 25;               // the size the caller reports (NAWS, pseudo-terminal)
    int delay_ms = 0;            // one-way delay of everything both ways (socket lines)
    int rate_bytes_per_s = 0;    // the line's speed towards the caller; 0: unlimited
};

enum class HangUp { CloseLine, Sighup, Sigterm };

class Caller {
  public:
    // Starts the program with `args` in `cwd` on a line of kind `via`. For Via::Socket the
    // drop file must name descriptor 5.
    Caller(Via via, std::vector<std::string> args, std::string cwd, CallerOptions options = {});
    // A telnet caller of a door that already listens: connects to `address` (IPv4) and
    // `port`; connected() says whether it got through. Wait() then waits for the door to
    // close the connection.
    Caller(const std::string& address, int port, CallerOptions options = {});
    ~Caller();
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    // Sends keys as a terminal does (on a telnet line CR goes as CR NUL, 255 doubled).
    void Type(std::string_view keys);
    // Types `text` one key at a time, then Enter, each after the door has answered.
    void TypeLine(std::string_view text);
    // Reads until `needle` appears in what arrived after `from` or `timeout_ms` pass.
    bool ReadUntil(std::string_view needle, int timeout_ms = 5000, size_t from = 0);
    // Reads until quiet for `quiet_ms` (or `max_ms`); returns what arrived meanwhile.
    std::string Settle(int quiet_ms = 150, int max_ms = 5000);

    // A pseudo-terminal line only: the caller's terminal changes its size (the kernel sends
    // the door SIGWINCH).
    void Resize(int cols, int rows);

    void Hang(HangUp how);
    // Waits for the program to end, reading meanwhile; the wait status or -1 on timeout
    // (it is then killed). For a caller that connected: 0 once the door closed the line,
    // -1 on timeout.
    int Wait(int timeout_ms = 10000);

    pid_t pid() const { return pid_; }
    bool connected() const { return line_ >= 0; }
    // A telnet caller's own port on its connection (0 when not connected): how a balancer's
    // log names it.
    int local_port() const;
    // The door closed the line (or it failed).
    bool closed() const { return closed_; }
    // The program's resource use, once Wait() has returned.
    const rusage& usage() const { return usage_; }
    // Milliseconds on the clock the caller uses, when the last byte arrived.
    int64_t last_byte_ms() const { return last_byte_ms_; }
    // The same in microseconds, on the clock of NowUs().
    int64_t last_byte_us() const { return last_byte_us_; }
    static int64_t NowUs();
    static int64_t NowMs();
    // The menus' marker "φ" as the door sends it: its code page 437 byte.
    static std::string_view Marker() { return "\xed"; }
    // What the caller's terminal received: data only, telnet commands taken out.
    const std::string& output() const { return output_; }
    // What the program wrote to its stderr (not on a pseudo-terminal line, where stderr is
    // the line itself).
    std::string Stderr() const;
    // Bytes the line carried to the caller, commands included.
    uint64_t line_bytes() const { return line_bytes_; }
    // Milliseconds since the caller last received a byte.
    int64_t QuietMs() const;

  private:
    void Pump(int timeout_ms);
    void Take(std::string_view bytes);
    void TakeTheRest();
    void Answer();
    void Send(std::string_view bytes);

    Via via_;
    CallerOptions options_;
    pid_t pid_ = -1;
    int line_ = -1;     // the caller's end: pty master, socket, or the pipe it reads
    int line_out_ = -1; // where keys go (== line_ except for pipes)
    int stderr_ = -1;   // the read end of the program's stderr, off a pseudo-terminal
    bool telnet_ = false;
    int iac_state_ = 0; // caller-side telnet parser
    uint8_t iac_verb_ = 0;
    bool after_cr_ = false;
    std::string output_;
    size_t answered_to_ = 0;
    uint64_t line_bytes_ = 0;
    int64_t last_byte_ms_ = 0;
    int64_t last_byte_us_ = 0;
    int status_ = -1;
    bool closed_ = false;
    rusage usage_{};
    // Delayed line: bytes with the time they may be delivered.
    struct Timed {
        int64_t at_ms;
        std::string bytes;
    };
    std::vector<Timed> to_door_;
    int64_t paced_until_ms_ = 0;
};

// The program's exit status from a wait status, or -1 when it did not exit normally.
int ExitCode(int wait_status);

} // namespace korveld::test
