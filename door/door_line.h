// The lines a door's caller comes in on: the pseudo-terminal or pipe pair on stdin and
// stdout a board hands over, or a socket (the telnet socket of a board, or ours under inetd
// or systemd). And telnet, the filter a socket's bytes pass through.
#pragma once

#include <optional>
#include <string>

#include <termios.h>

#include "door/telnet.h"
#include "vt/line.h"

namespace korveld {

// A caller's line on descriptors the door was given. On a terminal line the door sets raw
// mode and writes through a non-blocking descriptor of its own; on a pipe it sets
// O_NONBLOCK on the output for the run. Restore() puts both back.
class DoorLine final : public Line {
  public:
    enum class Kind { Terminal, Socket, Pipe };

    DoorLine(int in_fd, int out_fd);
    ~DoorLine() override;
    DoorLine(const DoorLine&) = delete;
    DoorLine& operator=(const DoorLine&) = delete;

    Kind kind() const { return kind_; }
    // The line has termios settings (a pseudo-terminal): what it calls erase is known.
    bool has_termios() const { return have_termios_; }
    // The terminal's erase character is ^H (only with termios).
    bool erase_is_bs() const { return have_termios_ && saved_termios_.c_cc[VERASE] == 0x08; }
    // The settings and flags back as they were. Idempotent.
    void Restore() noexcept;

    int read_fd() const override { return in_fd_; }
    int write_fd() const override { return write_fd_; }
    Io Read(std::string& bytes) override;
    Io Write(std::string_view bytes, size_t& taken) override;
    // SIOCOUTQ on a socket, TIOCOUTQ on a terminal, FIONREAD on a pipe.
    size_t Queued() const override;
    std::optional<LineSize> Size() const override;

  private:
    int in_fd_;
    int out_fd_;
    Kind kind_ = Kind::Pipe;
    int write_fd_ = -1; // where frames go: out_fd_, or our own non-blocking open of the tty
    bool own_write_fd_ = false;
    int saved_flags_ = -1; // out_fd_'s file status flags before we set O_NONBLOCK
    bool have_termios_ = false;
    termios saved_termios_{};
    bool restored_ = false;
};

// Telnet as a line filter: the codec's commands out of the caller's data, its answers, NAWS,
// our data escaped.
class TelnetFilter final : public LineFilter {
  public:
    std::string Greeting() override { return codec_.Greeting(); }
    void Encode(std::string_view data, std::string& wire) override { codec_.Encode(data, wire); }
    void Decode(std::string_view wire, std::string& data, std::string& reply) override
    {
        codec_.Decode(wire, data, reply);
    }
    std::optional<LineSize> TakeSize() override;

  private:
    TelnetCodec codec_;
};

// Whether `fd` is a socket.
bool IsSocket(int fd);

} // namespace korveld
