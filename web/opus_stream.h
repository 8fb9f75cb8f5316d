// The music for a caller far away: the same renderer as the real player (AdPlug's HSC player
// and the OPL emulator), rendered on demand by the caller's clock instead of by a sound card,
// and sent as 20 ms Opus packets in the `vga` subprotocol's sound records. No thread and no
// device: the host's wait loop calls Pump at the time Pump last asked for, and each pump
// renders and encodes just enough to keep lead_high_ms of sound ahead of real time again.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "music/player.h"
#include "music/renderer_api.h"

struct OpusEncoder;

namespace korveld {

// Where the stream's messages go (the caller's socket).
class SoundSink {
  public:
    // Takes one message of sound records, or refuses it (false) when the caller's queue is
    // too full for sound: the stream offers it again shortly, or drops it once it is late.
    virtual bool SendSound(std::string_view message) = 0;

  protected:
    ~SoundSink() = default;
};

// 32 kbit/s of mono Opus is about 34 kbit/s on the wire with the records and WebSocket
// headers. Complexity 3 costs a fifth of what rendering the song does; complexity 10 costs
// half and decodes no closer to the rendered sound (bench/web_audio_bench).
struct OpusStreamSettings {
    int rate_hz = 48000;     // of the renderer and the encoder: 48000, 24000, 16000 or 12000
    int bitrate_bps = 32000; // the encoder's target (constrained variable bit rate)
    int complexity = 3;      // the encoder's effort, 0-10
    int lead_low_ms = 160;   // a pump renders once at most this is ahead of real time
    int lead_high_ms = 300;  // ... until at least this much is
};

// What a stream has done, for the log's end line and the benchmarks.
struct SoundFigures {
    int64_t packets_sent = 0;
    int64_t packets_dropped = 0; // refused by the sink until too late: a slow caller
    int64_t bytes_sent = 0;      // whole messages, records and packets
    int64_t encode_ns = 0;       // rendering and encoding, on the calling thread's CPU clock
};

class OpusStreamPlayer final : public Player {
  public:
    static constexpr int FrameMs = 20;

    // A stream over `api` (nullptr: no sound, every call accepted). Plays nothing and pumps
    // nothing until a module starts and the page asks for sound (SetListening); the renderer
    // and the encoder are made then, so a caller whose page never listens costs nothing.
    explicit OpusStreamPlayer(const RendererApi* api, OpusStreamSettings settings = {});
    ~OpusStreamPlayer() override;
    OpusStreamPlayer(const OpusStreamPlayer&) = delete;
    OpusStreamPlayer& operator=(const OpusStreamPlayer&) = delete;

    // A new song begins: the page drops what it holds of the old one and the next pump
    // sends the new one's first lead_high_ms at once.
    void StartModule(std::span<const uint8_t> module, uint8_t polling, uint8_t chain) override;
    // The page is told to fall silent at once (with the next pump).
    void StopModule() override;

    // Whether the page plays sound. While it does not, nothing is rendered or encoded and
    // the song waits where it was; it goes on from there when the page listens again.
    void SetListening(bool on);

    // Sends what is due at `now_ms` (milliseconds on the host's clock) to `sink`: the stream's
    // start or stop, and the packets that bring the sound lead_high_ms ahead once at most
    // lead_low_ms is. Returns when the next pump is due, or -1 when none is (nothing plays, or
    // the page does not listen). A pump that comes late (the program was busy) does not make
    // up the time with a burst: the stream's clock moves on to now. Packets the sink refuses
    // (a queue full for a moment, as at a screen change) are offered again every frame until
    // the first of them is due to sound; then they are dropped.
    int64_t Pump(int64_t now_ms, SoundSink& sink);

    // False once the stream knows it cannot sound: no renderer, or one that could not be made.
    bool HasSound() const { return api_ != nullptr; }
    const OpusStreamSettings& settings() const { return settings_; }
    SoundFigures Figures() const { return figures_; }

  private:
    bool Active() const { return HasSound() && playing_ && listening_; }
    bool MakeRenderer();
    bool Ready();
    std::string StartRecord() const;
    void AppendFrame(std::string& packets);
    // Offers the held message to `sink`; true when it took it.
    bool OfferHeld(SoundSink& sink);
    // Forgets the held message, its packets counted as dropped.
    void DropHeld();

    OpusStreamSettings settings_;
    const RendererApi* api_ = nullptr;
    void* renderer_ = nullptr;
    OpusEncoder* encoder_ = nullptr;
    std::span<const uint8_t> module_; // what plays
    bool module_waits_ = false;       // started, not yet given to the renderer
    bool playing_ = false;
    bool listening_ = false;
    bool start_due_ = false; // the page has not been told of the stream that plays
    bool stop_due_ = false;  // the page plays a stream that has ended
    bool page_playing_ = false;
    int64_t anchor_ms_ = 0;       // host time of the stream's frame 0
    uint32_t frames_ = 0;         // frames of the stream made so far
    std::vector<int16_t> stereo_; // one frame as the renderer writes it
    std::vector<int16_t> mono_;   // and as the encoder takes it
    std::string held_;            // a message the sink refused, offered again
    int held_count_ = 0;          // its packets
    int64_t held_due_ms_ = 0;     // when its first packet sounds
    SoundFigures figures_;
};

} // namespace korveld
