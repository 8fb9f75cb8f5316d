// The real player: an AdplugRenderer filled into an SDL audio device. The main thread starts
// and stops modules under the device lock, so a callback sees either the old state or the new
// one, never a half-made switch. Set-up runs on its own thread because opening a device can
// take long (sound servers, ALSA probing); a module started before it is done is recorded and
// begins the moment the device opens.
#include "music/adplug_player.h"

#include <chrono>
#include <cstdlib>

#include "music/adplug_renderer.h"
#include "music/audio_output_sdl.h"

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

AdplugPlayer::AdplugPlayer()
{
    static const bool hooked = std::atexit(&ShutdownLivePlayer) == 0;
    (void)hooked;
    LivePlayer.store(this);
    opener_ = std::thread([this] {
        OpenDevice();
        AudioOutputSdl::EndThread();
    });
}

AdplugPlayer::~AdplugPlayer()
{
    AdplugPlayer* self = this;
    LivePlayer.compare_exchange_strong(self, nullptr);
    Shutdown();
}

void AdplugPlayer::OpenDevice()
{
    auto output = AudioOutputSdl::Open(WantRateHz, WantBufferFrames, &AdplugPlayer::Fill, this);
    std::unique_ptr<AdplugRenderer> renderer;
    if (output) {
        renderer = std::make_unique<AdplugRenderer>(output->RateHz());
    }
    const std::lock_guard lock(mutex_);
    if (output) {
        // The device is still paused: no callback runs until Resume.
        renderer_ = std::move(renderer);
        stats_.rate_hz = output->RateHz();
        stats_.buffer_frames = output->BufferFrames();
        if (playing_) {
            awaiting_first_fill_ = renderer_->Start(module_);
        }
        output_ = std::move(output);
        output_->Resume();
        has_audio_.store(true, std::memory_order_release);
    }
    ready_ = true;
    ready_changed_.notify_all();
}

void AdplugPlayer::WaitUntilReady()
{
    std::unique_lock lock(mutex_);
    ready_changed_.wait(lock, [this] { return ready_; });
}

void AdplugPlayer::StartModule(std::span<const uint8_t> module, uint8_t, uint8_t)
{
    // The player always does its own work on its own tick and takes nothing from anyone
    // else's, which is what polling 0 and chain 1 ask for.
    const int64_t now_ns = NowNs();
    const std::lock_guard lock(mutex_);
    module_ = module;
    playing_ = true;
    if (!output_) {
        started_at_ns_ = now_ns;
        return;
    }
    output_->Lock();
    started_at_ns_ = now_ns;
    awaiting_first_fill_ = renderer_->Start(module);
    output_->Unlock();
}

void AdplugPlayer::StopModule()
{
    const std::lock_guard lock(mutex_);
    if (!playing_) {
        return;
    }
    playing_ = false;
    module_ = {};
    if (output_) {
        output_->Lock();
        renderer_->Stop();
        awaiting_first_fill_ = false;
        output_->Unlock();
    }
}

AudioStats AdplugPlayer::Stats() const
{
    const std::lock_guard lock(mutex_);
    if (!output_) {
        return {};
    }
    output_->Lock();
    const AudioStats stats = stats_;
    output_->Unlock();
    return stats;
}

void AdplugPlayer::Shutdown()
{
    if (opener_.joinable()) {
        opener_.join();
    }
    const std::lock_guard lock(mutex_);
    has_audio_.store(false, std::memory_order_release);
    // Closing the device ends the callbacks; only then may the renderer go.
    output_.reset();
    renderer_.reset();
    playing_ = false;
    module_ = {};
}

void AdplugPlayer::Fill(void* self, std::span<int16_t> interleaved) noexcept
{
    auto* player = static_cast<AdplugPlayer*>(self);
    const int64_t begin_ns = NowNs();
    player->renderer_->Render(interleaved);
    const int64_t end_ns = NowNs();

    AudioStats& stats = player->stats_;
    const int64_t fill_ns = end_ns - begin_ns;
    const int64_t frames = static_cast<int64_t>(interleaved.size() / 2);
    ++stats.callbacks;
    if (fill_ns * stats.rate_hz > frames * 1'000'000'000) {
        ++stats.late_callbacks;
    }
    if (fill_ns > stats.max_fill_ns) {
        stats.max_fill_ns = fill_ns;
    }
    if (player->awaiting_first_fill_) {
        stats.start_to_first_fill_ns = end_ns - player->started_at_ns_;
        player->awaiting_first_fill_ = false;
    }
}

} // namespace korveld
