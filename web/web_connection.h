// One browser connection in its own process: libwebsockets serves the page and the WebSocket
// on the socket the listener accepted and handed over. Once a page opens its WebSocket the
// connection is the caller's line: the `vga` call runs on a line host over it, the `telnet`
// call is relayed to the door. This process owns the socket, so the line tells the bytes the
// socket has not sent yet, and the host paces its frames by them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/text_screen.h"
#include "web/message_line.h"
#include "web/web_policy.h"

struct lws;
struct lws_context;

namespace korveld {

struct WebConnectionOptions {
    int fd = -1;                          // the accepted connection; the connection owns it
    std::string page;                     // the page's bytes
    std::string glyphs;                   // the Glyphs message, a `vga` page's first
    std::vector<std::string> origins;     // origins allowed; empty: the page's own host
    bool busy = false;                    // no room: show the busy screen and close
    std::function<bool()> take_place;     // when the WebSocket opens; false: the busy screen
    std::function<HealthAnswer()> health; // the answer to /healthz; none: "ok"
    size_t queue_limit = 1024;            // the relay reads the door while less is unsent
    int ping_s = 20;                      // a ping after this long without traffic
    int dead_s = 60;                      // hang up after this long without an answer
};

// The subprotocol a page opened its WebSocket with.
enum class WebCaller {
    None,   // no WebSocket: the connection ended (a fetch of the page), or a busy screen
    Vga,    // the project's own page
    Telnet, // a web terminal: the door's telnet stream in binary messages
};

// As a line (for the `vga` call): the page's messages in, the program's out, framed as
// message_line.h says; messages beyond vga::MaxPageMessageBytes close the WebSocket (1009).
// Gone once the WebSocket has closed or the connection broke.
class WebConnection final : public MessageLine {
  public:
    // Takes the connection into a context of its own. Throws std::runtime_error when
    // libwebsockets cannot start.
    explicit WebConnection(WebConnectionOptions options);
    ~WebConnection() override;
    WebConnection(const WebConnection&) = delete;
    WebConnection& operator=(const WebConnection&) = delete;

    // Serves HTTP on the connection until a page opens a WebSocket on it, or the connection
    // ends without one (None). A `vga` page is sent the Glyphs message first. A busy
    // connection shows the busy screen to a `vga` caller, closes a `telnet` caller with "try
    // again later" (1013), and returns None.
    WebCaller AwaitCaller();

    // Carries the `telnet` caller's bytes both ways between the WebSocket and `line` (a
    // socket of the door that serves the caller), reading from `line` only while the
    // caller's socket has sent what it was given, until either side closes. Takes `line`.
    void RelayTelnet(int line);

    int read_fd() const override { return options_.fd; }
    int write_fd() const override { return options_.fd; }
    Io Read(std::string& bytes) override;
    // Takes whole messages while the library holds none of ours unsent.
    Io Write(std::string_view bytes, size_t& taken) override;
    // The socket's unsent bytes, the message waiting for the socket, and the rest of the last
    // one where the library holds it.
    size_t Queued() const override;
    bool HoldsOutput() const override;
    // Now while input waits that the socket no longer shows (taken off it by the library in
    // a write, or read but not handed on); else once a second, for its pings and timeouts.
    int64_t ServiceAtMs() const override;
    Io Service() override;
    void Close(uint16_t code, int64_t limit_ms) override;

    const std::string& peer() const { return peer_; }
    bool busy() const { return options_.busy; }
    // The X-Forwarded-For header of the WebSocket's upgrade; empty when none came.
    const std::string& forwarded_for() const { return forwarded_for_; }
    const std::string& user_agent() const { return user_agent_; }
    // The Origin of a WebSocket refused for it (a page of another site), with the Host it
    // asked; both empty when none was.
    const std::string& refused_origin() const { return refused_origin_; }
    const std::string& refused_host() const { return refused_host_; }
    // Bytes of the messages sent to the page (or the web terminal).
    int64_t bytes_sent() const { return bytes_sent_; }

    // The libwebsockets callback's work, by the connection's protocol.
    int OnHttp(lws* wsi, int reason, void* in, size_t len);
    int OnWebSocket(lws* wsi, int reason, void* in, size_t len);
    int OnLine(lws* wsi, int reason);

  private:
    int AnswerHttp(lws* wsi, const std::string& path);
    int WriteHttpBody(lws* wsi);
    int Established(lws* wsi);
    int Received(lws* wsi, void* in, size_t len);
    int Writable(lws* wsi);
    int ReadFromLine(lws* wsi);
    int WriteToLine(lws* wsi);
    enum class State { Http, Open, Gone };
    // One pass of the library's loop that waits until `wake_at_ms` at most (-1: no limit).
    void ServiceOnce(int64_t wake_at_ms);
    size_t Unsent() const;

    WebConnectionOptions options_;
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
    std::string refused_origin_, refused_host_;

    std::deque<std::string> outbox_; // messages for the page, each sent when writable
    size_t last_sent_bytes_ = 0;     // of the last message the library took
    bool closing_ = false;           // close once the outbox is empty
    uint16_t close_code_ = 1000;
    std::string rx_;       // a message arriving in fragments
    std::string received_; // whole messages of the page, framed, not yet read
    int64_t last_service_ms_ = 0;
    int64_t bytes_sent_ = 0;
};

// The screen shown to a caller past the limit of callers.
TextScreen BusyScreen();

} // namespace korveld
