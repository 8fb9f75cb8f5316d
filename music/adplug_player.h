// The program's real player: AdPlug's HSC player and an emulated OPL2 chip behind an SDL2
// audio device. The device lives on an audio thread of its own, which loads the renderer
// (AdPlug) and SDL, opens the device and later closes it; until it is open (or for good, when
// there is none) the player plays silently and says nothing. The player never waits long for
// that thread: shutting down gives it ShutdownWaitMs to close the device and then leaves it
// behind.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <thread>

#include "music/player.h"
#include "music/renderer_api.h"

namespace korveld {

// What the audio callback has seen since the device opened.
struct AudioStats {
    int rate_hz = 0;       // 0: no device
    int buffer_frames = 0; // frames per callback
    uint64_t callbacks = 0;
    // Callbacks that took longer to fill their buffer than the buffer lasts: each is a gap
    // in the sound.
    uint64_t late_callbacks = 0;
    int64_t max_fill_ns = 0;
    // From the last StartModule to the end of the first callback that rendered the new
    // module into the device's buffer; -1 until that has happened.
    int64_t start_to_first_fill_ns = -1;
};

class AdplugPlayer final : public Player {
  public:
    // The longest Shutdown waits for the audio thread to close the device.
    static constexpr int ShutdownWaitMs = 250;

    // Returns at once; the audio thread takes the renderer from `renderer` (by default the
    // plugin), loads SDL and opens the device. No renderer, no SDL or no device: silence.
    // From here until Shutdown stderr points at /dev/null, so nothing SDL or the sound
    // libraries print reaches the screen. Pre: the program writes nothing to stderr meanwhile.
    explicit AdplugPlayer(RendererSource renderer = &PluginAdplugRenderer);
    // Shutdown.
    ~AdplugPlayer() override;
    AdplugPlayer(const AdplugPlayer&) = delete;
    AdplugPlayer& operator=(const AdplugPlayer&) = delete;

    void StartModule(std::span<const uint8_t> module, uint8_t polling, uint8_t chain) override;
    void StopModule() override;

    // An audio device is open.
    bool HasAudio() const;
    // Sounds the PC speaker's bell through the device, over the music or the silence;
    // rings while one sounds are the same beep. Returns false, and sounds nothing, when no
    // device is open (yet). Never waits for the audio thread.
    bool Beep();
    // Blocks until the audio thread has finished set-up, with or without a device.
    void WaitUntilReady();
    AudioStats Stats() const;

    // Asks the audio thread to close the device and end, waits at most ShutdownWaitMs for
    // it, and gives stderr back. A thread that is still busy then (a driver that hangs in
    // open or close) is left to finish on its own with everything it uses; nothing of it
    // touches this object again. The destructor and the process-exit hook call it.
    // Idempotent. Returns false when the thread was left behind.
    bool Shutdown();

  private:
    struct Shared;
    static void AudioThread(std::shared_ptr<Shared> shared, RendererSource source);

    std::shared_ptr<Shared> shared_;
    std::thread audio_thread_;
};

} // namespace korveld
