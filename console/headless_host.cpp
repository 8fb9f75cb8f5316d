// The test host: scripted keys on a virtual clock.
#include "console/headless_host.h"

#include <algorithm>

namespace korveld {

void HeadlessHost::AddText(std::string_view text, int64_t at_ms)
{
    for (const char c : text) {
        AddKey(KeyOfChar(static_cast<uint8_t>(c)), at_ms);
    }
}

uint32_t HeadlessHost::AddPaste(std::string_view text, int64_t at_ms, uint32_t paste)
{
    // Numbers start at 1, since DeliverDue takes 0 for a typed key.
    if (paste == 0) {
        paste = ++pastes_;
    }
    for (const char c : text) {
        script_.push_back({at_ms, false, KeyOfChar(static_cast<uint8_t>(c)), paste});
    }
    return paste;
}

void HeadlessHost::Present(const TextScreen& screen)
{
    if (record_frames_) {
        frames_.push_back(screen);
    }
}

bool HeadlessHost::DeliverDue(KeySink& sink)
{
    bool delivered = false;
    // Stops at the first entry not yet due, so queue order wins: a key for 50 queued behind one
    // for 100 waits until 100.
    while (!script_.empty() && script_.front().at_ms <= now_ms_) {
        // Popped before the sink runs, so an entry whose delivery throws is not delivered again.
        const Scripted s = script_.front();
        script_.pop_front();
        if (s.is_break) {
            sink.Break();
        } else if (s.paste != 0) {
            sink.PastedKey(s.key, s.paste);
        } else {
            sink.Key(s.key);
        }
        delivered = true;
    }
    return delivered;
}

void HeadlessHost::Poll(KeySink& sink)
{
    DeliverDue(sink);
}

void HeadlessHost::Wait(KeySink& sink, int64_t deadline_ms, bool wake_on_input)
{
    if (DeliverDue(sink) && wake_on_input) {
        return;
    }
    int64_t until = deadline_ms;
    // A key due before the deadline cuts a waking wait short: from time 0 with deadline 500 and a
    // key at 200, clock and paused_ms_ both advance by 200.
    if (wake_on_input && !script_.empty() &&
        (deadline_ms < 0 || script_.front().at_ms < deadline_ms)) {
        until = script_.front().at_ms;
    }
    if (until < 0) {
        throw ScriptEnded(); // waiting for a key that will never come
    }
    if (until > now_ms_) {
        if (deadline_ms >= 0) {
            paused_ms_ += until - now_ms_;
        }
        now_ms_ = until;
    }
    // Moving the clock may have made further entries due.
    DeliverDue(sink);
}

} // namespace korveld
