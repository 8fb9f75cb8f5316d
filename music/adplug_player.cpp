// The real player: a renderer (renderer_api.h) filled into an SDL audio device. Everything the
// audio thread and the callback use sits in one shared block that the thread keeps alive, so the
// player can walk away from a thread stuck in the driver. The main thread starts and stops
// modules under the device lock, so a callback sees either the old state or the new one,
// never a half-made switch. A module started before the device is open is recorded and
// begins the moment it opens.
#include "music/adplug_player.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "console/unique_fd.h"
#include "music/audio_output_sdl.h"
#include "music/speaker_beep.h"

namespace korveld {
namespace {

// 48 kHz is what current sound hardware and servers run at natively; the device may choose
// another rate and the emulator follows it. 1024 frames (21 ms) keep a new song's first
// samples well within 60 ms of its start.
constexpr int WantRateHz = 48000;
constexpr int WantBufferFrames = 1024;

int64_t NowNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Points stderr at /dev/null and returns a duplicate of what it was, or nothing when that
// failed (stderr is then left as it was). ALSA prints there when there is no sound hardware and
// on every underrun it recovers from; sound-server clients when their server goes away. stdout
// is left alone: the screen is drawn there, and nothing below SDL writes to it.
UniqueFd SilenceStderr()
{
    std::fflush(stderr);
    UniqueFd saved(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
    if (!saved) {
        return {};
    }
    const UniqueFd null_fd(open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null_fd) {
        return {};
    }
    dup2(null_fd.get(), STDERR_FILENO);
    return saved;
}

// Puts back the stderr `saved` holds, if any, and lets go of the duplicate.
void RestoreStderr(UniqueFd& saved)
{
    std::fflush(stderr);
    if (saved) {
        dup2(saved.get(), STDERR_FILENO);
        saved.Reset();
    }
}

// The player alive in this process, shut down by the exit hook when the program ends by
// exit() without destroying it: the audio thread must stop before static objects go.
std::atomic<AdplugPlayer*> LivePlayer = nullptr;

void ShutdownLivePlayer()
{
    if (AdplugPlayer* player = LivePlayer.exchange(nullptr)) {
        player->Shutdown();
    }
}

} // namespace

// What the player, its audio thread and the device callback share. `mutex` guards every
// field against the two threads; the callback is kept out by the device lock instead, and
// reads only what is written under it.
struct AdplugPlayer::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;    // set-up has finished, with or without a device
    bool closing = false;  // the player has let go: close the device and end
    bool ended = false;    // the device is closed and the renderer gone
    UniqueFd saved_stderr; // stderr as it was before the audio set-up silenced it
    std::unique_ptr<AudioOutputSdl> output;
    const RendererApi* api = nullptr; // set with `renderer`
    void* renderer = nullptr;
    std::span<const uint8_t> module; // what plays, or is to play once the device is open
    bool playing = false;
    SpeakerBeep beep; // rung by the main thread, mixed in by the callback

    // Written by the callback, read under the device lock.
    AudioStats stats;
    int64_t started_at_ns = 0;
    bool awaiting_first_fill = false;

    static void Fill(void* self, std::span<int16_t> interleaved) noexcept;
};

AdplugPlayer::AdplugPlayer(RendererSource renderer) : shared_(std::make_shared<Shared>())
{
    static const bool hooked = std::atexit(&ShutdownLivePlayer) == 0;
    (void)hooked;
    shared_->saved_stderr = SilenceStderr();
    LivePlayer.store(this);
    audio_thread_ = std::thread(&AdplugPlayer::AudioThread, shared_, renderer);
}

AdplugPlayer::~AdplugPlayer()
{
    AdplugPlayer* self = this;
    LivePlayer.compare_exchange_strong(self, nullptr);
    Shutdown();
}

void AdplugPlayer::AudioThread(std::shared_ptr<Shared> shared, RendererSource source)
{
    // A renderer made here and not (or no longer) handed to the shared block; it goes after
    // the device that calls it.
    struct Renderer {
        const RendererApi* api = nullptr;
        void* renderer = nullptr;
        ~Renderer()
        {
            if (renderer) {
                api->destroy(renderer);
            }
        }
    } made;
    made.api = source();
    std::unique_ptr<AudioOutputSdl> output;
    if (made.api) {
        output = AudioOutputSdl::Open(WantRateHz, WantBufferFrames, &Shared::Fill, shared.get());
    }
    if (output) {
        made.renderer = made.api->create(output->RateHz());
        if (!made.renderer) {
            output.reset();
        }
    }
    {
        std::unique_lock lock(shared->mutex);
        if (output && !shared->closing) {
            // The device is still paused: no callback runs until Resume.
            shared->api = made.api;
            shared->renderer = std::exchange(made.renderer, nullptr);
            shared->stats.rate_hz = output->RateHz();
            shared->stats.buffer_frames = output->BufferFrames();
            if (shared->playing) {
                shared->awaiting_first_fill = shared->api->start(
                    shared->renderer, shared->module.data(), shared->module.size());
            }
            shared->output = std::move(output);
            shared->output->Resume();
        }
        shared->ready = true;
        shared->changed.notify_all();
        shared->changed.wait(lock, [&] { return shared->closing; });
        if (shared->output) {
            output = std::move(shared->output);
        }
    }
    // Closing the device ends the callbacks, which read the renderer from the shared block
    // until then; only afterwards may it leave the block and go.
    output.reset();
    {
        const std::lock_guard lock(shared->mutex);
        if (shared->renderer) {
            made.renderer = std::exchange(shared->renderer, nullptr);
        }
    }
    if (made.renderer) {
        made.api->destroy(std::exchange(made.renderer, nullptr));
    }
    AudioOutputSdl::EndThread();
    const std::lock_guard lock(shared->mutex);
    shared->ended = true;
    shared->changed.notify_all();
}

bool AdplugPlayer::HasAudio() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->output != nullptr;
}

