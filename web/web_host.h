// The browser front end of a `vga` call: a line host over the WebSocket, speaking the `vga`
// subprotocol. What it adds to the line host: the door's limits of a call with their warning
// on the bottom row, the page's Motion setting, the end of the call with its close code, and
// side records (the music's stream) that go out with the frames but are never skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "vt/call_limits.h"
#include "vt/line_host.h"
#include "web/message_line.h"
#include "web/opus_stream.h"
#include "web/vga_codec.h"

namespace korveld {

struct WebHostOptions {
    size_t queue_limit = 1024;          // unsent bytes on the socket before frames wait
    size_t sound_limit = 4096;          // the backlog past which sound is refused
    int64_t idle_limit_ms = 5 * 60'000; // no key for this long ends the call; <= 0: none
    int64_t call_limit_ms = -1;         // the longest call; < 0: none
    LineClock* clock = nullptr;         // nullptr: SystemLineClock()
};

namespace detail {
// What speaks the `vga` subprotocol, made before the line host that uses it.
struct WebParts {
    VgaScreenEncoder encoder;
    VgaInputReader reader;
};
} // namespace detail

// Poll and Wait end the run with RunEnded: LineGone when the page was closed or the
// connection broke, Idle after the idle limit without a key, CallTooLong at the longest call.
// A minute before either limit the bottom row warns the caller, as a door's does.
class WebHost final : private detail::WebParts, public LineHost, public SoundSink {
  public:
    WebHost(MessageLine& line, const WebHostOptions& options);
    ~WebHost() override;

    // Shows `screen` once more, waits up to a few seconds for the socket to send it, then
    // closes the WebSocket in order (1000).
    void Finish(const TextScreen& screen) override;
    // Closes the WebSocket (1000) without showing more.
    void Abandon(EndReason why) override;
    // The screen with `line` on its last row, then as Finish.
    void ShowError(std::string_view line) override;
    // The bell goes out at once, with the screen as it is.
    void Bell() override;
    // What the page's Motion message last asked for; false until it says.
    bool ReducedMotion() const override { return reader.reduced_motion(); }
    // What the page's Listen message last said: it plays sound. False until it says.
    bool Listening() const { return reader.listening(); }

    // Sends one whole message of records besides the frames, after what is queued already.
    // Frames that wait for the socket are skipped; a side record never is, so its sender
    // drops its own when Backlog() is too high.
    void SendRecord(std::string_view message);
    // Bytes given to the line that the page has not received yet.
    size_t Backlog() const;
    // The music's messages, as side records: refused while a frame waits for room (the
    // screen has the line first) and while the backlog would pass sound_limit.
    bool SendSound(std::string_view message) override;
    // Runs `pump` at the moment it last returned, within the waits of the call (-1: not until
    // the page's Listen setting changes, which runs it at once); it sends with SendRecord.
    // First run at the next wait.
    void SetPump(std::function<int64_t(int64_t now_ms)> pump);
    // Runs the pump at the next chance (what it pumps has changed).
    void WakePump() { pump_at_ms_ = pump_ ? 0 : -1; }

  private:
    void OnInput(int64_t now_ms) override { limits_.Key(now_ms); }
    void CheckEnd(int64_t now_ms) override;
    int64_t NextChangeMs(int64_t now_ms) override;
    void Overlay(TextScreen& shown) override;

    MessageLine& line_;
    size_t sound_limit_;
    CallLimits limits_;
    std::string_view warning_; // the warning currently shown
    std::function<int64_t(int64_t)> pump_;
    int64_t pump_at_ms_ = -1;
    bool pump_heard_listening_ = false; // the Listen setting when the pump last ran
};

} // namespace korveld
