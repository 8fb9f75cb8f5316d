// SDL2 audio output through the run-time loaded SDL table. Only this file calls SDL's audio
// API.
#include "music/audio_output_sdl.h"

#include "sdl/sdl_api.h"

namespace korveld {

std::unique_ptr<AudioOutputSdl> AudioOutputSdl::Open(int want_rate_hz, int want_frames, Fill fill,
                                                     void* user)
{
    const SdlApi* sdl = LoadedSdl();
    if (!sdl) {
        return nullptr;
    }
    std::unique_ptr<AudioOutputSdl> out(new AudioOutputSdl(*sdl, fill, user));
    // The terminal host owns the signals; SDL must not install handlers of its own.
    sdl->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl->SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "korveld");
    if (sdl->InitSubSystem(SDL_INIT_AUDIO) != 0) {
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
    out->device_ = sdl->OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (out->device_ == 0) {
        sdl->QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    out->rate_hz_ = have.freq;
    out->buffer_frames_ = have.samples;
    return out;
}

void AudioOutputSdl::EndThread()
{
    if (const SdlApi* sdl = LoadedSdl()) {
        sdl->TLSCleanup();
    }
}

AudioOutputSdl::~AudioOutputSdl()
{
    sdl_.CloseAudioDevice(device_);
    sdl_.QuitSubSystem(SDL_INIT_AUDIO);
}

void AudioOutputSdl::Resume()
{
    sdl_.PauseAudioDevice(device_, 0);
}
void AudioOutputSdl::lock()
{
    sdl_.LockAudioDevice(device_);
}
void AudioOutputSdl::unlock()
{
    sdl_.UnlockAudioDevice(device_);
}

void AudioOutputSdl::Callback(void* self, uint8_t* stream, int len) noexcept
{
    auto* out = static_cast<AudioOutputSdl*>(self);
    // 16-bit stereo: the buffer is a whole number of 4-byte frames.
    out->fill_(out->user_, std::span<int16_t>(reinterpret_cast<int16_t*>(stream),
                                              static_cast<size_t>(len) / 2));
}

} // namespace korveld
