// The caller's process runs one libwebsockets context with no listening socket of its own;
// the accepted connection is adopted into it. Until the WebSocket opens, and for the relay,
// the waits are the context's service loop (a timer at the wait's deadline wakes it). During
// a `vga` call the line host polls the socket itself and lets the context work, without
// waiting, whenever the socket is ready, the context holds output, or a second has passed.
//
// Messages for the page leave from the writable callback only, one a callback: the line takes
// a message when the outbox is empty, asks for the callback and services the context at once,
// so on a socket with room the message is written before Write returns.
#include "web/web_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <libwebsockets.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "console/host.h"
#include "web/vga_encoder.h"
#include "web/vga_protocol.h"
#include "web/web_policy.h"

namespace korveld {

namespace {

// WebSocket close code 1013: try again later.
constexpr uint16_t CloseTryAgainLater = 1013;
// How long the relay waits for the socket to drain before it reads the door again.
constexpr int64_t PaceRetryMs = 10;
// The context's timers (pings, the dead peer, the HTTP timeouts) count in seconds.
constexpr int64_t ServiceEveryMs = 1000;

WebConnection& HostOf(lws* wsi)
{
    return *static_cast<WebConnection*>(lws_context_user(lws_get_context(wsi)));
}

// OnHttp's 1 leaves the reason to the library's own handling.
int CallbackHttp(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len)
{
    const int r = HostOf(wsi).OnHttp(wsi, reason, in, len);
    return r > 0 ? lws_callback_http_dummy(wsi, reason, user, in, len) : r;
}

int CallbackWebSocket(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len)
{
    (void)user;
    return HostOf(wsi).OnWebSocket(wsi, reason, in, len);
}

int CallbackLine(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len)
{
    (void)user;
    (void)in;
    (void)len;
    return HostOf(wsi).OnLine(wsi, reason);
}

const lws_protocols Protocols[] = {
    {"http", CallbackHttp, 0, 0, 0, nullptr, 0},
    {"vga", CallbackWebSocket, 0, 16 * 1024, 0, nullptr, 0},
    {"telnet", CallbackWebSocket, 0, 16 * 1024, 0, nullptr, 0},
    {"line", CallbackLine, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

const lws_extension Extensions[] = {
    {"permessage-deflate", lws_extension_callback_pm_deflate,
     "permessage-deflate; client_no_context_takeover; client_max_window_bits"},
    {nullptr, nullptr, nullptr},
};

std::string Header(lws* wsi, lws_token_indexes token)
{
    const int n = lws_hdr_total_length(wsi, token);
    if (n <= 0 || n > 1024) {
        return {};
    }
    std::string s(static_cast<size_t>(n) + 1, '\0');
    if (lws_hdr_copy(wsi, s.data(), n + 1, token) < 0) {
        return {};
    }
    s.resize(static_cast<size_t>(n));
    return s;
}

void PutCentred(TextScreen& s, int row, std::string_view text, uint8_t attr)
{
    const int col = 1 + (ScreenCols - static_cast<int>(text.size())) / 2;
    for (size_t i = 0; i < text.size(); ++i) {
        s.At(col + static_cast<int>(i), row) = Cell{static_cast<uint8_t>(text[i]), attr};
    }
}

} // namespace

TextScreen BusyScreen()
{
    TextScreen s;
    s.cells.fill(Cell{' ', 0x07});
    PutCentred(s, 12, "busy, try again", 0x0F);
    s.cursor_shape = CursorHidden;
    return s;
}

WebConnection::WebConnection(WebConnectionOptions options) : options_(std::move(options))
{
    lws_set_log_level(0, nullptr);
    // The context keeps a pointer to its policy; a caller's process has one host.
    static lws_retry_bo_t retry{};
    retry.secs_since_valid_ping = static_cast<uint16_t>(options_.ping_s);
    retry.secs_since_valid_hangup = static_cast<uint16_t>(options_.dead_s);

    lws_context_creation_info info{};
    info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
    info.protocols = Protocols;
    info.extensions = Extensions;
    info.user = this;
    info.gid = static_cast<gid_t>(-1);
    info.uid = static_cast<uid_t>(-1);
    info.timeout_secs = 20;
    info.keepalive_timeout = 10;
    info.retry_and_idle_policy = &retry;
    info.options = LWS_SERVER_OPTION_DISABLE_OS_CA_CERTS;
    context_ = lws_create_context(&info);
    if (context_ == nullptr) {
        ::close(options_.fd);
        throw std::runtime_error("libwebsockets did not start");
    }
    lws_vhost* vhost = lws_get_vhost_by_name(context_, "default");
    if (vhost == nullptr || lws_adopt_socket_vhost(vhost, options_.fd) == nullptr) {
        lws_context_destroy(context_);
        throw std::runtime_error("libwebsockets did not take the connection");
    }
    char name[64] = "";
    lws_get_peer_simple_fd(options_.fd, name, sizeof name);
    peer_ = name;
}

WebConnection::~WebConnection()
{
    lws_context_destroy(context_);
}

int WebConnection::OnHttp(lws* wsi, int reason, void* in, size_t len)
{
    (void)len;
    switch (reason) {
    case LWS_CALLBACK_HTTP:
        return AnswerHttp(wsi, in != nullptr ? static_cast<const char*>(in) : "");
    case LWS_CALLBACK_HTTP_WRITEABLE: return WriteHttpBody(wsi);
    case LWS_CALLBACK_WSI_DESTROY: connection_gone_ = true; return 1;
    default: return 1; // the library's own handling
    }
}

// The headers of the page, the health answer or a 404; the body follows when writable.
int WebConnection::AnswerHttp(lws* wsi, const std::string& path)
{
    const WebPath what = PathOf(path);
    if (what == WebPath::NotFound) {
        return lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr) != 0 ||
                       lws_http_transaction_completed(wsi) != 0
                   ? -1
                   : 0;
    }
    HealthAnswer answer{HTTP_STATUS_OK, options_.page};
    if (what == WebPath::Health) {
        answer = options_.health ? options_.health() : HealthAnswer{HTTP_STATUS_OK, "ok\n"};
    }
    http_body_ = answer.body;
    const int status = answer.status;
    unsigned char buf[LWS_PRE + 1024];
    unsigned char* start = buf + LWS_PRE;
    unsigned char* p = start;
    unsigned char* end = buf + sizeof buf;
    const char* type = what == WebPath::Page ? "text/html; charset=utf-8" : "text/plain";
    const std::string_view csp = "default-src 'none'; script-src 'unsafe-inline'; "
                                 "style-src 'unsafe-inline'; connect-src 'self'";
    if (lws_add_http_common_headers(wsi, static_cast<unsigned>(status), type, http_body_.size(), &p,
                                    end) != 0 ||
        lws_add_http_header_by_name(
            wsi, reinterpret_cast<const unsigned char*>("content-security-policy:"),
            reinterpret_cast<const unsigned char*>(csp.data()), static_cast<int>(csp.size()), &p,
            end) != 0 ||
        lws_add_http_header_by_name(
            wsi, reinterpret_cast<const unsigned char*>("x-content-type-options:"),
            reinterpret_cast<const unsigned char*>("nosniff"), 7, &p, end) != 0 ||
        lws_finalize_write_http_header(wsi, start, &p, end) != 0) {
        return 1;
    }
    page_pending_ = true;
    lws_callback_on_writable(wsi);
    return 0;
}

int WebConnection::WriteHttpBody(lws* wsi)
{
    if (!page_pending_) {
        return 0;
    }
    page_pending_ = false;
    std::string out(LWS_PRE, '\0');
    out += http_body_;
    const size_t n = out.size() - LWS_PRE;
    if (lws_write(wsi, reinterpret_cast<unsigned char*>(out.data()) + LWS_PRE, n,
                  LWS_WRITE_HTTP_FINAL) != static_cast<int>(n)) {
        return -1;
    }
    return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
}

int WebConnection::OnWebSocket(lws* wsi, int reason, void* in, size_t len)
{
    switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
        const std::string origin = Header(wsi, WSI_TOKEN_ORIGIN);
        const std::string host = Header(wsi, WSI_TOKEN_HOST);
        user_agent_ = Header(wsi, WSI_TOKEN_HTTP_USER_AGENT);
        forwarded_for_ = Header(wsi, WSI_TOKEN_X_FORWARDED_FOR);
        if (!OriginAllowed(origin, host, options_.origins)) {
            refused_origin_ = origin;
            refused_host_ = host;
            return 1;
        }
        return 0;
    }
    case LWS_CALLBACK_ESTABLISHED: return Established(wsi);
    case LWS_CALLBACK_RECEIVE: return Received(wsi, in, len);
    case LWS_CALLBACK_SERVER_WRITEABLE: return Writable(wsi);
    case LWS_CALLBACK_CLOSED:
        if (wsi == ws_) {
            ws_ = nullptr;
            state_ = State::Gone;
        }
        return 0;
    case LWS_CALLBACK_WSI_DESTROY: connection_gone_ = true; return 0;
    default: return 0;
    }
}