bool AdplugPlayer::Beep()
{
    const std::lock_guard lock(shared_->mutex);
    if (!shared_->output || shared_->closing) {
        return false;
    }
    shared_->beep.Ring();
    return true;
}

void AdplugPlayer::WaitUntilReady()
{
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [this] { return shared_->ready || shared_->closing; });
}

void AdplugPlayer::StartModule(std::span<const uint8_t> module, uint8_t, uint8_t)
{
    // The player always does its own work on its own tick and takes nothing from anyone
    // else's, which is what polling 0 and chain 1 ask for.
    const int64_t now_ns = NowNs();
    Shared& s = *shared_;
    const std::lock_guard lock(s.mutex);
    if (s.closing) {
        return;
    }
    s.module = module;
    s.playing = true;
    if (!s.output) {
        s.started_at_ns = now_ns;
        return;
    }
    const std::lock_guard device(*s.output);
    s.started_at_ns = now_ns;
    s.awaiting_first_fill = s.api->start(s.renderer, module.data(), module.size());
}

void AdplugPlayer::StopModule()
{
    Shared& s = *shared_;
    const std::lock_guard lock(s.mutex);
    if (!s.playing || s.closing) {
        return;
    }
    s.playing = false;
    s.module = {};
    if (s.output) {
        const std::lock_guard device(*s.output);
        s.api->stop(s.renderer);
        s.awaiting_first_fill = false;
    }
}

AudioStats AdplugPlayer::Stats() const
{
    Shared& s = *shared_;
    const std::lock_guard lock(s.mutex);
    if (!s.output) {
        return {};
    }
    const std::lock_guard device(*s.output);
    return s.stats;
}

bool AdplugPlayer::Shutdown()
{
    if (!audio_thread_.joinable()) {
        return true;
    }
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    s.closing = true;
    s.playing = false;
    s.module = {};
    s.changed.notify_all();
    const bool ended = s.changed.wait_for(lock, std::chrono::milliseconds(ShutdownWaitMs),
                                          [&] { return s.ended; });
    RestoreStderr(s.saved_stderr);
    lock.unlock();
    if (ended) {
        audio_thread_.join();
    } else {
        audio_thread_.detach();
    }
    return ended;
}

void AdplugPlayer::Shared::Fill(void* self, std::span<int16_t> interleaved) noexcept
{
    auto* shared = static_cast<Shared*>(self);
    const int64_t begin_ns = NowNs();
    shared->api->render(shared->renderer, interleaved.data(), interleaved.size());
    shared->beep.MixInto(interleaved, shared->stats.rate_hz);
    const int64_t end_ns = NowNs();

    AudioStats& stats = shared->stats;
    const int64_t fill_ns = end_ns - begin_ns;
    const int64_t frames = static_cast<int64_t>(interleaved.size() / 2);
    ++stats.callbacks;
    if (fill_ns * stats.rate_hz > frames * 1'000'000'000) {
        ++stats.late_callbacks;
    }
    if (fill_ns > stats.max_fill_ns) {
        stats.max_fill_ns = fill_ns;
    }
    if (shared->awaiting_first_fill) {
        stats.start_to_first_fill_ns = end_ns - shared->started_at_ns;
        shared->awaiting_first_fill = false;
    }
}

} // namespace korveld
