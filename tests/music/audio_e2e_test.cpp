// The player through SDL's real audio path: with the disk driver the device's samples land in
// a file, to be compared with an offline render; without a working driver everything goes on
// silently. Nothing may appear on stdout or stderr while a player lives, either way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hsc_module_builder.h"
#include "music/adplug_player.h"
#include "music/adplug_renderer.h"
#include "music/speaker_beep.h"
#include "tests/support/beep_analysis.h"
#include "tests/support/raw_samples.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace korveld {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// A sanitizer's report is written again to the standard error the test program started with,
// also while a player has silenced stderr or a capture holds it: a crash in the audio thread
// is then seen.
int StartingStderr = -1;
const bool ReportsToStartingStderr = [] {
    StartingStderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    __asan_set_error_report_callback([](const char* report) {
        if (StartingStderr >= 0 && ::write(StartingStderr, report, std::strlen(report)) < 0) {
            return;
        }
    });
    return true;
}();
#endif

using testing_support::HscModuleBuilder;
using testing_support::HscNote;
using testing_support::HscPluck;

// A tune on two channels that sounds from its first tick.
std::vector<uint8_t> Tune()
{
    HscModuleBuilder m(1);
    m.Instrument(0, HscPluck);
    m.Instrument(1, HscPluck);
    const int melody[8] = {69, 72, 76, 74, 72, 69, 67, 64};
    for (int row = 0; row < 64; row += 2) {
        m.Cell(0, row, 0, HscNote(melody[(row / 2) % 8]));
        if (row % 8 == 0) {
            m.Cell(0, row, 1, HscNote(45 + (row / 16) * 2));
        }
    }
    return m.Bytes();
}

// Output of the program's own streams while a test runs. Done() ends the capture and gives
// what it held; on any other way out (a failed ASSERT, an exception) the destructor ends it
// and prints what it held, so that a report written meanwhile (a sanitizer's, a library's)
// is seen with the failure.
struct Captured {
    Captured()
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    ~Captured()
    {
        if (!done_) {
            const std::string held = Done();
            std::fprintf(stderr, "The capture ended early; it held:\n%s\n(end of the capture)\n",
                         held.c_str());
        }
    }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    std::string Done()
    {
        done_ = true;
        return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    }

  private:
    bool done_ = false;
};

