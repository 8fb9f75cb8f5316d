// The SDL2 audio device: 16-bit stereo at the rate the device prefers, filled by a callback
// on SDL's audio thread. SDL itself is loaded by the first Open, on the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace korveld {

struct SdlApi;

class AudioOutputSdl {
  public:
    // Fills the whole buffer, interleaved left/right. Runs on the audio thread under the
    // device lock; must not block or allocate.
    using Fill = void (*)(void* user, std::span<int16_t> interleaved) noexcept;

    // Loads SDL if it is not loaded yet and opens the default device for 16-bit stereo at
    // about `want_rate_hz` (the device may pick another rate) with buffers of about
    // `want_frames`. The device starts paused; Resume starts the callbacks. Returns nullptr
    // when there is no SDL, no working driver or no device. May block for as long as the
    // driver takes (a sound server that does not answer, a file that does not open).
    // Pre: stderr points away from the screen (SDL and the sound libraries print there).
    static std::unique_ptr<AudioOutputSdl> Open(int want_rate_hz, int want_frames, Fill fill,
                                                void* user);

    // Frees what SDL keeps for the calling thread (its error text), if SDL is loaded. A
    // thread that called Open calls this last, before it ends.
    static void EndThread();

    // Closes the device, which waits for a running callback and ends SDL's audio thread.
    // May block as long as the driver does.
    ~AudioOutputSdl();
    AudioOutputSdl(const AudioOutputSdl&) = delete;
    AudioOutputSdl& operator=(const AudioOutputSdl&) = delete;

    int RateHz() const { return rate_hz_; }
    int BufferFrames() const { return buffer_frames_; }

    void Resume();
    // The device lock, as a BasicLockable (std::lock_guard): while it is held, no callback
    // runs.
    void lock();
    void unlock();

  private:
    AudioOutputSdl(const SdlApi& sdl, Fill fill, void* user) : sdl_(sdl), fill_(fill), user_(user)
    {
    }
    static void Callback(void* self, uint8_t* stream, int len) noexcept;

    const SdlApi& sdl_;
    Fill fill_;
    void* user_;
    uint32_t device_ = 0;
    int rate_hz_ = 0;
    int buffer_frames_ = 0;
};

} // namespace korveld
