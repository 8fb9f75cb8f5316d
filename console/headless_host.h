// A host for tests: keys come from a script (optionally at virtual times), time is a
// virtual clock advanced only by waits, and every presented frame and palette load can be
// recorded. A wait for input after the script has run out throws ScriptEnded, so a test
// can drive a flow that never returns and then look at what it did.
#pragma once

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "console/host.h"
#include "console/key_codes.h"

namespace korveld {

struct ScriptEnded : std::runtime_error {
    ScriptEnded() : std::runtime_error("key script ended") {}
};

class HeadlessHost final : public Host {
  public:
    struct Scripted {
        int64_t at_ms = 0; // virtual time at which the key arrives
        bool is_break = false;
        KeyEvent key{};
        uint32_t paste = 0; // the paste it belongs to; 0: typed
    };

    // Queue a key arriving at virtual time `at_ms` (default: as soon as anyone looks).
    void AddKey(KeyEvent key, int64_t at_ms = 0) { script_.push_back({at_ms, false, key}); }
    void AddBreak(int64_t at_ms = 0) { script_.push_back({at_ms, true, {}}); }
    // Characters typed as keystrokes with their usual scan codes (letters, digits, Enter
    // for '\r', Esc for 0x1B, Backspace for 0x08).
    void AddText(std::string_view text, int64_t at_ms = 0);
    // The same characters as pasted text arriving at `at_ms`: a new paste, or with `paste`
    // more of that one. Returns the paste's number.
    uint32_t AddPaste(std::string_view text, int64_t at_ms = 0, uint32_t paste = 0);

    void set_record_frames(bool on) { record_frames_ = on; }
    const std::vector<TextScreen>& frames() const { return frames_; }
    const std::vector<Dac>& dac_loads() const { return dac_loads_; }
    std::vector<Dac>& dac_loads() { return dac_loads_; }
    int bells() const { return bells_; }
    size_t keys_left() const { return script_.size(); }
    // Sum of the `ms` of every wait that had a deadline: the time the program paused.
    int64_t paused_ms() const { return paused_ms_; }

    int64_t NowMs() override { return now_ms_; }
    void Present(const TextScreen& screen) override;
    void Poll(KeySink& sink) override;
    void Wait(KeySink& sink, int64_t deadline_ms, bool wake_on_input) override;
    void Bell() override { ++bells_; }
    void DacLoaded(const Dac& dac) override { dac_loads_.push_back(dac); }

  private:
    bool DeliverDue(KeySink& sink);

    std::deque<Scripted> script_;
    uint32_t pastes_ = 0;
    int64_t now_ms_ = 0;
    int64_t paused_ms_ = 0;
    bool record_frames_ = false;
    std::vector<TextScreen> frames_;
    std::vector<Dac> dac_loads_;
    int bells_ = 0;
};

} // namespace korveld