// Polls `done` every millisecond for up to 30 s; the audio thread runs in real time.
template <typename F> bool WaitFor(F done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

size_t FirstNonZero(const std::vector<int16_t>& s)
{
    return static_cast<size_t>(std::find_if(s.begin(), s.end(), [](int16_t v) { return v != 0; }) -
                               s.begin());
}

TEST(AdplugPlayer, RunsOnSilentlyAndQuietlyWithoutAWorkingDriver)
{
    // "alsa" finds no card here and the library says so on stderr; the other names fail
    // inside SDL.
    for (const char* driver : {"alsa", "no-such-driver", "pulseaudio"}) {
        setenv("SDL_AUDIODRIVER", driver, 1);
        const std::vector<uint8_t> tune = Tune();
        Captured captured;
        {
            AdplugPlayer player;
            player.StartModule(tune, 0, 1);
            player.WaitUntilReady();
            player.StopModule();
            player.StartModule(tune, 0, 1);
            EXPECT_FALSE(player.HasAudio()) << driver;
            EXPECT_FALSE(player.Beep()) << driver;
            EXPECT_EQ(player.Stats().rate_hz, 0) << driver;
        }
        std::fputs("stderr is back\n", stderr);
        EXPECT_EQ(captured.Done(), "stderr is back\n") << driver;
    }
    unsetenv("SDL_AUDIODRIVER");
}

TEST(AdplugPlayer, OpensNoDeviceWithoutARenderer)
{
    // As when the renderer plugin is missing: the device is never opened (the disk driver
    // would create its file), and the player runs on in silence.
    const auto path = std::filesystem::path(testing::TempDir()) / "korveld_no_renderer.raw";
    std::filesystem::remove(path);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    const std::vector<uint8_t> tune = Tune();
    Captured captured;
    {
        AdplugPlayer player([]() -> const RendererApi* { return nullptr; });
        player.StartModule(tune, 0, 1);
        player.WaitUntilReady();
        EXPECT_FALSE(player.HasAudio());
        EXPECT_EQ(player.Stats().rate_hz, 0);
        player.StopModule();
    }
    EXPECT_EQ(captured.Done(), "");
    EXPECT_FALSE(std::filesystem::exists(path));
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
}

TEST(AdplugPlayer, DeliversTheSongToTheDeviceAndSilenceAfterStop)
{
    const std::vector<uint8_t> tune = Tune();
    for (const bool before_open : {true, false}) {
        const std::string at =
            before_open ? "started before the device opened" : "started on the open device";
        const auto path = std::filesystem::path(testing::TempDir()) / "korveld_disk_audio.raw";
        std::filesystem::remove(path);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "1", 1); // about twenty times real time

        AudioStats stats;
        uint64_t callbacks_after_stop = 0;
        Captured captured;
        {
            AdplugPlayer player;
            if (!before_open) {
                player.WaitUntilReady();
            }
            player.StartModule(tune, 0, 1);
            const uint64_t at_start = player.Stats().callbacks;
            player.WaitUntilReady();
            ASSERT_TRUE(player.HasAudio()) << at;
            stats = player.Stats();
            // Two seconds of song, then a stop and a second of what follows it.
            const uint64_t song_callbacks =
                2 * static_cast<uint64_t>(stats.rate_hz / stats.buffer_frames + 1);
            ASSERT_TRUE(
                WaitFor([&] { return player.Stats().callbacks >= at_start + song_callbacks; }));
            // What the sound libraries print while playing (ALSA on an underrun) is lost too.
            std::fputs("ALSA lib pcm.c: underrun occurred\n", stderr);
            player.StopModule();
            const uint64_t at_stop = player.Stats().callbacks;
            ASSERT_TRUE(
                WaitFor([&] { return player.Stats().callbacks >= at_stop + song_callbacks / 2; }));
            stats = player.Stats();
            callbacks_after_stop = stats.callbacks - at_stop;
        }
        std::fputs("stderr is back\n", stderr);
        EXPECT_EQ(captured.Done(), "stderr is back\n") << at;
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("SDL_DISKAUDIODELAY");

        // The file: silence while the device waited, the song exactly as rendered offline,
        // then silence from the stop to the end.
        const std::vector<int16_t> device = test::ReadRawSamples(path);
        std::filesystem::remove(path);
        AdplugRenderer offline(stats.rate_hz);
        ASSERT_TRUE(offline.Start(tune));
        std::vector<int16_t> want(device.size());
        offline.Render(want);

        const size_t song_at = FirstNonZero(device);
        const size_t want_at = FirstNonZero(want);
        ASSERT_LT(song_at, device.size()) << at;
        const auto last =
            std::find_if(device.rbegin(), device.rend(), [](int16_t v) { return v != 0; });
        const size_t song_end = static_cast<size_t>(device.rend() - last);
        const size_t song_samples = song_end - song_at;
        EXPECT_GE(song_samples, 2u * static_cast<size_t>(stats.rate_hz) * 2) << at;
        ASSERT_LE(want_at + song_samples, want.size()) << at;
        EXPECT_TRUE(std::equal(device.begin() + static_cast<ptrdiff_t>(song_at),
                               device.begin() + static_cast<ptrdiff_t>(song_end),
                               want.begin() + static_cast<ptrdiff_t>(want_at)))
            << at;
        // Every callback after StopModule returned rendered silence.
        const size_t silent_frames = (device.size() - song_end) / 2;
        EXPECT_GE(silent_frames, callbacks_after_stop * static_cast<size_t>(stats.buffer_frames))
            << at;
        EXPECT_GT(stats.callbacks, 0u);
        EXPECT_GE(stats.start_to_first_fill_ns, 0) << at;
    }
}

