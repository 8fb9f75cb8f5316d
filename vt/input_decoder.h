// Decoding of the bytes a terminal sends: keystrokes become the (character, scan code) pairs of
// the IBM enhanced keyboard, and the answers to the host's start-up probes become reply events.
// Portable and pure: the host only feeds bytes with the time they arrived and drains events.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/text_screen.h"
#include "vt/line_codec.h"
#include "vt/term_event.h"

namespace korveld {

struct InputOptions {
    // BS (0x08) is Backspace: on a terminal whose erase character is ^H, and on every line
    // without termios (socket, telnet, pipe, WebSocket), where a terminal may send either;
    // otherwise BS is Ctrl+Backspace. DEL is Backspace either way.
    bool bs_is_backspace = false;
    bool ctrl_z_suspends = true; // Ctrl-Z is a Suspend event, else the key (0x1A, 0x2C)
    int esc_timeout_ms = 30;     // idle time after which a lone ESC is the Esc key
    bool cp437 = false;          // bytes from 0x80 up are code page 437 text, not UTF-8
};

// One step of decoding, for the pure function below.
enum class Decode {
    Event,      // `event` is complete and took `consumed` bytes
    PasteStart, // CSI 200~: the bytes after it are pasted text up to CSI 201~
    NeedMore,   // the bytes are the start of a longer sequence; wait up to `wait_ms` idle
    Skip,       // `consumed` bytes mean nothing (unknown, malformed or ignored) and are dropped
};
// A sequence longer than any the terminal sends for a key or reply is skipped whole: the bytes
// that have come at once, and the rest, up to its final byte, as it arrives.
enum class Unfinished { None, Csi, Ss3, Osc, Dcs };

struct Decoded {
    Decode status = Decode::Skip;
    TermEvent event{};
    int consumed = 0;
    int wait_ms = 0; // NeedMore: idle time after which the pending bytes are resolved anyway
    Unfinished unfinished = Unfinished::None; // Skip: the kind of over-long sequence that the
                                              // skipped bytes began and that goes on after them
};
// The positions a cursor position report may name (1-based, inclusive).
struct CursorArea {
    int first_row = 1, last_row = INT_MAX;
    int first_col = 1, last_col = INT_MAX;
};

struct DecodeOptions {
    InputOptions input;
    bool cursor_report = false; // CSI r;c R naming a position in `cursor_area` is a cursor
    CursorArea cursor_area{};   // report, not a modified F3
};

// Decodes the first sequence of `bytes` (not inside a paste).
// Pre: `bytes` is not empty and starts at a sequence boundary; `idle_ms` is the time since the
// last byte arrived. An incomplete sequence is NeedMore until `idle_ms` reaches its `wait_ms`;
// then a lone ESC is the Esc key, ESC plus one byte is Alt+that key, anything longer is Skip.
// An over-long sequence is Skip of its first bytes with `unfinished` set.
// Never NeedMore with `consumed` == 0 once timed out, so the caller always makes progress.
Decoded DecodeInput(std::string_view bytes, int idle_ms, const DecodeOptions& options = {});

// The stateful decoder the terminal host drives. Bytes may be split anywhere between Feed()
// calls; the events are the same as when they arrive at once.
class InputDecoder final : public InputReader {
  public:
    explicit InputDecoder(InputOptions options = {});

    // Appends bytes read from the terminal at time `now_ms`.
    void Feed(std::string_view bytes, int64_t now_ms) override;
    // The next complete event, or nullopt when the pending bytes need more input or time.
    std::optional<TermEvent> Next(int64_t now_ms) override;
    // -1 when nothing is pending; otherwise how long the host may wait for input before it must
    // call Next() again (0: an event can be taken now).
    int MsUntilTimeout(int64_t now_ms) const override;
    // While on, CSI r;c R naming a position in `area` is a cursor position report; otherwise
    // it is the modified F3 key ("CSI 1;5R" is Ctrl+F3).
    void ExpectCursorReport(bool on, CursorArea area = {});
    // From now on bytes from 0x80 up are code page 437 text (else UTF-8).
    void SetCp437(bool on) { options_.cp437 = on; }
    // True inside a bracketed paste: a Paste event just taken is followed by more of it.
    bool InPaste() const override { return in_paste_; }

  private:
    std::optional<TermEvent> NextPasted(int64_t now_ms);
    void Compact();
    DecodeOptions DecodeOptionsNow() const;
    Decoded DecodePending(int idle_ms) const;

    InputOptions options_;
    std::string buffer_;
    size_t pos_ = 0; // first byte of `buffer_` not yet decoded
    int64_t last_feed_ms_ = 0;
    bool expect_cursor_report_ = false;
    CursorArea cursor_area_{};
    bool drained_ = true;                      // Next() returned nullopt since the last Feed()
    Unfinished unfinished_ = Unfinished::None; // the rest of this sequence is being skipped
    bool in_paste_ = false;
    bool paste_after_cr_ = false; // the paste's last line end was CR: a following LF is its part
    std::string paste_;
};

} // namespace korveld
