/*
 * Turns each event into one text line and appends it to a descriptor that the constructor opens
 * once and the destructor closes; while that descriptor is negative, after a failed open or
 * default construction, events are dropped before any line is built.
 */
#include "door/door_log.h"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace korveld {

std::string LogLine(const std::tm& t, int node, int pid, std::string_view event)
{
    char head[96];
    std::snprintf(head, sizeof head,
                  "%04d-%02d-%02d %02d:%02d:%02d node %d pid %d: ", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, node, pid);
    std::string line = head;
    for (const char c : event) {
        // A plain char may be signed, and then a byte such as 0x84 would compare below 0x20 and be
        // lost as '?'.
        const auto b = static_cast<unsigned char>(c);
        line.push_back(b < 0x20 || b == 0x7F ? '?' : c);
    }
    line.push_back('\n');
    return line;
}

DoorLog::DoorLog(const std::string& path, int node) : node_(node)
{
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
}

DoorLog::~DoorLog()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void DoorLog::Event(std::string_view event)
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

} // namespace korveld
