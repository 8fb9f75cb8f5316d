/*
 * Writes call events to a log file and refusals to a separate descriptor, one line per write. Text
 * of either kind passes through MaskControls() first, so an event can't break its line or send
 * control codes to a terminal showing it. A log that can't be opened leaves Event() doing nothing,
 * and the call goes on.
 */
#include "vt/call_log.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/utf8.h"

namespace korveld {

namespace {

// Whether `a` and `b` are descriptors of the same open file, pipe, socket or terminal.
bool SameFile(int a, int b)
{
    struct stat sa {
    }, sb{};
    // Device and inode together identify the file, so duplicated descriptors match too. One that
    // can't be examined counts as different.
    return a >= 0 && b >= 0 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

// Replaces control characters with '?' and keeps other bytes: ESC followed by "[2J" becomes
// "?[2J". A newline is masked as well.
std::string MaskControls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto b = static_cast<unsigned char>(text.front());
        if (b < 0x80) {
            out.push_back(b < 0x20 || b == 0x7F ? '?' : text.front());
            text.remove_prefix(1);
            continue;
        }
        const Utf8Char u = DecodeUtf8(text);
        if (u.status == Utf8Char::Status::Ok) {
            // C1 controls can also arrive as valid two-byte UTF-8: C2 9B is U+009B and becomes a
            // single '?'.
            if (u.cp <= 0x9F) {
                out.push_back('?');
            } else {
                out.append(text.substr(0, u.length));
            }
            text.remove_prefix(u.length);
            continue;
        }
        // No UTF-8 here: one byte, masked if an 8-bit terminal would take it as C1.
        out.push_back(b <= 0x9F ? '?' : text.front());
        text.remove_prefix(1);
    }
    return out;
}

std::string LogLine(const std::tm& t, int node, int pid, std::string_view event)
{
    char head[96];
    std::snprintf(head, sizeof head,
                  "%04d-%02d-%02d %02d:%02d:%02d node %d pid %d: ", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, node, pid);
    return head + MaskControls(event) + "\n";
}

CallLog::CallLog(const std::string& path, int node) : node_(node)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a reader, and O_NOFOLLOW refuses a
    // symbolic link as the last path component.
    const int fd = ::open(
        path.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0644);
    struct stat st {};
    if (fd < 0) {
        return;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // The type is checked on the open descriptor, so the path can't change in between. Only
    // regular files and character devices pass; blocking mode is then restored for the writes.
    // `fd_` is set only once all of this succeeds.
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

CallLog::~CallLog()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void CallLog::Event(std::string_view event)
{
    if (fd_ < 0) {
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const std::string line = LogLine(local, node_, static_cast<int>(::getpid()), event);
    // One write: O_APPEND places it whole at the end, whatever other nodes write.
    [[maybe_unused]] const ssize_t n = ::write(fd_, line.data(), line.size());
}

void ReportRefusal(int fd, std::string_view line, std::initializer_list<int> caller_fds)
{
    // F_GETFD fails on a descriptor that isn't open, so nothing is written then.
    if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) {
        return;
    }
    // The line is dropped if `fd` leads to the same place as one of the caller's descriptors,
    // which would put it on their screen.
    for (const int caller : caller_fds) {
        if (SameFile(fd, caller)) {
            return;
        }
    }
    const std::string text = "korveld: " + MaskControls(line) + "\n";
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
}

} // namespace korveld