// A WebSocket is up: the one caller of this process, its subprotocol, the busy screen if the
// listener is full.
int WebConnection::Established(lws* wsi)
{
    if (ws_ != nullptr) {
        return -1; // one caller a process
    }
    ws_ = wsi;
    state_ = State::Open;
    caller_ = std::string_view(lws_get_protocol(wsi)->name) == "telnet" ? WebCaller::Telnet
                                                                        : WebCaller::Vga;
    if (!options_.busy && options_.take_place && !options_.take_place()) {
        options_.busy = true;
    }
    if (caller_ == WebCaller::Vga) {
        outbox_.push_back(options_.glyphs);
    }
    if (options_.busy) {
        // A web terminal gets no screen of ours: only the close.
        if (caller_ == WebCaller::Vga) {
            VgaEncoder encoder;
            outbox_.push_back(encoder.FullState(BusyScreen()));
        }
        closing_ = true;
        close_code_ = CloseTryAgainLater;
    }
    lws_callback_on_writable(wsi);
    return 0;
}

// A piece of a message from the page: the telnet caller's bytes for the line, else the vga
// input decoded once the message is whole.
int WebConnection::Received(lws* wsi, void* in, size_t len)
{
    if (rx_.size() + len > vga::MaxPageMessageBytes) {
        lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, nullptr, 0);
        return -1;
    }
    if (caller_ == WebCaller::Telnet) {
        to_line_.append(static_cast<const char*>(in), len);
        if (line_ != nullptr) {
            lws_callback_on_writable(line_);
        }
        return 0;
    }
    rx_.append(static_cast<const char*>(in), len);
    if (lws_remaining_packet_payload(wsi) > 0 || !lws_is_final_fragment(wsi)) {
        return 0;
    }
    AppendFramed(received_, rx_);
    rx_.clear();
    return 0;
}

