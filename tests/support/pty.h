// Running a piece of the program on a pseudo-terminal for the tests: the test plays the
// terminal on the master side (reads what is drawn, types keys, answers the start-up
// probes like a real terminal would) and keeps a descriptor of the slave side to look at
// its settings after the program has gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

namespace korveld::test {

struct PtyOptions {
    int cols = 80;
    int rows = 25;
    bool answer_probes = true;      // reply to device attributes, cursor report, palette query
    int cursor_report_col = 2;      // column the cursor report gives (3: a wide terminal)
    bool controlling = false;       // make the pty the child's controlling terminal
    size_t read_bytes_per_10ms = 0; // a slow terminal: read at most this much per 10 ms
    // The terminal as the environment names it; COLORTERM, TMUX, STY and SSH_CONNECTION are
    // cleared, so every child sees the same local terminal.
    const char* term = "xterm-256color";
    const char* version = "XTerm(379)";  // the XTVERSION answer; nullptr: none
    bool palette_applies = true;         // palette queries answer what was set (else a theme)
    std::string cursor_style_reply = {}; // answer to the cursor style query (none if empty)
    // States of private modes the terminal reports when asked (DECRQM); others unanswered.
    std::vector<std::pair<int, int>> mode_states = {};
};

class PtyChild {
  public:
    // Forks; the child gets the slave as stdin, stdout and stderr and runs `body`, whose
    // result is its exit status. `body` gets a descriptor to report to the test on.
    PtyChild(const std::function<int(int report_fd)>& body, PtyOptions options = {});
    ~PtyChild();

    // Reads the terminal's output until `needle` appears after position `from` or
    // `timeout_ms` pass; answers probes on the way. True if found.
    bool ReadUntil(std::string_view needle, int timeout_ms = 3000, size_t from = 0);
    // Reads the terminal's output until it has been quiet for `quiet_ms`, or `max_ms` have
    // passed; answers probes on the way. Returns what arrived in this call.
    std::string Settle(int quiet_ms = 150, int max_ms = 5000);
    // Reads the child's report pipe until `needle` appears; true if found.
    bool ReportUntil(std::string_view needle, int timeout_ms = 3000);
    // Writes `bytes` to the terminal as typed; waits while the terminal's input queue is
    // full, for at most `timeout_ms` if given (the rest is then dropped). The bytes written.
    size_t Type(std::string_view bytes, int timeout_ms = -1);
    void Resize(int cols, int rows);
    void CloseMaster();
    // Waits for the child to end (reading its output meanwhile); the raw wait status, or
    // -1 after `timeout_ms` (the child is then killed).
    int Wait(int timeout_ms = 5000);

    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }
    const std::string& report() const { return report_; }
    const termios& original() const { return original_; }
    // The slave's settings now.
    termios Current() const;

  private:
    void Pump(int timeout_ms);
    void Answer();
    void PaletteSequence(std::string_view pairs);

    PtyOptions options_;
    int master_ = -1;
    int slave_ = -1;
    int report_fd_ = -1;
    pid_t pid_ = -1;
    termios original_{};
    std::string output_;
    std::string report_;
    size_t answered_to_ = 0;
    uint32_t slots_[16] = {};
};

// True if two terminal settings agree in every flag and control character.
bool SameSettings(const termios& a, const termios& b);

} // namespace korveld::test
