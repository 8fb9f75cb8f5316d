// Figures of the music path: the cost of each OPL emulator, how far each one's spectrum lies
// from Nuked's, the player's constructor time, the delay from StartModule to the new song's
// first samples in the device buffer, and late callbacks over a minute of real-time play.
// The device figures use SDL's disk driver, which paces itself like a sound card.
//
//   music_bench [--seconds N] [--raw-dir DIR]
//     --seconds N   length of the real-time run (default 60)
//     --raw-dir DIR also write each emulator's render as raw 16-bit stereo for sox
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "assets/songs.h"
#include "music/adplug_player.h"
#include "music/adplug_renderer.h"
#include "tests/music/hsc_module_builder.h"

namespace korveld {
namespace {

using testing_support::BusyNineChannelModule;
using testing_support::HscModuleBuilder;
using testing_support::HscNote;
using testing_support::HscPluck;

// Renders module bytes offline through each OPL emulator to measure cost and spectrum, then drives
// the real player to time its set-up and its buffer fills. The modules, built here or taken from
// the non-empty songs, pass through RenderWith, whose interleaved 16-bit stereo goes to the peak
// and clip counts or to SpectrumDb and Fft. The device part shares the process environment: main
// names the disk driver's output file first, and ConstructorTime and DeviceRun each set
// SDL_AUDIODRIVER before they build a player.
struct Emulator {
    OplEmulator kind;
    const char* name;
};
// Nuked must stay first: SpectraAgainstNuked takes entry 0 as its reference and uses the same
// index to name the other rows.
constexpr Emulator Emulators[] = {{OplEmulator::Nuked, "Nuked"},
                                  {OplEmulator::Woody, "Woody"},
                                  {OplEmulator::Mame, "MAME"},
                                  {OplEmulator::Ken, "Ken"}};

// Counts the calling thread's CPU time only, so time spent preempted is left out, and so is work
// done on other threads. Only the difference of two calls on one thread means anything.
double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A melody, a bass line and a two-voice pad with other waveforms: a song-like load.
std::vector<uint8_t> MelodyModule()
{
    HscModuleBuilder m(1);
    auto bass = HscPluck;
    bass[1] = 0x00;
    bass[3] = 0x12;
    bass[8] = 0x0C;
    auto pad = HscPluck;
    pad[2] = 0x08;
    pad[4] = 0x84;
    pad[5] = 0x84;
    pad[6] = 0x13;
    pad[7] = 0x13;
    pad[8] = 0x06;
    pad[9] = 0x01;
    pad[10] = 0x02;
    m.Instrument(0, HscPluck);
    m.Instrument(1, bass);
    m.Instrument(2, pad);
    m.Instrument(3, pad);
    const int melody[16] = {69, 72, 76, 74, 72, 69, 67, 69, 71, 72, 74, 76, 77, 76, 74, 72};
    // The melody falls on even rows, 32 notes in 64 rows, so the 16-note list plays twice: row 34
    // gives (34 / 2) % 16 = 1, note 72.
    for (int r = 0; r < 64; ++r) {
        if (r % 2 == 0) {
            m.Cell(0, r, 0, HscNote(melody[(r / 2) % 16]));
        }
        // The bass note changes every 16 rows: 45 in rows 0-15, 50 in 16-31, then the same again.
        if (r % 4 == 0) {
            m.Cell(0, r, 1, HscNote(45 + ((r / 16) % 2) * 5));
        }
        // The two pad voices take the same +5 shift as the bass, so the harmony moves together: 57
        // and 64 at row 0, 62 and 69 at row 16.
        if (r % 16 == 0) {
            m.Cell(0, r, 2, HscNote(57 + (r / 16) % 2 * 5));
            m.Cell(0, r, 3, HscNote(64 + (r / 16) % 2 * 5));
        }
    }
    return m.Bytes();
}

// Returns rate_hz * seconds * 2 interleaved samples, left first. Each call builds a new renderer,
// so no state carries over between runs or emulators.
std::vector<int16_t> RenderWith(OplEmulator e, int rate_hz, std::span<const uint8_t> module,
                                int seconds, double* cpu_s = nullptr)
{
    AdplugRenderer r(rate_hz, e);
    r.Start(module);
    std::vector<int16_t> out(static_cast<size_t>(rate_hz) * static_cast<size_t>(seconds) * 2);
    // The clock starts after the renderer is set up and the buffer allocated and zeroed, so the
    // figure holds the rendering alone.
    const double t0 = ThreadCpuSeconds();
    // Callback-sized blocks, as the device asks for them.
    for (size_t at = 0; at < out.size(); at += 2048) {
        // 2048 samples are 1024 stereo frames. The last block may be shorter: 60 s at 44100 Hz is
        // 5292000 samples, which leaves 2016.
        r.Render(std::span(out).subspan(at, std::min<size_t>(2048, out.size() - at)));
    }
    if (cpu_s != nullptr) {
        *cpu_s = ThreadCpuSeconds() - t0;
    }
    return out;
}

void EmulatorCost()
{
    std::printf("Emulator cost, busy 9-channel module, 16-bit stereo, 60 s rendered, best of 3\n");
    std::printf("  %-6s %8s %14s %14s %8s %8s\n", "", "rate", "ms CPU per s", "emulated s/s",
                "peak", "clipped");
    const auto busy = BusyNineChannelModule();
    for (const int rate : {44100, 48000}) {
        for (const Emulator& e : Emulators) {
            double best = 1e9;
            std::vector<int16_t> out;
            for (int run = 0; run < 3; ++run) {
                double cpu = 0;
                out = RenderWith(e.kind, rate, busy, 60, &cpu);
                // The lowest of the three runs is the one least disturbed by the rest of the
                // machine. The peak and clip counts below come from the last run's samples.
                best = std::min(best, cpu);
            }
            int peak = 0;
            size_t clipped = 0;
            for (const int16_t s : out) {
                // Widened to int because the magnitude of -32768 does not fit in 16 bits; the peak
                // can therefore read 32768.
                peak = std::max(peak, std::abs(int{s}));
                clipped += (s == 32767 || s == -32768) ? 1 : 0;
            }
            // With a best of 0.3 s for the 60 s rendered, this prints 5.00 ms per second and 200
            // emulated seconds per second.
            std::printf("  %-6s %8d %14.2f %14.0f %8d %8zu\n", e.name, rate, best * 1000 / 60,
                        60 / best, peak, clipped);
        }
    }
}

// In-place radix-2 transform without scaling. The size must be a power of two, since both the
// index reversal and the doubling passes rely on it.
void Fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    // Puts the input in bit-reversed order. j is a counter that carries from the top bit down: for
    // n = 8, i = 1, 2, 3 gives j = 4, 2, 6.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        // Each pair is swapped only when i is the smaller index; swapping at both would undo it.
        if (i < j) {
            std::swap(a[i], a[j]);
        }
    }
    // Each pass joins neighbouring transforms of len / 2 points into one of len points, 12 passes
    // for 4096. The factor w restarts at 1 for each block.
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * M_PI / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t j = 0; j < len / 2; ++j) {
                const auto u = a[i + j];
                const auto v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Long-term power spectrum of the left channel in dB: 4096-point Hann windows, half overlap.
std::vector<double> SpectrumDb(const std::vector<int16_t>& stereo)
{
    constexpr size_t N = 4096;
    std::vector<double> power(N / 2, 0.0);
    int windows = 0;
    // at counts stereo frames, not samples. A tail shorter than a window is dropped, so 14 s at 48
    // kHz gives 327 windows; the input must hold at least one.
    for (size_t at = 0; at + N <= stereo.size() / 2; at += N / 2) {
        std::vector<std::complex<double>> a(N);
        for (size_t i = 0; i < N; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / (N - 1));
            a[i] = w * stereo[2 * (at + i)];
        }
        Fft(a);
        for (size_t i = 0; i < N / 2; ++i) {
            power[i] += std::norm(a[i]);
        }
        ++windows;
    }
    for (double& p : power) {
        // Power is averaged before the logarithm is taken. The small term keeps silent bins
        // finite, at -90 dB.
        p = 10 * std::log10(p / windows + 1e-9);
    }
    return power;
}

