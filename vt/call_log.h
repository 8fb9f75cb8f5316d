// The door's log: one line per event, appended, so a sysop can follow every node in one file.
//   2026-12-24 11:35:01 node 3 pid 4711: start: caller "Hazard" user 42, DOOR32.SYS
// Every line goes out in one write to a file opened for appending, so lines of nodes
// running at once never interleave. The log never fails the door: a log that cannot be
// opened or written is dropped without a word (stderr may be the caller's line). The log
// is opened as named, never through a symlink, and only a regular file or a character
// device (/dev/null, a console) is written: a FIFO could stop the door for good.
#pragma once

#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

namespace korveld {

// `text` with every control character a terminal may act on masked as '?': the C0 bytes
// below 0x20, DEL, and the C1 controls both as raw bytes 0x80-0x9F and as UTF-8 U+0080 to
// U+009F. Other UTF-8 characters, and bytes that are no UTF-8 (a code page 437 name), stay.
std::string MaskControls(std::string_view text);

// One log line with its line end; `event` masked, so a caller's handle can never start a
// line of its own or act on the terminal that shows the log.
std::string LogLine(const std::tm& local, int node, int pid, std::string_view event);

class CallLog {
  public:
    CallLog() = default; // logs nothing
    CallLog(const std::string& path, int node);
    ~CallLog();
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    void SetNode(int node) { node_ = node; }
    void Event(std::string_view event);
    bool is_open() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    int node_ = 0;
};

// Writes "korveld: `line`" (masked) and a line end to `fd` unless `fd` is one of
// `caller_fds` under another number (the caller's line: a pseudo-terminal or socket), or
// is not open. For the refusals of a door's start, which a sysop must see.
void ReportRefusal(int fd, std::string_view line, std::initializer_list<int> caller_fds);

} // namespace korveld
