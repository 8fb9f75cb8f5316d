// Figures of the browser's music stream, for each song and a grid of encoder settings: bits a
// second on the wire (the sound records and each message's WebSocket header), the CPU time
// of rendering and encoding a second of sound (this thread's clock), and how far the decoded
// sound lies from what the renderer made (signal to error, the decoder's delay taken off).
// The renderer alone, at the rate the terminal's device runs, is the first line.
//
//   web_audio_bench [--seconds N]   (of each song; default 60)
#include <opus.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/songs.h"
#include "music/renderer_api.h"
#include "web/opus_stream.h"

namespace korveld {
namespace {

constexpr int FrameMs = OpusStreamPlayer::FrameMs;
// A server WebSocket message of up to 64 KiB has a 4-byte header (2 up to 125 bytes).
constexpr int WsHeaderBytes = 4;

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Keeps every message and the packets in it.
class Recorder final : public SoundSink {
  public:
    bool SendSound(std::string_view message) override
    {
        wire_bytes += static_cast<int64_t>(message.size()) + WsHeaderBytes;
        size_t i = 0;
        while (i < message.size()) {
            const auto tag = static_cast<uint8_t>(message[i]);
            if (tag == 0x08) {
                i += 7;
            } else if (tag == 0x09) {
                i += 1;
            } else {
                const int count = static_cast<uint8_t>(message[i + 5]);
                i += 6;
                for (int k = 0; k < count; ++k) {
                    const size_t n = static_cast<uint8_t>(message[i]) |
                                     static_cast<uint8_t>(message[i + 1]) << 8;
                    packets.emplace_back(message.substr(i + 2, n));
                    i += 2 + n;
                }
            }
        }
        return true;
    }
    int64_t wire_bytes = 0;
    std::vector<std::string> packets;
};

// The song's first `seconds` as the stream's renderer makes them, mono.
std::vector<int16_t> Rendered(int song, int rate_hz, int seconds, double* cpu_s)
{
    const RendererApi* api = LinkedAdplugRenderer();
    void* r = api->create(rate_hz);
    api->start(r, SongModules[static_cast<size_t>(song)].data(),
               SongModules[static_cast<size_t>(song)].size());
    std::vector<int16_t> stereo(static_cast<size_t>(2 * rate_hz / 1000 * FrameMs));
    std::vector<int16_t> mono;
    const double t0 = ThreadCpuSeconds();
    for (int f = 0; f < seconds * 1000 / FrameMs; ++f) {
        api->render(r, stereo.data(), stereo.size());
        for (size_t i = 0; i < stereo.size(); i += 2) {
            mono.push_back(static_cast<int16_t>((stereo[i] + stereo[i + 1]) / 2));
        }
    }
    *cpu_s = ThreadCpuSeconds() - t0;
    api->destroy(r);
    return mono;
}

struct Result {
    double kbit_s = 0;
    double cpu_ms_per_s = 0;
    double snr_db = 0;
};

Result Stream(int song, const OpusStreamSettings& settings, int seconds,
              const std::vector<int16_t>& reference)
{
    OpusStreamPlayer stream(LinkedAdplugRenderer(), settings);
    stream.StartModule(SongModules[static_cast<size_t>(song)], 0, 1);
    stream.SetListening(true);
    Recorder sink;
    const int64_t end_ms = int64_t{seconds} * 1000 - settings.lead_high_ms;
    for (int64_t now = 0; now >= 0 && now < end_ms;) {
        now = stream.Pump(now, sink);
    }
    Result r;
    r.kbit_s = static_cast<double>(sink.wire_bytes) * 8 / 1000 /
               (static_cast<double>(sink.packets.size()) * FrameMs / 1000);
    r.cpu_ms_per_s = static_cast<double>(stream.Figures().encode_ns) / 1e6 /
                     (static_cast<double>(sink.packets.size()) * FrameMs / 1000);

    int error = 0;
    OpusDecoder* d = opus_decoder_create(settings.rate_hz, 1, &error);
    std::vector<int16_t> decoded;
    std::vector<int16_t> pcm(static_cast<size_t>(settings.rate_hz / 1000 * FrameMs));
    for (const std::string& p : sink.packets) {
        const int n = opus_decode(d, reinterpret_cast<const unsigned char*>(p.data()),
                                  static_cast<opus_int32>(p.size()), pcm.data(),
                                  static_cast<int>(pcm.size()), 0);
        decoded.insert(decoded.end(), pcm.begin(), pcm.begin() + std::max(n, 0));
    }
    opus_decoder_destroy(d);
    // The decoder's output lags the input by the encoder's look-ahead: 6.5 ms.
    const size_t delay = static_cast<size_t>(settings.rate_hz * 13 / 2000);
    double signal = 0, noise = 0;
    for (size_t i = 0; i + delay < decoded.size() && i < reference.size(); ++i) {
        const double x = reference[i], y = decoded[i + delay];
        signal += x * x;
        noise += (x - y) * (x - y);
    }
    r.snr_db = 10 * std::log10(signal / std::max(noise, 1.0));
    return r;
}

} // namespace
} // namespace korveld

int main(int argc, char** argv)
{
    using namespace korveld;
    int seconds = 60;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atoi(argv[i + 1]);
        }
    }
    struct Grid {
        int bitrate_bps, complexity;
    };
    const Grid grid[] = {{24000, 0}, {24000, 3},  {32000, 0}, {32000, 3},
                         {32000, 5}, {32000, 10}, {48000, 3}, {48000, 10}};
    std::printf("%d s of each song; CPU of one core, this machine\n", seconds);
    for (int song = 0; song < 5; ++song) {
        double render_s = 0;
        const std::vector<int16_t> reference = Rendered(song, 48000, seconds, &render_s);
        std::printf("song %d: renderer alone at 48 kHz: %.2f ms of CPU a second of sound\n",
                    song + 1, render_s * 1000 / seconds);
        for (const Grid& g : grid) {
            OpusStreamSettings s;
            s.bitrate_bps = g.bitrate_bps;
            s.complexity = g.complexity;
            const Result r = Stream(song, s, seconds, reference);
            std::printf("  %2d kbit/s target, complexity %2d: %5.1f kbit/s on the wire, "
                        "render+encode %.2f ms/s, signal to error %5.1f dB\n",
                        g.bitrate_bps / 1000, g.complexity, r.kbit_s, r.cpu_ms_per_s, r.snr_db);
        }
    }
    return 0;
}
