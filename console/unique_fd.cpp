// Owned descriptors and the signal-safe write of a whole byte run.
#include "console/unique_fd.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace korveld {

void UniqueFd::Reset(int fd) noexcept
{
    if (fd_ >= 0 && fd_ != fd) {
        ::close(fd_);
    }
    fd_ = fd;
}

bool WriteAll(int fd, std::string_view bytes) noexcept
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
                return false;
            }
            continue;
        }
        return false; // the descriptor is gone or refuses the bytes
    }
    return true;
}

} // namespace korveld
