// analyse_song: measures composed modules through the program's own renderer and prints one
// table per song (see tools/song_analysis.h). A development tool: the build never runs it.
//
//   analyse_song [--clicks] [--notes C] [--wav-dir <dir> [--solo C]] [--drums 7,8,9] song.hsc ...
//
// --wav-dir writes the first pass of each song as <dir>/<name>.wav (44.1 kHz 16-bit stereo),
//   with --solo C of channel C (1-9) alone;
// --clicks lists where each click not under a drum is;
// --notes C lists every struck note of channel C (1-9): time, peak and onset figure;
// --drums names the channels (1-9) that carry drums, 7, 8 and 9 unless told.
// Exit status 1 when a file cannot be read or a module is refused.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tools/generated_file.h"
#include "tools/song_analysis.h"

namespace korveld {
namespace {

// Builds the whole WAV image in memory: a 44-byte header whose sizes come from the sample count,
// then the samples. The samples must be left/right pairs, because the header always declares two
// channels.
std::string Wav(std::span<const int16_t> interleaved, int rate_hz)
{
    std::string out;
    // Shifting out the low byte first gives the little-endian order WAV needs, whatever the byte
    // order of the machine.
    const auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
    };
    const auto u16 = [&](uint16_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    };
    const auto data = static_cast<uint32_t>(interleaved.size() * 2);
    out += "RIFF";
    // This size counts everything after itself: 4 bytes for WAVE, 24 for the fmt chunk and 8 for
    // the data chunk's header make 36, plus the samples.
    u32(36 + data);
    out += "WAVEfmt ";
    u32(16);
    // Format 1 is uncompressed PCM; the next field is the channel count.
    u16(1);
    u16(2);
    u32(static_cast<uint32_t>(rate_hz));
    // Bytes per second: a stereo frame of 16-bit samples takes 4 bytes, so 44100 Hz gives 176400.
    u32(static_cast<uint32_t>(rate_hz) * 4);
    u16(4);
    u16(16);
    out += "data";
    u32(data);
    for (const int16_t s : interleaved) {
        // The cast keeps the two's complement bits, so -2 becomes 0xFFFE and is stored as FE FF.
        u16(static_cast<uint16_t>(s));
    }
    return out;
}

void Print(const std::string& name, const SongReport& r, bool list_clicks, int notes_of)
{
    std::printf("%s: %.1f s, %.1f LUFS, peak %.1f dBFS, %d clipped samples, loop step %+.1f LU "
                "(seam %+.1f), %d of %d bars heard distinct\n",
                name.c_str(), r.seconds, r.loudness_lufs, r.peak_dbfs, r.clipped_samples,
                r.loop_step_lu, r.seam_step_lu, r.heard_bars, r.channels[0].bars);
    std::printf("  ch  clicks  masked  >10kHz dB  worst dB  >5kHz dB  <250Hz dB  heard  bars  "
                "same-bar  run  notes  range dB  onset dB  ticks\n");
    for (int c = 0; c < SongChannels; ++c) {
        const ChannelReport& ch = r.channels[size_t(c)];
        if (ch.silent) {
            std::printf("  %d   silent\n", c + 1);
            continue;
        }
        std::printf("  %d   %6d  %6d  %9.1f  %8.1f  %8.1f  %9.1f  %4.0f%%  %3d/%-3d %8d  %3d  "
                    "%5zu  %8.1f  %8.1f  %5d\n",
                    c + 1, ch.clicks, ch.masked_clicks, ch.high_db, ch.worst_high_db,
                    ch.above_5k_db, ch.low_db, 100.0 * ch.sounding, ch.distinct_bars, ch.bars,
                    ch.patterns_with_one_bar, ch.longest_run, ch.notes.size(),
                    ch.loudest_note_db - ch.softest_note_db, ch.onset_db, ch.ticky_onsets);
    }
    if (notes_of >= 1 && notes_of <= SongChannels) {
        for (const NoteMeasure& m : r.channels[size_t(notes_of - 1)].notes) {
            std::printf("  note: channel %d, %.2f s, peak %.1f dBFS, onset %+.1f dB\n", notes_of,
                        double(m.tick) / 18.2, m.level_db, m.onset_db);
        }
    }
    for (const SongReport::Place& k : r.clicks) {
        if (list_clicks) {
            std::printf("  click: channel %d, position %u, row %u, step %.0f\n", k.channel + 1,
                        k.position, k.row, k.step);
        }
    }
}

struct Arguments {
    AnalysisOptions options;
    std::filesystem::path wav_dir;
    std::vector<std::string> files;
    bool list_clicks = false;
    int notes_of = 0;
    int solo = -1;
};

// The drum channels named by a list of digits 1-9 ("789"); other characters are skipped.
std::array<bool, SongChannels> DrumChannels(const char* list)
{
    std::array<bool, SongChannels> drums{};
    for (const char* p = list; *p != '\0'; ++p) {
        if (*p >= '1' && *p <= '9') {
            drums[size_t(*p - '1')] = true;
        }
    }
    return drums;
}

Arguments ParseArguments(int argc, char** argv)
{
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--wav-dir" && has_value) {
            args.wav_dir = argv[++i];
        } else if (arg == "--solo" && has_value) {
            args.solo = std::atoi(argv[++i]) - 1;
        } else if (arg == "--notes" && has_value) {
            args.notes_of = std::atoi(argv[++i]);
        } else if (arg == "--clicks") {
            args.list_clicks = true;
        } else if (arg == "--drums" && has_value) {
            args.options.drums = DrumChannels(argv[++i]);
        } else {
            args.files.emplace_back(arg);
        }
    }
    return args;
}

// Analyses and prints one module, and writes its first pass when asked; 1 on a fault.
int AnalyseFile(const std::string& file, const Arguments& args)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> module((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
    const SongReport report = AnalyseSong(module, args.options);
    if (!in || !report.loaded) {
        std::fprintf(stderr, "%s: not a module the player accepts\n", file.c_str());
        return 1;
    }
    Print(std::filesystem::path(file).filename().string(), report, args.list_clicks, args.notes_of);
    if (args.wav_dir.empty()) {
        return 0;
    }
    const int rate = args.options.rate_hz;
    const auto path = args.wav_dir / std::filesystem::path(file).stem().concat(".wav");
    if (!WriteFileAtomically(path, Wav(RenderFirstPass(module, rate, args.solo), rate))) {
        std::fprintf(stderr, "%s: cannot write\n", path.c_str());
        return 1;
    }
    return 0;
}

int Run(int argc, char** argv)
{
    const Arguments args = ParseArguments(argc, argv);
    if (args.files.empty()) {
        std::fprintf(
            stderr,
            "usage: analyse_song [--clicks] [--notes C] [--wav-dir DIR [--solo C]] [--drums 789] "
            "song.hsc ...\n");
        return 1;
    }
    int status = 0;
    for (const std::string& file : args.files) {
        status |= AnalyseFile(file, args);
    }
    return status;
}

} // namespace
} // namespace korveld

int main(int argc, char** argv)
{
    return korveld::Run(argc, argv);
}
