// What speaks the screen and reads the keys on a line, for the line host: successive screens
// into the bytes that bring the far end from what it shows to them, and the far end's bytes
// into events. A character line has the screen writer and the input decoder; a line of other
// speech (a page drawing the screen itself) brings a pair of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/text_screen.h"
#include "vt/term_event.h"

namespace korveld {

class ScreenEncoder {
  public:
    virtual ~ScreenEncoder() = default;
    // Appends to `out` the bytes that make the far end show `screen`, with the bell rung
    // first when `bell` is set. Nothing when nothing changed and no bell rings.
    virtual void Encode(const TextScreen& screen, bool bell, std::string& out) = 0;
    // What the far end shows is unknown: the next frame draws everything.
    virtual void RepaintAll() = 0;
    // The far end shows the screen (not a notice that it is too small for it); while it does
    // not, keys would act unseen and are dropped.
    virtual bool ShowsScreen() const { return true; }
};

class InputReader {
  public:
    virtual ~InputReader() = default;
    // Appends bytes that arrived at `now_ms`.
    virtual void Feed(std::string_view bytes, int64_t now_ms) = 0;
    // The next complete event, or nullopt when the pending bytes need more input or time.
    virtual std::optional<TermEvent> Next(int64_t now_ms) = 0;
    // -1 when nothing is pending; otherwise how long the host may wait for input before it
    // must call Next() again (0: an event can be taken now).
    virtual int MsUntilTimeout(int64_t now_ms) const = 0;
    // A Paste event just taken is followed by more of the same paste.
    virtual bool InPaste() const = 0;
};

} // namespace korveld
