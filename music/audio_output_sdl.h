// The SDL2 audio device: 16-bit stereo at the rate the device prefers, filled by a callback
// on SDL's audio thread. It is quiet: from set-up to close, whatever SDL or the sound libraries
// below it print on stderr goes to /dev/null, never to the screen.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace korveld {

class AudioOutputSdl {
  public:
    // Fills the whole buffer, interleaved left/right. Runs on the audio thread under the
    // device lock; must not block or allocate.
    using Fill = void (*)(void* user, std::span<int16_t> interleaved) noexcept;

    // Opens the default device for 16-bit stereo at about `want_rate_hz` (the device may pick
    // another rate) with buffers of about `want_frames`. The device starts paused; Resume
    // starts the callbacks. Returns nullptr when there is no working device or driver.
    // Pre: nothing else writes to stderr until the device is closed (it is silenced).
    static std::unique_ptr<AudioOutputSdl> Open(int want_rate_hz, int want_frames, Fill fill,
                                                void* user);

    // Frees what SDL keeps for the calling thread (its error text). A thread that called
    // Open calls this last, before it ends.
    static void EndThread();

    // Closes the device, which waits for a running callback and ends the audio thread, and
    // gives stderr back.
    ~AudioOutputSdl();
    AudioOutputSdl(const AudioOutputSdl&) = delete;
    AudioOutputSdl& operator=(const AudioOutputSdl&) = delete;

    int RateHz() const { return rate_hz_; }
    int BufferFrames() const { return buffer_frames_; }

    void Resume();
    // While locked, no callback runs.
    void Lock();
    void Unlock();

  private:
    AudioOutputSdl(Fill fill, void* user) : fill_(fill), user_(user) {}
    static void Callback(void* self, uint8_t* stream, int len) noexcept;

    Fill fill_;
    void* user_;
    uint32_t device_ = 0;
    int rate_hz_ = 0;
    int buffer_frames_ = 0;
    int saved_stderr_ = -1; // what stderr was before set-up
};

} // namespace korveld