size_t WebConnection::Unsent() const
{
    int n = 0;
    if (ioctl(options_.fd, SIOCOUTQ, &n) != 0 || n < 0) {
        return 0;
    }
    return static_cast<size_t>(n);
}

// One message a callback: the door's bytes for a web terminal, else the outbox's first; the
// close once everything is out and the close is asked for.
int WebConnection::Writable(lws* wsi)
{
    std::string message;
    if (caller_ == WebCaller::Telnet) {
        message.swap(to_caller_);
        if (line_paused_ && line_ != nullptr && Unsent() <= options_.queue_limit) {
            line_paused_ = false;
            lws_rx_flow_control(line_, 1);
        }
    } else if (!outbox_.empty()) {
        message = std::move(outbox_.front());
        outbox_.pop_front();
    }
    if (message.empty() && closing_) {
        lws_close_reason(wsi, static_cast<lws_close_status>(close_code_), nullptr, 0);
        return -1;
    }
    if (!message.empty()) {
        std::string out(LWS_PRE, '\0');
        out += message;
        const size_t n = message.size();
        if (lws_write(wsi, reinterpret_cast<unsigned char*>(out.data()) + LWS_PRE, n,
                      LWS_WRITE_BINARY) < static_cast<int>(n)) {
            return -1;
        }
        last_sent_bytes_ = n;
        bytes_sent_ += static_cast<int64_t>(n);
    }
    if (!outbox_.empty() || closing_) {
        lws_callback_on_writable(wsi);
    }
    return 0;
}

