// The host of every front end that speaks to a terminal with bytes: a Host over a Line.
// It owns what such a front end does whatever its line: the probe phase at start-up, frames
// written without ever blocking the program and skipped while the line still holds the last
// ones, one delivery of keys, typed text and pastes, the wait loop with the front end's own
// deadlines and wake-ups, and the bell. Time and waiting go through a LineClock, so a test
// runs the whole pump in its own process.
//
// A front end derives from it (the local terminal, a door's caller, a web page's terminal)
// and adds what only it has through the hooks below: signals, limits, suspend, and how its
// line is handed back at the end.
#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <string>

#include "console/host.h"
#include "vt/colour_decision.h"
#include "vt/input_decoder.h"
#include "vt/line.h"
#include "vt/line_codec.h"
#include "vt/screen_writer.h"

namespace korveld {

struct LineHostOptions {
    int esc_timeout_ms = 30; // a lone ESC becomes the Esc key after this idle time
    bool cp437 = false;      // code page 437 both ways; else UTF-8
    // BS (0x08) is Backspace, as on every line without termios and on a terminal whose erase
    // character is ^H; else it is Ctrl+Backspace. DEL is Backspace either way.
    bool bs_is_backspace = true;
    bool suspend_key = false;       // Ctrl-Z asks to suspend (a local terminal)
    bool blink_as_bright = true;    // attribute bit 7: bright background, else SGR blink
    bool reduced_motion = false;    // nothing blinks: no SGR 5, a steady cursor
    bool notice_offers_esc = false; // Esc on the notice of a screen too small ends the run
    int rows = ScreenRows;          // the far terminal's rows until it says otherwise
    // Unsent bytes the line may hold before frames are skipped; SIZE_MAX: only the bytes
    // the line has not taken yet count.
    size_t queue_limit = SIZE_MAX;
    int wake_fd = -1;             // polled with the line; readable: OnWake()
    LineFilter* filter = nullptr; // e.g. telnet; nullptr: bytes as they are
    LineClock* clock = nullptr;   // nullptr: SystemLineClock()
    // What speaks the screen and reads the keys on the line; nullptr: the character line's
    // own, the screen writer and the input decoder. The probe phase is theirs alone.
    ScreenEncoder* encoder = nullptr;
    InputReader* reader = nullptr;
};

// What the probe phase sends and waits for.
struct ProbePlan {
    std::string bytes;       // modes and probes, sent as one
    int64_t budget_ms = 100; // the longest wait for the answer that ends the phase
    // A cursor report in `cursor_area` is an answer (CSI 6n among the probes) for
    // `cursor_report_ms` from the start; outside that it is the modified F3 key.
    bool cursor_report = false;
    CursorArea cursor_area{};
    int64_t cursor_report_ms = 2000;
    // The report tells whether the terminal draws ambiguous-width glyphs wide (the probe
    // writes one at column 1 first).
    bool width_probe = false;
    // The phase ends at the device attributes, and also at a cursor report if this is set.
    bool ends_on_cursor_report = false;
};

class LineHost : public FrontEnd {
  public:
    ~LineHost() override = default;
    LineHost(const LineHost&) = delete;
    LineHost& operator=(const LineHost&) = delete;

    int64_t NowMs() override;
    void Present(const TextScreen& screen) override;
    void Poll(KeySink& sink) override;
    void Wait(KeySink& sink, int64_t deadline_ms, bool wake_on_input) override;
    void Bell() override { bell_ = true; }

    uint64_t bytes_sent() const { return bytes_sent_; }
    uint64_t frames_skipped() const { return frames_skipped_; }
    int rows() const { return rows_; }

  protected:
    LineHost(Line& line, const LineHostOptions& options);

    // Sends the plan's bytes and waits for its answers; keys typed meanwhile are kept for
    // the program. The answers that came, for the colour decision. Only on a line with the
    // character line's own encoder and reader.
    ProbeReplies Probe(const ProbePlan& plan);
    // Uses what was decided from the answers.
    void Apply(const TerminalTraits& traits);
    // Speaks code page 437 both ways (else UTF-8) from now on.
    void UseCharset(bool cp437);