TEST(AdplugPlayer, RingsTheBellOverTheSongAndOverSilence)
{
    const std::vector<uint8_t> tune = Tune();
    for (const bool song : {false, true}) {
        const char* over = song ? "over the song" : "over silence";
        const auto path = std::filesystem::path(testing::TempDir()) / "korveld_bell_audio.raw";
        std::filesystem::remove(path);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "1", 1);
        AudioStats stats;
        {
            AdplugPlayer player;
            if (song) {
                player.StartModule(tune, 0, 1);
            }
            player.WaitUntilReady();
            ASSERT_TRUE(player.HasAudio()) << over;
            stats = player.Stats();
            const uint64_t second = static_cast<uint64_t>(stats.rate_hz / stats.buffer_frames + 1);
            ASSERT_TRUE(WaitFor([&] { return player.Stats().callbacks >= second / 2; }));
            // Rung again and again: still one beep.
            for (int i = 0; i < 20; ++i) {
                EXPECT_TRUE(player.Beep()) << over;
            }
            const uint64_t at_bell = player.Stats().callbacks;
            ASSERT_TRUE(WaitFor([&] { return player.Stats().callbacks >= at_bell + second; }));
        }
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("SDL_DISKAUDIODELAY");
        std::vector<int16_t> device = test::ReadRawSamples(path);
        std::filesystem::remove(path);
        if (song) {
            // Take the song away: what is left is the bell.
            AdplugRenderer offline(stats.rate_hz);
            ASSERT_TRUE(offline.Start(tune));
            std::vector<int16_t> want(device.size());
            offline.Render(want);
            const size_t at = FirstNonZero(device);
            const size_t want_at = FirstNonZero(want);
            ASSERT_LT(at, device.size());
            for (size_t i = at; i < device.size() && i - at + want_at < want.size(); ++i) {
                device[i] = static_cast<int16_t>(device[i] - want[i - at + want_at]);
            }
        }
        const test::BeepFacts f = test::AnalyseBeep(device, stats.rate_hz, 0);
        ASSERT_TRUE(f.found) << over;
        EXPECT_NEAR(static_cast<double>(f.Frames()) * 1000 / stats.rate_hz, SpeakerBeep::LengthMs,
                    1)
            << over;
        EXPECT_NEAR(f.tone_hz, SpeakerBeep::ToneHz, 2) << over;
        EXPECT_EQ(f.peak, SpeakerBeep::Amplitude) << over;
    }
}

TEST(AdplugPlayer, LeavesADeviceThatHangsInOpenBehindAndGivesStderrBack)
{
    // The disk driver writes to a FIFO without a reader: opening it blocks for good, inside
    // SDL, which then keeps other devices of the process from opening. The player therefore
    // lives in a child process, which reports what went wrong, if anything, as text.
    const auto fifo = std::filesystem::path(testing::TempDir()) /
                      ("korveld_hung_audio_" + std::to_string(getpid()) + ".fifo");
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        ::alarm(20); // a hang ends the child by SIGALRM: the test fails instead of waiting
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", fifo.c_str(), 1);
        std::string failures;
        const std::vector<uint8_t> tune = Tune();
        Captured captured;
        AdplugPlayer player;
        player.StartModule(tune, 0, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (player.HasAudio()) {
            failures += "a device opened; ";
        }
        const auto begin = std::chrono::steady_clock::now();
        if (player.Shutdown()) {
            failures += "the audio thread ended; ";
        }
        // A bound against hanging, far above the wait the player allows itself.
        if (std::chrono::steady_clock::now() - begin > std::chrono::seconds(2)) {
            failures += "Shutdown waited over 2 s; ";
        }
        if (!player.Shutdown()) {
            failures += "a second Shutdown found a thread; ";
        }
        player.StopModule();
        player.StartModule(tune, 0, 1);
        std::fputs("stderr is back\n", stderr);
        if (captured.Done() != "stderr is back\n") {
            failures += "stderr not given back; ";
        }
        const ssize_t written = ::write(report[1], failures.data(), failures.size());
        ::_exit(written == static_cast<ssize_t>(failures.size()) ? 0 : 1);
    }
    ::close(report[1]);
    std::string failures;
    char buf[256];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) {
        failures.append(buf, static_cast<size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(failures, "");
    std::filesystem::remove(fifo);
}

} // namespace
} // namespace korveld