void WebConnection::ServiceOnce(int64_t wake_at_ms)
{
    if (ws_ != nullptr && (!outbox_.empty() || closing_)) {
        lws_callback_on_writable(ws_);
    }
    // A timer that is due already runs before the library polls and does not shorten the
    // poll, so a wait that must not block polls without waiting instead.
    const int64_t in_ms = wake_at_ms < 0 ? -1 : std::max<int64_t>(0, wake_at_ms - MonotonicMs());
    if (in_ms == 0) {
        lws_service(context_, -1);
        return;
    }
    lws_sorted_usec_list_t wake{};
    if (in_ms > 0) {
        lws_sul_schedule(
            context_, 0, &wake, [](lws_sorted_usec_list_t*) {}, in_ms * LWS_US_PER_MS);
    }
    lws_service(context_, 0);
    lws_sul_cancel(&wake);
}

WebCaller WebConnection::AwaitCaller()
{
    // Stops when the page's WebSocket is open, or when the connection is gone (a fetch of the
    // page alone ends so), or after a minute of neither.
    const int64_t give_up_ms = MonotonicMs() + 60'000;
    while (state_ == State::Http && MonotonicMs() < give_up_ms) {
        ServiceOnce(MonotonicMs() + 1000);
        if (connection_gone_) {
            return WebCaller::None; // the library closed the connection
        }
    }
    if (state_ != State::Open) {
        return WebCaller::None;
    }
    if (!options_.busy) {
        return caller_;
    }
    const int64_t end_ms = MonotonicMs() + 5000;
    while (state_ == State::Open && MonotonicMs() < end_ms) {
        ServiceOnce(end_ms);
    }
    return WebCaller::None;
}

int WebConnection::OnLine(lws* wsi, int reason)
{
    switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE: return ReadFromLine(wsi);
    case LWS_CALLBACK_RAW_WRITEABLE_FILE: return WriteToLine(wsi);
    case LWS_CALLBACK_RAW_CLOSE_FILE:
        line_gone_ = true;
        line_ = nullptr;
        return 0;
    default: return 0;
    }
}

// What the door sent for the web terminal, passed on; reading stops while the browser's
// socket holds more than the queue limit.
int WebConnection::ReadFromLine(lws* wsi)
{
    char buf[16 * 1024];
    const ssize_t n = ::read(line_fd_, buf, sizeof buf);
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return 0;
        }
        line_gone_ = true;
        return -1;
    }
    to_caller_.append(buf, static_cast<size_t>(n));
    if (ws_ != nullptr) {
        lws_callback_on_writable(ws_);
    }
    if (to_caller_.size() > options_.queue_limit || Unsent() > options_.queue_limit) {
        line_paused_ = true;
        lws_rx_flow_control(wsi, 0);
    }
    return 0;
}

// The web terminal's bytes for the door, as far as the line takes them.
int WebConnection::WriteToLine(lws* wsi)
{
    while (!to_line_.empty()) {
        const ssize_t n = ::write(line_fd_, to_line_.data(), to_line_.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            lws_callback_on_writable(wsi);
            return 0;
        }
        if (n <= 0) {
            line_gone_ = true;
            return -1;
        }
        to_line_.erase(0, static_cast<size_t>(n));
    }
    return 0;
}

