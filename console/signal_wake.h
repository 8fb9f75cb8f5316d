// The one way a front end catches signals: a self-pipe that wakes its wait, a record of the
// signals caught, and the actions that were installed before, put back at the end.
#pragma once

#include <csignal>
#include <cstdint>
#include <vector>

#include "console/unique_fd.h"

namespace korveld {

// One at a time in a process, made and ended on the main thread. Every signal it catches
// runs a handler that records the signal and writes one byte to the pipe (the fd() a host
// polls), or a handler of the owner's that calls Notify() itself. At the end each saved
// action is put back only while the handler installed here is still the signal's action:
// one that someone installed meanwhile stays.
class SignalWake {
  public:
    using Handler = void (*)(int, siginfo_t*, void*);

    // Throws std::system_error when no pipe can be made.
    SignalWake();
    ~SignalWake();
    SignalWake(const SignalWake&) = delete;
    SignalWake& operator=(const SignalWake&) = delete;

    // Catches `sig` with the recording handler, or with `handler` (SA_SIGINFO). A signal
    // that was ignored when asked stays ignored when `keep_ignored` (what a parent chose, as
    // SIGHUP under nohup). Returns whether the handler is in place.
    bool Catch(int sig, Handler handler = nullptr, bool keep_ignored = false);
    // Ignores `sig` until the end.
    bool Ignore(int sig);

    // Readable after a signal was caught; Take() or Drain() empties it.
    int fd() const { return read_.get(); }
    // The signals caught since the last call, lowest first; empties the pipe.
    std::vector<int> Take();
    void Drain();

    // Records `sig` as caught and wakes the wait. Async-signal-safe.
    static void Notify(int sig) noexcept;
    // Wakes the wait without recording a signal. Async-signal-safe.
    static void Wake() noexcept;

  private:
    struct Saved {
        int sig;
        struct sigaction before;
        struct sigaction installed;
    };
    UniqueFd read_;
    UniqueFd write_;
    std::vector<Saved> saved_;
};

// The signals whose default action ends the process and that come from outside it (not the
// faults of the program itself): hang-ups, terminations, user and timer signals, the
// real-time signals.
std::vector<int> EndingSignalsFromOutside();

} // namespace korveld