    // Queues `data` for the line (through the filter) and writes what the line takes.
    void Send(std::string_view data) noexcept;
    // Queues bytes that are on-the-line already (a filter's answers).
    void SendRaw(std::string_view wire) noexcept;
    // Draws `screen` as the last frame and writes until the line has taken everything or
    // `limit_ms` pass.
    void ShowLast(const TextScreen& screen, int64_t limit_ms) noexcept;
    // Writes and draws until the line has taken everything or `limit_ms` pass; a line that
    // has gone, or HangingUp(), ends it at once.
    void Drain(int64_t limit_ms) noexcept;
    // Bytes our buffer still holds for the line.
    bool output_pending() const { return !pending_.empty(); }
    size_t pending_bytes() const { return pending_.size() - pending_at_; }
    // A frame is presented (or marked) and not drawn yet: it waits for the line's room.
    bool frame_waiting() const { return dirty_; }
    // The screen last presented (without the overlay).
    const TextScreen& latest_screen() const { return latest_; }
    // Forgets them (the line was handed over meanwhile and is taken again from scratch).
    void DropPending()
    {
        pending_.clear();
        pending_at_ = 0;
    }
    // No frame after this: the line is being handed back.
    void EndFrames() { ended_ = true; }
    bool frames_ended() const { return ended_; }
    // Draws everything anew at the next chance (the far terminal was changed or resized).
    void RepaintAll();
    // The far terminal's size changed.
    void SetSize(LineSize size);
    // The newest screen is drawn again at the next chance (the overlay changed).
    void MarkDirty();
    bool line_gone() const { return line_gone_; }
    // Throws RunEnded when the line has gone or CheckEnd() says so.
    void Check();

    ScreenWriter& writer() { return writer_; }
    const ScreenWriter& writer() const { return writer_; }

    // Hooks of the front end. OnWake: its wake descriptor was readable (or a wait was
    // interrupted by a signal). OnSuspendKey: Ctrl-Z where it suspends. OnInput: the user is
    // there (a key, also one dropped). CheckEnd: may throw RunEnded. NextChangeMs: the next
    // moment something of its own changes without input (-1: none). Overlay: laid over each
    // frame before it is drawn. HangingUp: the end must not wait for the line.
    virtual void OnWake() {}
    virtual void OnSuspendKey() {}
    virtual void OnInput(int64_t now_ms) { (void)now_ms; }
    virtual void CheckEnd(int64_t now_ms) { (void)now_ms; }
    virtual int64_t NextChangeMs(int64_t now_ms)
    {
        (void)now_ms;
        return -1;
    }
    virtual void Overlay(TextScreen& shown) { (void)shown; }
    virtual bool HangingUp() { return false; }

  private:
    void ReadInput();
    void Flush() noexcept;
    bool MayRender() const noexcept;
    void RenderLatest() noexcept;
    void Pump() noexcept;
    void PollOnce(int timeout_ms);
    // Lets the line move its own work on once its time has come, and outside a wait (where
    // the wait's poll does not look for room) also while it holds output; in a wait, what the
    // line has taken in meanwhile is read.
    void ServiceLine(bool in_wait) noexcept;
    // The poll timeout for a wait until `deadline_ms` (-1: none) that also wakes when the
    // decoder's pending bytes time out.
    int InputWaitMs(int64_t now_ms, int64_t deadline_ms);
    void TakeReply(const TermEvent& event);
    void TakeCursorReport(const TermEvent& event);
    // Every event the decoder has ready: answers are taken; input goes to `sink`, or is kept
    // while there is none. Returns the input events delivered.
    int TakeEvents(KeySink* sink);
    bool Deliver(const TermEvent& event, KeySink& sink);
    int DeliverEvents(KeySink& sink);

    Line& line_;
    LineClock& clock_;
    LineFilter* filter_;
    int wake_fd_;
    size_t queue_limit_;
    bool notice_offers_esc_;
    InputDecoder decoder_;
    ScreenWriter writer_;
    ScreenEncoder& encoder_; // writer_ unless the line speaks otherwise
    InputReader& reader_;    // decoder_ likewise

    std::string pending_; // bytes for the line, filtered, not yet written
    size_t pending_at_ = 0;
    std::string frame_; // one frame before the filter
    std::string input_; // bytes read, before the filter
    std::string data_;  // bytes read, after the filter
    TextScreen latest_; // the screen last presented
    TextScreen shown_;  // latest_ with the overlay
    bool have_latest_ = false;
    bool dirty_ = false; // latest_ is not drawn yet
    bool bell_ = false;
    bool ended_ = false;
    bool line_gone_ = false;
    int rows_ = ScreenRows; // the far terminal's rows, at most 25
    uint64_t bytes_sent_ = 0;
    uint64_t frames_skipped_ = 0;

    bool probing_ = false;
    ProbeReplies replies_;
    bool awaiting_cursor_report_ = false;
    bool width_probe_ = false;
    int64_t cursor_report_until_ms_ = 0;
    std::deque<TermEvent> early_;  // input that came while the probes were out
    uint32_t paste_number_ = 0;    // of the last paste delivered
    bool paste_continues_ = false; // the decoder is inside that paste still
};

} // namespace korveld
