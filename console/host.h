// The interface between the emulated console and whatever really shows it and delivers
// keys: a terminal, the headless host of the tests, later a window or a BBS door.
// A host only moves bytes and events; every decision about the screen is the console's.
#pragma once

#include <chrono>
#include <cstdint>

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

    // Delivers whatever input has arrived by now, without blocking.
    virtual void Poll(KeySink& sink) = 0;

    // Blocks until NowMs() reaches deadline_ms (deadline_ms < 0: no deadline) or, when
    // wake_on_input, until at least one event has been delivered to `sink`. Never spins.
    virtual void Wait(KeySink& sink, int64_t deadline_ms, bool wake_on_input) = 0;

    // Sounds the bell (PutChar of 7).
    virtual void Bell() = 0;

    // A block of 256 palette entries was loaded (the DAC in `screen` already holds it).
    virtual void DacLoaded(const Dac& dac) { (void)dac; }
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
