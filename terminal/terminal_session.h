// Ownership of the terminal for as long as the program runs: raw mode, the stack of modes
// switched on and how to undo them, and the signal handling that hands the terminal back
// in its original state on every way out (normal end, termination signals, crashes,
// std::terminate, exit) and across a suspend.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <termios.h>

#include "console/unique_fd.h"

namespace korveld {

// Thrown when the input or output is not a usable terminal; what() is one line.
struct TerminalUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Thrown when the terminal went away (end of input or an I/O error on it); the terminal
// has been restored as far as it still can be.
struct TerminalGone : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One session at a time. The constructor saves the terminal's settings and enters raw mode
// (no echo, no line editing, no signals from keys, no output processing, VMIN 1 VTIME 0);
// every undo string pushed becomes part of the restore, which sends them in reverse order
// and then puts the saved settings back. A signal handler restores with bytes prepared
// beforehand and tcsetattr only, and never twice.
class TerminalSession {
  public:
    // Throws TerminalUnavailable when `in_fd` or `out_fd` is not a terminal.
    TerminalSession(int in_fd, int out_fd);
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Records how to undo a mode the caller switches on (the caller sends the switch).
    void PushUndo(std::string_view undo);

    // Sends every undo in reverse order and then `extra`, and puts the saved settings back.
    // Does nothing when already restored. Write errors are ignored: the terminal may be gone.
    void Restore(std::string_view extra = {});
    bool restored() const;

    // Stops the process as the suspend key would: restores, stops, and on continuing
    // leaves resumed() to report it.
    void Suspend();

    // True once after the process was continued from a stop: the terminal is no longer in
    // raw mode and must be re-entered (Reenter) and repainted.
    bool TakeResumed();
    // True once after the terminal's size changed.
    bool TakeResized();
    // Readable whenever a signal left something for the program's loop; Drain() empties it.
    int wake_fd() const { return wake_read_.get(); }
    void DrainWake();

    // Raw mode again, the emergency restore armed again (after a resume).
    void Reenter();

    const termios& saved() const { return saved_; }
    int in_fd() const { return in_fd_; }
    int out_fd() const { return out_fd_; }

  private:
    void PrepareEmergency();
    void TearDown(); // handlers and pipe back as they were

    int in_fd_;
    int out_fd_;
    termios saved_{};
    termios raw_{};
    std::vector<std::string> undo_;
    UniqueFd wake_read_;
    UniqueFd wake_write_;
};

// The bytes that undo every mode of `undo` (pushed in order), last pushed first.
std::string RestoreBytes(const std::vector<std::string>& undo);

} // namespace korveld
