// One browser caller in its own process: libwebsockets serves the page and the WebSocket on
// the socket the listener accepted and handed over, and the program is shown on it through
// the `vga` subprotocol. This process owns the socket, so it paces by the bytes the socket
// has not sent yet: while they are more than the limit, no new frame is encoded, and when
// the socket drains the latest screen goes out whole (the frames between are skipped).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/host.h"
#include "vt/call_limits.h"
#include "vt/input_decoder.h"
#include "web/vga_encoder.h"
#include "web/web_policy.h"

struct lws;
struct lws_context;

namespace korveld {

struct WebHostOptions {
    int fd = -1;                          // the accepted connection; the host owns it
    std::string page;                     // the page's bytes
    std::string glyphs;                   // the Glyphs message
    std::vector<std::string> origins;     // origins allowed; empty: the page's own host
    bool busy = false;                    // no room: show the busy screen and close
    std::function<bool()> take_place;     // when the WebSocket opens; false: the busy screen
    std::function<HealthAnswer()> health; // the answer to /healthz; none: "ok"
    size_t queue_limit = 1024;            // unsent bytes on the socket before frames wait
    int ping_s = 20;                      // a ping after this long without traffic
    int dead_s = 60;                      // hang up after this long without an answer
    int64_t idle_limit_ms = 5 * 60'000;   // no key for this long ends the call; <= 0: none
    int64_t call_limit_ms = -1;           // the longest call; < 0: none
};

// The subprotocol a page opened its WebSocket with.
enum class WebCaller {
    None,   // no WebSocket: the connection ended (a fetch of the page), or a busy screen
    Vga,    // the project's own page
    Telnet, // a web terminal: the door's telnet stream in binary messages
};

// Poll and Wait end the run with RunEnded: LineGone when the page was closed or the
// connection broke, Idle after the idle limit without a key, CallTooLong at the longest call.
// A minute before either limit the bottom row warns the caller, as a door's does.
class WebHost final : public FrontEnd {
  public:
    // Takes the connection into a context of its own. Throws std::runtime_error when
    // libwebsockets cannot start.
    explicit WebHost(WebHostOptions options);
    ~WebHost() override;
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    // Serves HTTP on the connection until a page opens a WebSocket on it, or the connection
    // ends without one (None). A busy host shows the busy screen to a `vga` caller, closes a
    // `telnet` caller with "try again later", and returns None.
    WebCaller AwaitCaller();

    // Carries the `telnet` caller's bytes both ways between the WebSocket and `line` (a
    // socket of the door that serves the caller), reading from `line` only while the
    // caller's socket has sent what it was given, until either side closes. Takes `line`.
    void RelayTelnet(int line);

    // Shows `screen` once more, waits up to a few seconds for the socket to send it, then
    // closes the WebSocket in order.
    void Finish(const TextScreen& screen) override;
    // Closes the WebSocket without waiting for what the page may not take any more.
    void Abandon(EndReason why) override;
    // The screen with `line` on its last row, then as Finish.
    void ShowError(std::string_view line) override;

    int64_t NowMs() override;
    void Present(const TextScreen& screen) override;
    void Poll(KeySink& sink) override;
    void Wait(KeySink& sink, int64_t deadline_ms, bool wake_on_input) override;
    void Bell() override;
    // What the page's Motion message last asked for; false until it says.
    bool ReducedMotion() const override { return reduced_motion_; }

    const std::string& peer() const { return peer_; }
    bool busy() const { return options_.busy; }
    // The X-Forwarded-For header of the WebSocket's upgrade; empty when none came.
    const std::string& forwarded_for() const { return forwarded_for_; }
    const std::string& user_agent() const { return user_agent_; }
    int64_t bytes_sent() const { return bytes_sent_; }
    int64_t frames_skipped() const { return frames_skipped_; }

    // The libwebsockets callback's work, by the connection's protocol.
    int OnHttp(lws* wsi, int reason, void* in, size_t len);
    int OnVga(lws* wsi, int reason, void* in, size_t len);
    int OnLine(lws* wsi, int reason);

  private:
    int AnswerHttp(lws* wsi, const std::string& path);
    int WriteHttpBody(lws* wsi);
    int Established(lws* wsi);
    int Received(lws* wsi, void* in, size_t len);
    int ReadFromLine(lws* wsi);
    int WriteToLine(lws* wsi);
    enum class State { Http, Open, Gone };
    void ServiceOnce(int64_t wake_at_ms);
    int Deliver(KeySink& sink);
    int WriteFrame(lws* wsi);
    size_t Unsent() const;
    void CheckLimits();
    // The screen as the page is to show it: `latest_` with the warning, if one is due.
    const TextScreen& Shown();

    WebHostOptions options_;
    lws_context* context_ = nullptr;
    lws* ws_ = nullptr;
    State state_ = State::Http;
    WebCaller caller_ = WebCaller::None;
    lws* line_ = nullptr; // the door's socket, while the relay runs
    int line_fd_ = -1;
    bool line_gone_ = false;
    bool line_paused_ = false;  // not read until the caller's socket drains
    std::string to_caller_;     // bytes of the door for the WebSocket
    std::string to_line_;       // bytes of the caller the door has not taken yet
    bool page_pending_ = false; // the answer's body waits for its write
    std::string http_body_;
    bool connection_gone_ = false;
    std::string peer_, user_agent_, forwarded_for_;

    VgaEncoder encoder_;
    TextScreen latest_{};
    bool have_latest_ = false;
    bool dirty_ = false;
    bool glyphs_sent_ = false;
    bool closing_ = false; // the last frame is out: close the WebSocket next
    std::string rx_;       // a message arriving in fragments
    bool rx_too_big_ = false;
    bool reduced_motion_ = false; // the page asked for no fades, blinking or flashes
    std::deque<TermEvent> input_;
    std::deque<bool> input_new_paste_; // per Paste event: it begins a paste
    uint32_t paste_number_ = 0;
    CallLimits limits_;
    std::string_view warning_; // on the bottom row while not empty
    TextScreen shown_{};
    int64_t bytes_sent_ = 0;
    int64_t frames_skipped_ = 0;
    bool waiting_to_drain_ = false;
};

// The screen shown to a caller past the limit of callers.
TextScreen BusyScreen();

} // namespace korveld
