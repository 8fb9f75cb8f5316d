// The stream's clock is the host's: frame k of a stream is due at anchor + k * 20 ms, and a
// pump renders frames until the last one made is lead_high_ms past now. The OPL2 is a mono chip
// (the renderer writes the same sample to both channels), so the stream is mono: half the
// bits and half the encoder's work of stereo for the same sound.
#include "web/opus_stream.h"

#include <opus.h>
#include <time.h>

#include <algorithm>
#include <utility>

#include "web/vga_protocol.h"

namespace korveld {

namespace {

// The largest packet libopus writes for one frame.
constexpr int MaxPacketBytes = 1275;
// A stop or packets the sink refused are offered again this much later.
constexpr int64_t RetryMs = OpusStreamPlayer::FrameMs;

int64_t ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

void PutU16(std::string& out, size_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void PutU32(std::string& out, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

} // namespace

OpusStreamPlayer::OpusStreamPlayer(const RendererApi* api, OpusStreamSettings settings)
    : settings_(settings), api_(api)
{
}

OpusStreamPlayer::~OpusStreamPlayer()
{
    if (renderer_ != nullptr) {
        api_->destroy(renderer_);
    }
    if (encoder_ != nullptr) {
        opus_encoder_destroy(encoder_);
    }
}

bool OpusStreamPlayer::MakeRenderer()
{
    if (renderer_ != nullptr) {
        return true;
    }
    int error = OPUS_OK;
    encoder_ = opus_encoder_create(settings_.rate_hz, 1, OPUS_APPLICATION_AUDIO, &error);
    if (encoder_ != nullptr && error == OPUS_OK) {
        renderer_ = api_->create(settings_.rate_hz);
    }
    if (renderer_ == nullptr) {
        if (encoder_ != nullptr) {
            opus_encoder_destroy(std::exchange(encoder_, nullptr));
        }
        api_ = nullptr; // no sound, for good
        return false;
    }
    opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(settings_.bitrate_bps));
    opus_encoder_ctl(encoder_, OPUS_SET_COMPLEXITY(settings_.complexity));
    opus_encoder_ctl(encoder_, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
    opus_encoder_ctl(encoder_, OPUS_SET_VBR_CONSTRAINT(1));
    const size_t frame = static_cast<size_t>(settings_.rate_hz / 1000 * FrameMs);
    stereo_.resize(2 * frame);
    mono_.resize(frame);
    return true;
}

void OpusStreamPlayer::StartModule(std::span<const uint8_t> module, uint8_t, uint8_t)
{
    // Rendering happens on the caller's own thread at its pumps: polling 0 and chain 1 ask for
    // nothing more. The module goes to the renderer when the page first listens to it.
    if (!HasSound()) {
        return;
    }
    DropHeld();
    module_ = module;
    module_waits_ = true;
    playing_ = true;
    start_due_ = true;
    stop_due_ = false;
}

void OpusStreamPlayer::StopModule()
{
    if (!HasSound() || !playing_) {
        return;
    }
    if (renderer_ != nullptr && !module_waits_) {
        api_->stop(renderer_);
    }
    DropHeld();
    module_ = {};
    module_waits_ = false;
    playing_ = false;
    start_due_ = false;
    stop_due_ = page_playing_;
}

// The renderer made and the module that waits started, once the page listens. False, and
// nothing plays, when there is no renderer or it refuses the module.
bool OpusStreamPlayer::Ready()
{
    if (!MakeRenderer()) {
        playing_ = false;
        return false;
    }
    if (module_waits_) {
        module_waits_ = false;
        playing_ = api_->start(renderer_, module_.data(), module_.size());
        opus_encoder_ctl(encoder_, OPUS_RESET_STATE);
    }
    if (!playing_) {
        start_due_ = false;
        stop_due_ = page_playing_;
    }
    return playing_;
}

void OpusStreamPlayer::SetListening(bool on)
{
    if (on == listening_) {
        return;
    }
    listening_ = on;
    DropHeld();
    if (on) {
        start_due_ = playing_;
    } else {
        start_due_ = false;
        stop_due_ = page_playing_;
    }
}

std::string OpusStreamPlayer::StartRecord() const
{
    std::string out(1, static_cast<char>(vga::tag::SoundStart));
    PutU32(out, static_cast<uint32_t>(settings_.rate_hz));
    out.push_back(1); // channels
    out.push_back(static_cast<char>(FrameMs));
    return out;
}

void OpusStreamPlayer::AppendFrame(std::string& packets)
{
    api_->render(renderer_, stereo_.data(), stereo_.size());
    for (size_t i = 0; i < mono_.size(); ++i) {
        mono_[i] = static_cast<int16_t>((stereo_[2 * i] + stereo_[2 * i + 1]) / 2);
    }
    unsigned char packet[MaxPacketBytes];
    const opus_int32 n =
        opus_encode(encoder_, mono_.data(), static_cast<int>(mono_.size()), packet, sizeof packet);
    // An encoder error is a frame the page skips over (a packet of no bytes).
    const size_t bytes = n > 0 ? static_cast<size_t>(n) : 0;
    PutU16(packets, bytes);
    packets.append(reinterpret_cast<const char*>(packet), bytes);
}

int64_t OpusStreamPlayer::Pump(int64_t now_ms, SoundSink& sink)
{
    if (!Active() || !Ready()) {
        if (stop_due_) {
            const std::string stop(1, static_cast<char>(vga::tag::SoundStop));
            if (sink.SendSound(stop)) {
                stop_due_ = false;
                page_playing_ = false;
                figures_.bytes_sent += static_cast<int64_t>(stop.size());
            }
        }
        return stop_due_ ? now_ms + RetryMs : -1;
    }
    if (!held_.empty()) {
        if (held_due_ms_ <= now_ms) {
            DropHeld(); // too late to sound
        } else if (!OfferHeld(sink)) {
            return std::min(now_ms + RetryMs, held_due_ms_);
        }
    }
    const auto made_until = [this] { return anchor_ms_ + int64_t{frames_} * FrameMs; };
    if (start_due_) {
        anchor_ms_ = now_ms;
        frames_ = 0;
    } else if (made_until() < now_ms) {
        anchor_ms_ += now_ms - made_until(); // late: the stream's clock moves on to now
    }
    if (!start_due_ && made_until() - now_ms > settings_.lead_low_ms) {
        return made_until() - settings_.lead_low_ms;
    }

    const int64_t begin_ns = ThreadCpuNs();
    held_ = start_due_ ? StartRecord() : std::string();
    held_due_ms_ = made_until();
    held_.push_back(static_cast<char>(vga::tag::Sound));
    PutU32(held_, frames_);
    const size_t count_at = held_.size();
    held_.push_back(0);
    held_count_ = 0;
    while (made_until() < now_ms + settings_.lead_high_ms && held_count_ < 255) {
        AppendFrame(held_);
        ++frames_;
        ++held_count_;
    }
    held_[count_at] = static_cast<char>(held_count_);
    figures_.encode_ns += ThreadCpuNs() - begin_ns;
    if (!OfferHeld(sink)) {
        return std::min(now_ms + RetryMs, held_due_ms_);
    }
    return made_until() - settings_.lead_low_ms;
}

bool OpusStreamPlayer::OfferHeld(SoundSink& sink)
{
    if (!sink.SendSound(held_)) {
        return false;
    }
    figures_.packets_sent += held_count_;
    figures_.bytes_sent += static_cast<int64_t>(held_.size());
    start_due_ = false; // it began the stream if one was due: nothing changes it while held
    stop_due_ = false;
    page_playing_ = true;
    held_.clear();
    held_count_ = 0;
    return true;
}

void OpusStreamPlayer::DropHeld()
{
    // A dropped start stays due: the next message made begins the stream anew.
    figures_.packets_dropped += held_count_;
    held_.clear();
    held_count_ = 0;
}

} // namespace korveld
