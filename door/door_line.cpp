// A door's line: the descriptors it was handed, set up for a run and put back after it.
#include "door/door_line.h"

#include <cerrno>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/raw_mode.h"

namespace korveld {

namespace {

// A descriptor of the same terminal as `fd`, opened anew so that O_NONBLOCK stays ours and
// never reaches the board's descriptor; -1 if it cannot be opened by name.
int OpenTerminalNonBlocking(int fd)
{
    char name[256];
    if (::ttyname_r(fd, name, sizeof name) != 0) {
        return -1;
    }
    // O_NONBLOCK belongs to the open file description, which a dup() would share with the board,
    // so only a fresh open gets flags of its own. O_NOCTTY keeps that open from making the line
    // the door's controlling terminal.
    const int own = ::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0) {
        return -1;
    }
    struct stat a {
    }, b{};
    // The name may lead to another device than the descriptor does, so both must have the same
    // device number before the new one is used.
    if (::fstat(fd, &a) != 0 || ::fstat(own, &b) != 0 || a.st_rdev != b.st_rdev) {
        ::close(own);
        return -1;
    }
    return own;
}

} // namespace

bool IsSocket(int fd)
{
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The kind comes from the output descriptor alone and the termios settings from the input, so a
// pipe on one side and a terminal on the other still works.
DoorLine::DoorLine(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd), write_fd_(out_fd)
{
    if (::isatty(out_fd_)) {
        kind_ = Kind::Terminal;
    } else if (IsSocket(out_fd_)) {
        kind_ = Kind::Socket;
    }
    if (::tcgetattr(in_fd_, &saved_termios_) == 0) {
        have_termios_ = true;
        const termios raw = RawMode(saved_termios_);
        ::tcsetattr(in_fd_, TCSANOW, &raw);
    }
    if (kind_ == Kind::Terminal) {
        const int own = OpenTerminalNonBlocking(out_fd_);
        if (own >= 0) {
            write_fd_ = own;
            own_write_fd_ = true;
        }
    }
    // A socket needs no flag, as Write passes MSG_DONTWAIT with each send. A terminal that could
    // not be reopened is treated like a pipe: the shared flags change until Restore.
    if (kind_ != Kind::Socket && !own_write_fd_) {
        saved_flags_ = ::fcntl(out_fd_, F_GETFL);
        if (saved_flags_ >= 0) {
            ::fcntl(out_fd_, F_SETFL, saved_flags_ | O_NONBLOCK);
        }
    }
}

DoorLine::~DoorLine()
{
    Restore();
    if (own_write_fd_) {
        ::close(write_fd_);
    }
}

void DoorLine::Restore() noexcept
{
    // A second call does nothing, so the destructor cannot undo settings made on the line after an
    // earlier Restore.
    if (restored_) {
        return;
    }
    restored_ = true;
    if (have_termios_) {
        ::tcsetattr(in_fd_, TCSANOW, &saved_termios_);
    }
    if (saved_flags_ >= 0) {
        ::fcntl(out_fd_, F_SETFL, saved_flags_);
    }
}

Line::Io DoorLine::Read(std::string& bytes)
{
    return ReadAvailable(in_fd_, bytes);
}

// Ok with `taken` 0 means the line is full and the bytes must be offered again; a short count is
// Ok too. `bytes` must not be empty, because a count of 0 is reported as Gone.
Line::Io DoorLine::Write(std::string_view bytes, size_t& taken)
{
    taken = 0;
    for (;;) {
        const ssize_t n = kind_ == Kind::Socket ? ::send(write_fd_, bytes.data(), bytes.size(),
                                                         MSG_DONTWAIT | MSG_NOSIGNAL)
                                                : ::write(write_fd_, bytes.data(), bytes.size());
        if (n > 0) {
            taken = static_cast<size_t>(n);
            return Io::Ok;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // EPIPE, ECONNRESET, EIO: the caller is gone.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Io::Ok : Io::Gone;
    }
}

size_t DoorLine::Queued() const
{
    int queued = 0;
    int request = FIONREAD;
    if (kind_ == Kind::Socket) {
        request = SIOCOUTQ;
    } else if (kind_ == Kind::Terminal) {
        request = TIOCOUTQ;
    }
    // A line that cannot tell its queue counts as holding nothing.
    if (::ioctl(write_fd_, static_cast<unsigned long>(request), &queued) != 0 || queued < 0) {
        return 0;
    }
    return static_cast<size_t>(queued);
}

std::optional<LineSize> DoorLine::Size() const
{
    winsize ws{};
    // A terminal with 0 rows has never been told its size, so that is unknown rather than a size.
    if (kind_ != Kind::Terminal || ::ioctl(out_fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0) {
        return std::nullopt;
    }
    return LineSize{ws.ws_col, ws.ws_row};
}

std::optional<LineSize> TelnetFilter::TakeSize()
{
    const auto size = codec_.TakeSize();
    if (!size || size->rows <= 0) {
        return std::nullopt;
    }
    return LineSize{size->cols, size->rows};
}

} // namespace korveld
