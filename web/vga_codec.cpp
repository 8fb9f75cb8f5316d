/*
 * Joins the vga records to the two interfaces a line host works with. Encode hands each screen to
 * an encoder that remembers the previous one, and frames the records that come back. Feed cuts the
 * whole messages out of the bytes so far and queues their events, which Next hands out one at a
 * time.
 */
#include "web/vga_codec.h"

#include <vector>

#include "web/message_line.h"
#include "web/vga_input_decoder.h"

namespace korveld {

void VgaScreenEncoder::Encode(const TextScreen& screen, bool bell, std::string& out)
{
    // Rung before Update, so the bell leaves in this message even when the screen is unchanged.
    if (bell) {
        encoder_.Bell();
    }
    const std::string message = encoder_.Update(screen);
    if (!message.empty()) {
        AppendFramed(out, message);
    }
}

void VgaInputReader::Feed(std::string_view bytes, int64_t now_ms)
{
    (void)now_ms; // whole messages: nothing times out
    bytes_.append(bytes);
    size_t at = 0;
    std::vector<TermEvent> events;
    while (const auto message = NextFramed(bytes_, at)) {
        // A setting applies as soon as it is read, ahead of key events still queued.
        if (const std::optional<bool> reduced = DecodeMotion(*message)) {
            reduced_motion_ = *reduced;
            continue;
        }
        if (const std::optional<bool> on = DecodeListen(*message)) {
            listening_ = *on;
            continue;
        }
        events.clear();
        DecodeVgaInput(*message, events);
        // The pieces of one paste come in one message, one after another.
        for (size_t i = 0; i < events.size(); ++i) {
            const bool paste = events[i].type == TermEvent::Type::Paste;
            // Three pieces in a row get true, true, false, so in_paste_ drops with the last one.
            const bool goes_on =
                paste && i + 1 < events.size() && events[i + 1].type == TermEvent::Type::Paste;
            events_.push_back({std::move(events[i]), goes_on});
        }
    }
    // Drops only what was read; an unfinished message stays for the next Feed to complete.
    bytes_.erase(0, at);
}

std::optional<TermEvent> VgaInputReader::Next(int64_t now_ms)
{
    (void)now_ms;
    if (events_.empty()) {
        return std::nullopt;
    }
    Pending next = std::move(events_.front());
    events_.pop_front();
    in_paste_ = next.paste_goes_on;
    return std::move(next.event);
}

int VgaInputReader::MsUntilTimeout(int64_t now_ms) const
{
    (void)now_ms;
    return events_.empty() ? -1 : 0;
}

} // namespace korveld
