// SDL2 audio output. Only this file sees SDL's audio API. The sound libraries under SDL print
// diagnostics on stderr: ALSA when there is no sound hardware, and again on every underrun it
// recovers from while playing; sound-server clients when their server goes away. From the
// start of set-up until the device is closed, stderr therefore points at /dev/null, so none of
// it lands on a full-screen terminal. stdout is left alone: the screen is drawn there, and
// nothing below SDL writes to it.
#include "music/audio_output_sdl.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace korveld {
namespace {

// Points stderr at /dev/null and returns a duplicate of what it was, or -1 when that failed
// (stderr is then left as it was). Pre: no other thread writes to stderr until it is restored
// (the program writes nothing there while it owns the screen).
int SilenceStderr()
{
    std::fflush(stderr);
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved < 0) {
        return -1;
    }
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) {
        close(saved);
        return -1;
    }
    dup2(null_fd, STDERR_FILENO);
    close(null_fd);
    return saved;
}

void RestoreStderr(int saved)
{
    std::fflush(stderr);
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
}

} // namespace

std::unique_ptr<AudioOutputSdl> AudioOutputSdl::Open(int want_rate_hz, int want_frames, Fill fill,
                                                     void* user)
{
    std::unique_ptr<AudioOutputSdl> out(new AudioOutputSdl(fill, user));
    const int saved_stderr = SilenceStderr();
    // The terminal host owns the signals; SDL must not install handlers of its own.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "korveld");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        RestoreStderr(saved_stderr);
        return nullptr;
    }
    SDL_AudioSpec want{};
    want.freq = want_rate_hz;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(want_frames);
    want.callback = &AudioOutputSdl::Callback;
    want.userdata = out.get();
    SDL_AudioSpec have{};
    out->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (out->device_ == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        RestoreStderr(saved_stderr);
        return nullptr;
    }
    out->rate_hz_ = have.freq;
    out->buffer_frames_ = have.samples;
    out->saved_stderr_ = saved_stderr;
    return out;
}

void AudioOutputSdl::EndThread()
{
    SDL_TLSCleanup();
}

AudioOutputSdl::~AudioOutputSdl()
{
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    RestoreStderr(saved_stderr_);
}

void AudioOutputSdl::Resume()
{
    SDL_PauseAudioDevice(device_, 0);
}
void AudioOutputSdl::Lock()
{
    SDL_LockAudioDevice(device_);
}
void AudioOutputSdl::Unlock()
{
    SDL_UnlockAudioDevice(device_);
}

void AudioOutputSdl::Callback(void* self, uint8_t* stream, int len) noexcept
{
    auto* out = static_cast<AudioOutputSdl*>(self);
    // 16-bit stereo: the buffer is a whole number of 4-byte frames.
    out->fill_(out->user_, std::span<int16_t>(reinterpret_cast<int16_t*>(stream),
                                              static_cast<size_t>(len) / 2));
}

} // namespace korveld