void SpectraAgainstNuked(const char* raw_dir)
{
    std::printf("\nSpectrum against Nuked, 48 kHz, 40 Hz-16 kHz where Nuked is within 60 dB of "
                "its peak\n");
    std::printf("  %-8s %-6s %10s %18s\n", "module", "", "level dB", "mean |diff| dB");
    const int rate = 48000;
    struct Module {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Module> modules = {{"melody", MelodyModule()}, {"busy", BusyNineChannelModule()}};
    const char* const song_names[] = {"song1", "song2", "song3", "song4", "song5"};
    // Names go by song index, so a song keeps its name when an earlier empty one is skipped. Each
    // non-empty entry needs a name in song_names.
    for (size_t n = 0; n < SongModules.size(); ++n) {
        if (!SongModules[n].empty()) {
            modules.push_back({song_names[n], {SongModules[n].begin(), SongModules[n].end()}});
        }
    }
    for (const Module& m : modules) {
        std::vector<std::vector<double>> spectra;
        for (const Emulator& e : Emulators) {
            const auto out = RenderWith(e.kind, rate, m.bytes, 14);
            if (raw_dir != nullptr) {
                // Gives names such as melody_Nuked.raw. The directory must already exist; a file
                // that can't be opened is skipped and the comparison goes on.
                const auto path =
                    std::filesystem::path(raw_dir) / (std::string(m.name) + "_" + e.name + ".raw");
                if (FILE* f = std::fopen(path.c_str(), "wb")) {
                    std::fwrite(out.data(), 2, out.size(), f);
                    std::fclose(f);
                }
            }
            spectra.push_back(SpectrumDb(out));
        }
        const auto& ref = spectra[0];
        const double bin_hz = rate / 4096.0;
        // A bin is about 11.72 Hz wide, so the limits become bins 3 and 1365, the upper one
        // excluded.
        const auto lo = static_cast<size_t>(40 / bin_hz);
        const auto hi = static_cast<size_t>(16000 / bin_hz);
        const double top = *std::max_element(ref.begin(), ref.end());
        for (size_t e = 1; e < spectra.size(); ++e) {
            double level = 0;
            int bins = 0;
            for (size_t i = lo; i < hi; ++i) {
                // Bins far below the reference's peak are left out, as tiny differences in power
                // there would be large in dB.
                if (ref[i] > top - 60) {
                    level += spectra[e][i] - ref[i];
                    ++bins;
                }
            }
            level /= bins;
            double diff = 0;
            for (size_t i = lo; i < hi; ++i) {
                if (ref[i] > top - 60) {
                    // The mean level offset is taken off first, so loudness alone doesn't count as
                    // a difference: an emulator 3 dB louder in every bin shows +3.0 and 0.00.
                    diff += std::abs(spectra[e][i] - level - ref[i]);
                }
            }
            std::printf("  %-8s %-6s %+10.1f %18.2f\n", m.name, Emulators[e].name, level,
                        diff / bins);
        }
    }
}

void SongCost()
{
    // One empty song is enough to skip the whole section.
    if (std::any_of(SongModules.begin(), SongModules.end(),
                    [](SongModule s) { return s.empty(); })) {
        std::printf("\nSongs: not composed yet\n");
        return;
    }
    std::printf("\nThe five songs through Woody (the player's emulator) at 48 kHz, 60 s each\n");
    for (size_t n = 0; n < SongModules.size(); ++n) {
        double cpu = 0;
        const auto out = RenderWith(OplEmulator::Woody, 48000, SongModules[n], 60, &cpu);
        int peak = 0;
        size_t clipped = 0;
        for (const int16_t s : out) {
            peak = std::max(peak, std::abs(int{s}));
            clipped += (s == 32767 || s == -32768) ? 1 : 0;
        }
        std::printf("  song %zu: %.2f ms CPU per s, peak %d, %zu clipped samples\n", n + 1,
                    cpu * 1000 / 60, peak, clipped);
    }
}

double MsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Both times run from the same start, so the set-up figure includes the constructor's. A null
// driver removes the variable and leaves the choice to SDL.
void ConstructorTime(const char* driver)
{
    if (driver != nullptr) {
        setenv("SDL_AUDIODRIVER", driver, 1);
    } else {
        unsetenv("SDL_AUDIODRIVER");
    }
    const auto t0 = std::chrono::steady_clock::now();
    AdplugPlayer player(&LinkedAdplugRenderer); // linked in: no plugin beside bench/
    const double construct_ms = MsSince(t0);
    player.WaitUntilReady();
    const double ready_ms = MsSince(t0);
    std::printf("  %-22s constructor %.3f ms, set-up finished after %.1f ms, device: %s\n",
                driver != nullptr ? driver : "(default drivers)", construct_ms, ready_ms,
                player.HasAudio() ? "yes" : "no");
}

void DeviceRun(const char* driver, int seconds)
{
    // Needed even after ConstructorTime, which leaves its last driver name in the environment.
    setenv("SDL_AUDIODRIVER", driver, 1);
    unsetenv("SDL_DISKAUDIODELAY"); // real-time pacing: one buffer's duration per buffer

    // Declared before the player, so the bytes outlive it.
    std::vector<std::vector<uint8_t>> modules = {MelodyModule(), BusyNineChannelModule()};
    for (const SongModule s : SongModules) {
        if (!s.empty()) {
            modules.emplace_back(s.begin(), s.end());
        }
    }
    AdplugPlayer player(&LinkedAdplugRenderer); // linked in: no plugin beside bench/
    player.WaitUntilReady();
    if (!player.HasAudio()) {
        std::printf("  %s: no device\n", driver);
        return;
    }
    // Switch songs twice a second at uneven moments; a stop now and then.
    std::vector<double> latencies_ms;
    const auto t0 = std::chrono::steady_clock::now();
    // Time is checked only before each start, so the run can pass the requested length by one
    // sleep, 400 to 599 ms.
    for (int i = 0; MsSince(t0) < seconds * 1000.0; ++i) {
        // Every seventh start (i = 6, 13, ...) follows a stop, so starting from silence is
        // measured besides switching songs.
        if (i % 7 == 6) {
            player.StopModule();
        }
        player.StartModule(modules[static_cast<size_t>(i) % modules.size()], 0, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(400 + (i * 37) % 200));
        const AudioStats s = player.Stats();
        // A negative value means no delay to record for this start, and it is left out of the
        // figures.
        if (s.start_to_first_fill_ns >= 0) {
            latencies_ms.push_back(static_cast<double>(s.start_to_first_fill_ns) / 1e6);
        }
    }
    const AudioStats s = player.Stats();
    // Sorted so that front and back are the minimum and maximum printed below.
    std::sort(latencies_ms.begin(), latencies_ms.end());
    double mean = 0;
    for (const double l : latencies_ms) {
        mean += l / static_cast<double>(latencies_ms.size());
    }
    // For example, 1024 frames at 48000 Hz last 21.3 ms.
    const double period_ms = 1000.0 * s.buffer_frames / s.rate_hz;
    std::printf("  %s: %d Hz, %d frames per buffer (%.1f ms)\n", driver, s.rate_hz, s.buffer_frames,
                period_ms);
    if (!latencies_ms.empty()) {
        std::printf("    StartModule to first samples in the buffer, %zu starts: min %.2f ms, "
                    "mean %.2f ms, max %.2f ms\n",
                    latencies_ms.size(), latencies_ms.front(), mean, latencies_ms.back());
    }
    std::printf("    %d s: %llu callbacks, %llu late (underruns), longest fill %.3f ms\n", seconds,
                static_cast<unsigned long long>(s.callbacks),
                static_cast<unsigned long long>(s.late_callbacks),
                static_cast<double>(s.max_fill_ns) / 1e6);
}

} // namespace
} // namespace korveld

int main(int argc, char** argv)
{
    int seconds = 60;
    const char* raw_dir = nullptr;
    // Options are read as flag and value pairs. A last flag without a value is ignored, and an
    // unknown flag is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            // atoi gives 0 for text that isn't a number, which becomes a run of 1 s.
            seconds = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--raw-dir") == 0) {
            raw_dir = argv[i + 1];
        }
    }
    const auto disk_file = std::filesystem::temp_directory_path() / "korveld_music_bench.raw";
    setenv("SDL_DISKAUDIOFILE", disk_file.c_str(), 1);
    korveld::EmulatorCost();
    korveld::SpectraAgainstNuked(raw_dir);
    korveld::SongCost();
    std::printf("\nPlayer set-up\n");
    korveld::ConstructorTime(nullptr);
    korveld::ConstructorTime("disk");
    korveld::ConstructorTime("no-such-driver");
    std::printf("\nReal-time play through the device\n");
    korveld::DeviceRun("disk", seconds);
    // The player in DeviceRun has been destroyed by now, so the file is removed after its last
    // use.
    std::filesystem::remove(disk_file);
    std::fflush(stdout);
    return 0;
}
