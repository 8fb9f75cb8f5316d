// The door's log: one line per event, appended, so a sysop can follow every node in one file.
//   2026-12-24 11:35:01 node 3 pid 4711: start: caller "Hazard" user 42, DOOR32.SYS
// Every line goes out in one write to a file opened for appending, so lines of nodes
// running at once never interleave. The log never fails the door: a log that cannot be
// opened or written is dropped without a word (stderr may be the caller's line).
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace korveld {

// One log line with its line end. Bytes of `event` below 0x20 and 0x7F become '?', so a
// caller's handle can never start a line of its own.
std::string LogLine(const std::tm& local, int node, int pid, std::string_view event);

class DoorLog {
  public:
    DoorLog() = default; // logs nothing
    DoorLog(const std::string& path, int node);
    ~DoorLog();
    DoorLog(const DoorLog&) = delete;
    DoorLog& operator=(const DoorLog&) = delete;

    void SetNode(int node) { node_ = node; }
    void Event(std::string_view event);
    bool is_open() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    int node_ = 0;
};

} // namespace korveld
