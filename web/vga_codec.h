// The `vga` subprotocol as a line host speaks it over a line of whole messages: screens into
// framed messages of the encoder's records, the page's framed messages into the events of a
// character line (and its Motion and Listen settings). The page draws the screen itself: it is
// always shown, and a key comes whole in one message, so nothing waits for more bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "vt/line_codec.h"
#include "web/vga_encoder.h"

namespace korveld {

class VgaScreenEncoder final : public ScreenEncoder {
  public:
    // One message: the records that bring the page to `screen`, the bell among them.
    void Encode(const TextScreen& screen, bool bell, std::string& out) override;
    void RepaintAll() override { encoder_.Reset(); }

  private:
    VgaEncoder encoder_;
};

class VgaInputReader final : public InputReader {
  public:
    void Feed(std::string_view bytes, int64_t now_ms) override;
    std::optional<TermEvent> Next(int64_t now_ms) override;
    int MsUntilTimeout(int64_t now_ms) const override;
    bool InPaste() const override { return in_paste_; }

    // What the page's Motion message last asked for; false until it says.
    bool reduced_motion() const { return reduced_motion_; }
    // What the page's Listen message last said: it plays sound. False until it says.
    bool listening() const { return listening_; }

  private:
    struct Pending {
        TermEvent event;
        bool paste_goes_on = false; // the next event is more of this paste
    };
    std::string bytes_; // framed messages, the last perhaps not whole yet
    std::deque<Pending> events_;
    bool in_paste_ = false;
    bool reduced_motion_ = false;
    bool listening_ = false;
};

} // namespace korveld
