// The `vga` call on the line host: frames are the encoder's messages, paced by what the
// WebSocket's socket has not sent; the page's messages are read whole, so keys are delivered
// as they come, Esc included.
#include "web/web_host.h"

#include <algorithm>
#include <string>

namespace korveld {

namespace {

constexpr uint16_t CloseNormal = 1000;
constexpr int64_t FinishDrainMs = 3000;
constexpr int64_t CloseWaitMs = 1000;

LineHostOptions LineOptionsOf(const WebHostOptions& options, detail::WebParts& parts)
{
    return {.queue_limit = options.queue_limit,
            .clock = options.clock,
            .encoder = &parts.encoder,
            .reader = &parts.reader};
}

} // namespace

// The WebParts base comes before LineHost in the class, so the encoder and reader are already
// built when LineOptionsOf takes their addresses; reordering the bases would break that.
WebHost::WebHost(MessageLine& line, const WebHostOptions& options)
    : LineHost(line, LineOptionsOf(options, *this)), line_(line), sound_limit_(options.sound_limit),
      limits_(NowMs(), options.call_limit_ms, options.idle_limit_ms)
{
}

// Covers a host dropped without Finish, such as when an exception unwinds the call.
WebHost::~WebHost()
{
    if (!frames_ended()) {
        Abandon(EndReason::LineGone);
    }
}

void WebHost::CheckEnd(int64_t now_ms)
{
    switch (limits_.Due(now_ms)) {
    case CallEnd::None: break;
    case CallEnd::HangUp: throw RunEnded(EndReason::LineGone);
    case CallEnd::TimeUp: throw RunEnded(EndReason::CallTooLong);
    case CallEnd::Idle: throw RunEnded(EndReason::Idle);
    }
    if (const std::string_view warning = limits_.Warning(now_ms); warning != warning_) {
        warning_ = warning;
        MarkDirty();
    }
    // A changed Listen setting makes the pump due now, even when it last returned -1; SetPump and
    // WakePump use 0, which is due at once as well.
    if (pump_ && Listening() != pump_heard_listening_) {
        pump_heard_listening_ = Listening();
        pump_at_ms_ = now_ms;
    }
    if (pump_ && pump_at_ms_ >= 0 && now_ms >= pump_at_ms_) {
        pump_at_ms_ = pump_(now_ms);
    }
}

// Gives the earlier of the next limit event and the pump's time, with a negative value meaning
// nothing is due: limits at -1 and a pump at 5000 give 5000, limits at 3000 give 3000.
int64_t WebHost::NextChangeMs(int64_t now_ms)
{
    const int64_t limits = limits_.NextChangeMs(now_ms);
    if (!pump_ || pump_at_ms_ < 0) {
        return limits;
    }
    return limits < 0 ? pump_at_ms_ : std::min(limits, pump_at_ms_);
}

void WebHost::Overlay(TextScreen& shown)
{
    if (!warning_.empty()) {
        LayWarning(shown, WarningRow(rows()), warning_);
    }
}

void WebHost::Bell()
{
    LineHost::Bell();
    MarkDirty();
}

void WebHost::SendRecord(std::string_view message)
{
    std::string framed;
    AppendFramed(framed, message);
    Send(framed);
}

bool WebHost::SendSound(std::string_view message)
{
    // At the default limit of 4096, a backlog of 4000 admits a message of 96 bytes and refuses one
    // of 97; the framing bytes are not counted.
    if (frames_ended() || frame_waiting() || Backlog() + message.size() > sound_limit_) {
        return false;
    }
    SendRecord(message);
    return true;
}

size_t WebHost::Backlog() const
{
    return line_.Queued() + pending_bytes();
}

void WebHost::SetPump(std::function<int64_t(int64_t now_ms)> pump)
{
    pump_ = std::move(pump);
    pump_at_ms_ = pump_ ? 0 : -1;
    pump_heard_listening_ = Listening();
}

void WebHost::Finish(const TextScreen& screen)
{
    if (frames_ended()) {
        return;
    }
    // Cleared first, so that Overlay has no warning to lay on the last screen.
    warning_ = {};
    ShowLast(screen, FinishDrainMs);
    EndFrames();
    line_.Close(CloseNormal, CloseWaitMs);
}

void WebHost::Abandon(EndReason why)
{
    (void)why; // every end closes the same way; the log says why
    if (frames_ended()) {
        return;
    }
    EndFrames();
    line_.Close(CloseNormal, CloseWaitMs);
}

void WebHost::ShowError(std::string_view line)
{
    TextScreen screen = latest_screen();
    // Line ends would otherwise take up cells as characters.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    // Writes the whole row, blanks past the text, so nothing of the old row shows; text beyond
    // ScreenCols is cut.
    for (int col = 1; col <= ScreenCols; ++col) {
        const auto i = static_cast<size_t>(col - 1);
        screen.At(col, ScreenRows) =
            Cell{i < line.size() ? static_cast<uint8_t>(line[i]) : uint8_t{' '}, 0x07};
    }
    Finish(screen);
}

} // namespace korveld
