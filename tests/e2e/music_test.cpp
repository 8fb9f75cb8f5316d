// The real program with SDL's disk audio driver: the start song's samples reach the
// audio output while the main menu waits, and the music ends with the program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/support/program.h"
#include "tests/support/raw_samples.h"

namespace korveld {
namespace {

using test::PtyChild;
namespace fs = std::filesystem;

TEST(Music, StartSongReachesTheAudioOutputWhileTheMenuWaits)
{
    const std::string audio =
        (fs::temp_directory_path() / ("korveld-audio-" + std::to_string(getpid()))).string();
    test::ProgramOptions o;
    o.cwd = fs::temp_directory_path().string();
    o.env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio};
    PtyChild pty(test::RunProgram(o), test::ProgramTerminal());
    pty.Settle(300);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // at the main menu
    pty.Settle(50);
    const auto at_menu = test::ReadRawSamples(audio);
    pty.Type("\x1b");
    const int status = pty.Wait(10000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // About a second and a half of 16-bit stereo has been played, and it is music: not
    // silence, and not a constant.
    ASSERT_GT(at_menu.size(), 44100u);
    double energy = 0;
    int16_t lo = 0, hi = 0;
    for (const int16_t s : at_menu) {
        energy += static_cast<double>(s) * s;
        lo = std::min(lo, s);
        hi = std::max(hi, s);
    }
    const double rms = std::sqrt(energy / static_cast<double>(at_menu.size()));
    EXPECT_GT(rms, 300.0);
    EXPECT_LT(lo, -1000);
    EXPECT_GT(hi, 1000);

    // After the end nothing writes to the audio output any more.
    const auto size_at_end = fs::file_size(audio);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(fs::file_size(audio), size_at_end);
    fs::remove(audio);
}

TEST(Music, AnInstalledProgramFindsItsRendererPlugin)
{
    // The installed layout: bin/korveld and the plugin in the plugin folder under the same
    // prefix. With the plugin the start song reaches the audio output; without it the
    // program runs on in silence and never opens the device.
    for (const bool with_plugin : {true, false}) {
        const std::string at = with_plugin ? "with the plugin" : "without the plugin";
        const fs::path prefix =
            fs::temp_directory_path() /
            ("korveld-prefix-" + std::to_string(getpid()) + "-" + std::to_string(with_plugin));
        fs::remove_all(prefix);
        fs::create_directories(prefix / "bin");
        fs::copy_file(KORVELD_PROGRAM, prefix / "bin/korveld");
        if (with_plugin) {
            fs::create_directories(prefix / KORVELD_PLUGIN_DIR);
            fs::copy_file(KORVELD_PLUGIN, prefix / KORVELD_PLUGIN_DIR / "korveld-adplug.so");
        }
        const fs::path audio = prefix / "audio.raw";
        test::ProgramOptions o;
        o.program = (prefix / "bin/korveld").string();
        o.cwd = prefix.string();
        o.env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio.string()};
        PtyChild pty(test::RunProgram(o), test::ProgramTerminal());
        pty.Settle(300);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        pty.Type("\x1b");
        const int status = pty.Wait(10000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << at << ": " << status;
        const auto samples = test::ReadRawSamples(audio);
        const bool sounded = std::any_of(samples.begin(), samples.end(),
                                         [](int16_t s) { return s > 1000 || s < -1000; });
        EXPECT_EQ(sounded, with_plugin) << at;
        EXPECT_EQ(fs::exists(audio), with_plugin) << at;
        fs::remove_all(prefix);
    }
}

TEST(Music, OrderlyEndLeavesAHungAudioDeviceBehind)
{
    // The disk driver writes into a FIFO. Without a reader its open blocks for good; with a
    // reader that never reads, the device plays until the pipe is full and then blocks in
    // every write, and in its close. Either way the program ends as always.
    for (const bool reader : {false, true}) {
        const std::string at = reader ? "hangs in close" : "hangs in open";
        const std::string fifo =
            (fs::temp_directory_path() / ("korveld-fifo-" + std::to_string(getpid()) + "-" + at))
                .string();
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << at;
        const int reader_fd = reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        test::ProgramOptions o;
        o.cwd = fs::temp_directory_path().string();
        o.env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + fifo, "SDL_DISKAUDIODELAY=0"};
        PtyChild pty(test::RunProgram(o), test::ProgramTerminal());
        pty.Settle(300);
        pty.Type("\x1b");
        const int status = pty.Wait(5000);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << at << ": " << status;
        EXPECT_TRUE(test::SameSettings(pty.Current(), pty.original())) << at;
        if (reader_fd >= 0) {
            ::close(reader_fd);
        }
        fs::remove(fifo);
    }
}

} // namespace
} // namespace korveld
