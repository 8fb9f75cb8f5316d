// The program's real player: AdPlug's HSC player and an emulated OPL2 chip behind an SDL2
// audio device. The device is opened on a thread of its own right after construction; until
// it is open (or for good, when there is none) the player plays silently and says nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "music/player.h"

namespace korveld {

class AdplugRenderer;
class AudioOutputSdl;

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
    // Returns at once; the device is opened in the background. Nothing SDL or the sound
    // libraries print reaches stderr: it points at /dev/null from set-up until the player is
    // destroyed (or, without a device, until set-up has failed). Pre: the program writes
    // nothing to stderr meanwhile.
    AdplugPlayer();
    // Stops, closes the device (ending the audio thread) and frees player and chip.
    ~AdplugPlayer() override;
    AdplugPlayer(const AdplugPlayer&) = delete;
    AdplugPlayer& operator=(const AdplugPlayer&) = delete;

    void StartModule(std::span<const uint8_t> module, uint8_t polling, uint8_t chain) override;
    void StopModule() override;

    // An audio device is open.
    bool HasAudio() const { return has_audio_.load(std::memory_order_acquire); }
    // Blocks until the background set-up has finished, with or without a device.
    void WaitUntilReady();
    AudioStats Stats() const;

    // Closes everything; the destructor and the process-exit hook call it. Idempotent.
    void Shutdown();

  private:
    void OpenDevice();
    static void Fill(void* self, std::span<int16_t> interleaved) noexcept;

    // Guards the fields below against the set-up thread; the audio callback is kept out by
    // the device lock instead.
    mutable std::mutex mutex_;
    std::condition_variable ready_changed_;
    bool ready_ = false; // the set-up thread has finished
    std::thread opener_;
    std::unique_ptr<AudioOutputSdl> output_;
    std::unique_ptr<AdplugRenderer> renderer_;
    std::span<const uint8_t> module_; // what plays, or is to play once the device is open
    bool playing_ = false;
    std::atomic<bool> has_audio_ = false;

    // Written by the callback, read under the device lock.
    AudioStats stats_;
    int64_t started_at_ns_ = 0;
    bool awaiting_first_fill_ = false;
};

} // namespace korveld
