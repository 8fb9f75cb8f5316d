// The interface between the emulated console and whatever really shows it and delivers
// keys: a terminal, the headless host of the tests, later a window or a BBS door.
// A host only moves bytes and events; every decision about the screen is the console's.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "console/text_screen.h"

namespace korveld {

// Where a host delivers input.
class KeySink {
  public:
    virtual void Key(KeyEvent key) = 0; // one keystroke for the key queue
    // One keystroke of pasted text. `paste` numbers the pastes of the run from 1 up; the
    // keys of one paste share its number, also when it arrives in pieces.
    virtual void PastedKey(KeyEvent key, uint32_t paste) = 0;
    virtual void Break() = 0; // the break key (Ctrl-C, Ctrl-Break)

  protected:
    ~KeySink() = default;
};

class Host {
  public:
    virtual ~Host() = default;

    // Milliseconds on a monotonic clock.
    virtual int64_t NowMs() = 0;

    // Shows the screen as it stands. Called whenever the program is about to wait. A host
    // may skip a frame when its output is busy, but the last frame presented before a wait
    // that lasts is eventually shown in full.
    virtual void Present(const TextScreen& screen) = 0;

    // Delivers whatever input has arrived by now, without blocking. Throws RunEnded when
    // the run must end (the line went away, a hang-up, a limit of a door caller, the window
    // closed); nothing else ends a run.
    virtual void Poll(KeySink& sink) = 0;

    // Blocks until NowMs() reaches deadline_ms (deadline_ms < 0: no deadline) or, when
    // wake_on_input, until at least one event has been delivered to `sink`. Never spins.
    // Throws RunEnded as Poll does.
    virtual void Wait(KeySink& sink, int64_t deadline_ms, bool wake_on_input) = 0;

    // Sounds the bell (PutChar of 7).
    virtual void Bell() = 0;

    // A block of 256 palette entries was loaded (the DAC in `screen` already holds it).
    virtual void DacLoaded(const Dac& dac) { (void)dac; }

    // Whoever watches has asked the host for reduced motion (a browser page's setting): the
    // console then shows fades as their end states, as with its own setting. Read at the
    // start of every fade, so a change takes effect with the next one.
    virtual bool ReducedMotion() const { return false; }
};

// Why a run ended other than through the program's own end.
enum class EndReason {
    UserQuit,     // Esc on the notice of a terminal too small to show the screen
    LineGone,     // the terminal or the caller's line went away (end of input, I/O error)
    WindowClosed, // the window was closed
    HangUp,       // SIGHUP, SIGTERM or SIGINT from outside
    Signal,       // another signal whose default action ends the process
    TimeUp,       // a door caller's time ran out
    Idle,         // a door caller pressed no key for the idle limit
    CallTooLong,  // a door call reached its maximum length
    Break,        // the break key before the program took it over, or after it gave it back
};

// Thrown by Host::Poll and Host::Wait when the run must end; `signal` is the signal that
// asked for it (HangUp, Signal, WindowClosed by a signal), else 0. The front end has kept
// the screen and the line as they were; FrontEnd::Abandon then hands them back.
struct RunEnded : std::runtime_error {
    explicit RunEnded(EndReason why, int sig = 0)
        : std::runtime_error("the run ended"), reason(why), signal(sig)
    {
    }
    EndReason reason;
    int signal;
};

// A Host that the program runs on to its end: besides the console's needs, the three ways a
// run ends. Each hands the terminal, line or window back as it was and is idempotent; after
// one of them the host is done (no further frames).
class FrontEnd : public Host {
  public:
    // The orderly end: `screen` shown once more as it stands (the exit screen), the cursor
    // left where the screen has it.
    virtual void Finish(const TextScreen& screen) = 0;
    // After RunEnded with `why`: handed back without waiting for a line that is gone.
    virtual void Abandon(EndReason why) = 0;
    // The end after a file error: the screen as it stands, then `line` (the DOS error line,
    // CR LF at its end) below it, where the user sees it.
    virtual void ShowError(std::string_view line) = 0;
};

// Milliseconds on the steady clock: the NowMs of every host that runs in real time.
inline int64_t MonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Whether a host's Wait has done what it was asked, as Host::Wait says: events were
// delivered (`delivered` of them) and the caller wakes on input, or the clock has reached
// the deadline (deadline_ms < 0: none).
constexpr bool WaitDone(int delivered, bool wake_on_input, int64_t now_ms, int64_t deadline_ms)
{
    return (wake_on_input && delivered > 0) || (deadline_ms >= 0 && now_ms >= deadline_ms);
}

} // namespace korveld