void WebConnection::RelayTelnet(int line)
{
    line_fd_ = line;
    ::fcntl(line, F_SETFL, ::fcntl(line, F_GETFL) | O_NONBLOCK);
    lws_sock_file_fd_type fd{};
    fd.filefd = line;
    line_ = lws_adopt_descriptor_vhost(lws_get_vhost_by_name(context_, "default"),
                                       LWS_ADOPT_RAW_FILE_DESC, fd, "line", nullptr);
    if (line_ == nullptr) {
        ::close(line);
        return;
    }
    if (!to_line_.empty()) {
        lws_callback_on_writable(line_);
    }
    // Once the door has gone, what it said last goes out before the WebSocket closes.
    int64_t close_by_ms = -1;
    while (state_ == State::Open) {
        if (line_gone_ && to_caller_.empty()) {
            if (close_by_ms < 0) {
                closing_ = true;
                close_by_ms = MonotonicMs() + 3000;
            } else if (MonotonicMs() > close_by_ms) {
                break;
            }
        }
        ServiceOnce(line_paused_ || line_gone_ ? MonotonicMs() + PaceRetryMs : -1);
    }
    if (line_ != nullptr) {
        lws_set_timeout(line_, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_SYNC);
        line_ = nullptr;
    }
}

Line::Io WebConnection::Read(std::string& bytes)
{
    const Io io = Service();
    bytes += received_;
    received_.clear();
    return io;
}

Line::Io WebConnection::Write(std::string_view bytes, size_t& taken)
{
    taken = 0;
    if (Service() == Io::Gone || closing_) {
        return Io::Gone;
    }
    size_t at = 0;
    while (!HoldsOutput()) {
        const auto message = NextFramed(bytes, at);
        if (!message) {
            break;
        }
        outbox_.emplace_back(*message);
        taken = at;
        lws_callback_on_writable(ws_);
        if (Service() == Io::Gone) {
            return Io::Gone;
        }
    }
    return Io::Ok;
}

size_t WebConnection::Queued() const
{
    size_t queued = Unsent();
    for (const std::string& message : outbox_) {
        queued += message.size();
    }
    if (ws_ != nullptr && lws_partial_buffered(ws_) != 0) {
        queued += last_sent_bytes_; // at most the whole message is still the library's
    }
    return queued;
}

bool WebConnection::HoldsOutput() const
{
    return !outbox_.empty() || (ws_ != nullptr && lws_partial_buffered(ws_) != 0);
}

int64_t WebConnection::ServiceAtMs() const
{
    if (state_ != State::Open) {
        return -1;
    }
    if (!received_.empty() || lws_service_adjust_timeout(context_, 1, 0) == 0) {
        return last_service_ms_; // due now
    }
    return last_service_ms_ + ServiceEveryMs;
}

Line::Io WebConnection::Service()
{
    // A pass takes what the socket has and writes what the writable callback was asked for;
    // what it leaves to do at once (a pong, input the library has read but not handed on)
    // takes the next ones.
    for (int pass = 0; pass < 4 && state_ == State::Open; ++pass) {
        lws_service(context_, -1);
        if (lws_service_adjust_timeout(context_, 1, 0) != 0 && pass > 0) {
            break;
        }
    }
    last_service_ms_ = MonotonicMs();
    return state_ == State::Open ? Io::Ok : Io::Gone;
}

void WebConnection::Close(uint16_t code, int64_t limit_ms)
{
    if (state_ != State::Open) {
        return;
    }
    closing_ = true;
    close_code_ = code;
    const int64_t end_ms = MonotonicMs() + limit_ms;
    while (state_ == State::Open && MonotonicMs() < end_ms) {
        ServiceOnce(std::min(end_ms, MonotonicMs() + 100));
    }
}

} // namespace korveld
