// Ownership of the terminal for as long as the program runs: raw mode, the stack of modes
// switched on and how to undo them, and the signal handling that hands the terminal back
// in its original state on every way out (normal end, any signal that would end the
// program, crashes on any thread, std::terminate, exit) and across a suspend.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>
#include <termios.h>

#include "console/signal_wake.h"

namespace korveld {

// Thrown when the input or output is not a usable terminal; what() is one line.
struct TerminalUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One session at a time, created and used on the program's main thread only: every write
// to the terminal and every change of its settings happens there, also when a fatal signal
// hits another thread (it is passed on to the main thread). The constructor saves the
// terminal's settings and enters raw mode (no echo, no line editing, no signals from keys,
// no output processing, VMIN 1 VTIME 0); every undo string pushed becomes part of the
// restore, which sends them in reverse order and then puts the saved settings back. A
// signal handler restores with bytes prepared beforehand and tcsetattr only, and never
// twice.
class TerminalSession {
  public:
    // Throws TerminalUnavailable when `in_fd` or `out_fd` is not a terminal, or when the
    // process is in the background and cannot wait for the foreground.
    TerminalSession(int in_fd, int out_fd);
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Records how to undo a mode the caller switches on (the caller sends the switch).
    void PushUndo(std::string_view undo);
    // Replaces the undo pushed `index`-th (from 0), e.g. once the terminal said what it
    // was before.
    void SetUndo(size_t index, std::string_view undo);

    // Sends every undo in reverse order and then `extra`, and puts the saved settings back.
    // Does nothing when already restored. Write errors are ignored: the terminal may be gone.
    void Restore(std::string_view extra = {});
    bool restored() const;

    // Stops the process as the suspend key would: restores, stops until continued in the
    // foreground, and takes the terminal again (raw mode, emergency restore armed); the
    // caller then sends its modes again and repaints. The break keys typed meanwhile are
    // swallowed. False when the terminal cannot be taken again (it went away, or the
    // process is left in the background and cannot stop); it stays restored then.
    bool Suspend();

    // True once after a suspend was asked for from outside (SIGTSTP, SIGTTIN): the caller
    // finishes its frame and calls Suspend().
    bool TakeSuspendRequest();
    // True once after the terminal's size changed.
    bool TakeResized();

    enum class Retake { Unchanged, Retaken, Failed };
    // After a continue without a suspend of ours (a stop by SIGSTOP, or a stray SIGCONT),
    // or a break key that arrived as a signal: puts raw mode back if someone changed the
    // settings meanwhile. Retaken: the caller sends its modes again (without pushing
    // anything a second time) and repaints. Unchanged whenever nothing was asked for.
    Retake RetakeIfChanged();

    // Readable whenever a signal left something for the program's loop; Drain() empties it.
    int wake_fd() const { return wake_->fd(); }
    void DrainWake();

    const termios& saved() const { return saved_; }
    int in_fd() const { return in_fd_; }
    int out_fd() const { return out_fd_; }

  private:
    void PrepareEmergency();
    bool EnterRaw(); // raw mode, checked and retried; false when the terminal refuses
    void TearDown(); // handlers and pipe back as they were

    int in_fd_;
    int out_fd_;
    termios saved_{};
    termios raw_{};
    std::vector<std::string> undo_;
    std::optional<SignalWake> wake_;
};

// The bytes that undo every mode of `undo` (pushed in order), last pushed first.
std::string RestoreBytes(const std::vector<std::string>& undo);

// While one lives, the signals the session handles that come from outside are blocked in
// the calling thread, so threads started meanwhile (audio) inherit the block and such
// signals reach the main thread only. (A fault on such a thread still runs the handler,
// which passes it on to the main thread.)
class SignalsKeptFromNewThreads {
  public:
    SignalsKeptFromNewThreads();
    ~SignalsKeptFromNewThreads();
    SignalsKeptFromNewThreads(const SignalsKeptFromNewThreads&) = delete;
    SignalsKeptFromNewThreads& operator=(const SignalsKeptFromNewThreads&) = delete;

  private:
    sigset_t old_;
};

} // namespace korveld
