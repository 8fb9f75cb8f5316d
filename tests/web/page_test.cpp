// The page in a real browser (headless chromium through its DevTools protocol): fed the
// program's messages it draws the same pixels as the window's raster, at both blink phases,
// and the keys typed into it reach the program as the same pairs. Skipped, with a message,
// where chromium or python3-websocket is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <string>

#include "assets/songs.h"
#include "music/renderer_api.h"
#include "tests/support/read_all.h"
#include "tests/support/shell_run.h"
#include "tests/support/temp_dir.h"
#include "web/opus_stream.h"
#include "web/vga_encoder.h"
#include "web/vga_input_decoder.h"
#include "window/picture.h"
#include "window/vga_raster.h"

namespace korveld {
namespace {

// Runs the built page in chromium through a Python driver and compares what comes back with the
// program's own code. RunDriver writes the messages as base64 lines into a temporary directory,
// and the driver leaves screenshots, sound reports and the messages the page sent there. The tests
// read those files while the Driver still exists, decode them, and hold them against VgaRaster,
// the input decoders or the renderer. A driver that ends with SkipStatus skips the test, and any
// other status but 0 fails it, so the status is checked before any file is read.
constexpr int SkipStatus = 77;

// Turns three bytes into four digits, so that a binary message, which may hold a newline, fits on
// one line of the feed. A lone "M" (0x4D) gives the digits 19 and 16 and two pads: "TQ==".
std::string Base64(std::string_view bytes)
{
    static constexpr char Digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= static_cast<uint8_t>(bytes[i + 2]);
        out += Digits[(v >> 18) & 63];
        out += Digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? Digits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? Digits[v & 63] : '=';
    }
    return out;
}

// Gathers six bits per digit and gives out a byte whenever eight are there. For "TQ==" the 12 bits
// give one byte, and the 4 left over are dropped.
std::string FromBase64(std::string_view text)
{
    std::string out;
    uint32_t v = 0;
    int bits = 0;
    for (const char c : text) {
        int d = -1;
        if (c >= 'A' && c <= 'Z')
            d = c - 'A';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            d = c - '0' + 52;
        else if (c == '+')
            d = 62;
        else if (c == '/')
            d = 63;
        // Pads and line ends are passed over, so no length or padding is checked.
        if (d < 0)
            continue;
        v = v << 6 | static_cast<uint32_t>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xFF);
        }
    }
    return out;
}

// A screen that shows every byte in colours of every kind: the line characters beside each
// other (the ninth dot), blinking cells, a cursor, a palette other than the standard one.
TextScreen TestScreen()
{
    TextScreen s;
    // Fills three runs of 256 cells, from 0, 400 and 800: every byte in its own attribute, every
    // byte in one fixed attribute, and the characters 0xC0 to 0xDF in order.
    for (int i = 0; i < 256; ++i) {
        s.cells[static_cast<size_t>(i)] = Cell{static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
        s.cells[static_cast<size_t>(400 + i)] = Cell{static_cast<uint8_t>(i), 0x1E};
        s.cells[static_cast<size_t>(800 + i)] =
            Cell{static_cast<uint8_t>(0xC0 + i % 32), static_cast<uint8_t>(0x70 | (i % 16))};
    }
    for (int i = 1200; i < ScreenCells; ++i) {
        // 7 shares no factor with 256, so any 256 cells in a row go through all attributes.
        s.cells[static_cast<size_t>(i)] =
            Cell{static_cast<uint8_t>('A' + i % 26), static_cast<uint8_t>(i * 7 % 256)};
    }
    for (size_t k = 0; k < s.dac.size(); ++k) {
        // Values stay within 0 to 63, the range of a VGA DAC, and 37 shares no factor with 64, so
        // 64 values in a row all differ. A swapped component or entry then shows as a wrong pixel.
        s.dac[k] = static_cast<uint8_t>((k * 37 + 11) % 64);
    }
    s.cursor_col = 33;
    s.cursor_row = 7;
    s.cursor_shape = 0x0506;
    return s;
}

// Each dot is a palette entry. Its three values are widened to 8 bits, giving three bytes per
// pixel in the order the screenshots are compared in.
std::string Rgb(const VgaRaster& raster, const Dac& dac)
{
    std::string out;
    out.reserve(RasterWidth * RasterHeight * 3);
    for (const uint8_t d : raster.dots()) {
        for (int k = 0; k < 3; ++k) {
            out += static_cast<char>(DacTo8(dac[static_cast<size_t>(d) * 3 + k]));
        }
    }
    return out;
}

struct Driver {
    test::TempDir dir;
    test::ShellRun run;
};

// Runs the driver on the page fed `messages`, with the given extra arguments.
void RunDriver(Driver& d, const std::vector<std::string>& messages, const std::string& extra)
{
    {
        // The inner block closes the file, so all lines are written out before the driver starts.
        std::ofstream feed(d.dir.path / "feed.b64");
        for (const auto& m : messages) {
            feed << Base64(m) << "\n";
        }
    }
    // `extra` goes into the shell command as it stands, so a caller has to quote an argument that
    // needs it, as the key test does.
    d.run = test::RunShell(
        std::string("/usr/bin/python3 " KORVELD_SOURCE_DIR
                    "/tests/web/chromium_driver.py --url 'file://" KORVELD_BINARY_DIR
                    "/korveld.html#test' --feed ") +
        (d.dir.path / "feed.b64").string() + " --out " + d.dir.path.string() + " " + extra);
}

TEST(WebPage, DrawsThePixelsOfTheWindowAtBothBlinkPhases)
{
    const LoadedFont font = LoadCp437Font("");
    if (!font.error.empty()) {
        GTEST_SKIP() << font.error;
    }
    const TextScreen screen = TestScreen();
    VgaEncoder encoder;
    Driver d;
    // 0 ms: text and cursor shown; 343 ms is retrace 24, where both are off.
    RunDriver(d, {GlyphsMessage(font.font), encoder.FullState(screen)}, "--at 0 --at 343");
    if (d.run.status == SkipStatus) {
        GTEST_SKIP() << d.run.output;
    }
    ASSERT_EQ(d.run.status, 0) << d.run.output;
    struct Case {
        int ms;
        BlinkPhases phases;
    };
    for (const Case c : {Case{0, {true, true}}, Case{343, {false, false}}}) {
        VgaRaster raster(font.font);
        raster.Compose(screen, c.phases);
        const std::string expected = Rgb(raster, screen.dac);
        const std::string shot =
            test::ReadAll(d.dir.path / ("shot-" + std::to_string(c.ms) + ".rgb"));
        // Stops here on a difference in size, because the loop walks the screenshot and reads the
        // expected picture at the same offsets.
        ASSERT_EQ(shot.size(), expected.size()) << c.ms;
        int wrong = 0, first = -1;
        for (size_t i = 0; i < shot.size(); i += 3) {
            if (shot.compare(i, 3, expected, i, 3) != 0) {
                // Keeps the number of the first wrong pixel, not of its byte, so that the
                // remainder and quotient by the width give x and y.
                first = first < 0 ? static_cast<int>(i / 3) : first;
                ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "at " << c.ms << " ms, first wrong pixel x " << first % RasterWidth
                            << " y " << first / RasterWidth;
    }
}

// The Motion settings the page sent, in order, as "0" and "1".
std::string MotionsSent(const Driver& d)
{
    std::string motions;
    std::ifstream sent(d.dir.path / "sent.txt");
    for (std::string line; std::getline(sent, line);) {
        // DecodeMotion gives nothing for a message of another kind, so other input the page sent
        // is passed over.
        if (const auto reduced = DecodeMotion(FromBase64(line))) {
            motions += *reduced ? '1' : '0';
        }
    }
    return motions;
}

TEST(WebPage, ReducedMotionHoldsTheBlinkOnAndAsksTheProgramForIt)
{
    const LoadedFont font = LoadCp437Font("");
    if (!font.error.empty()) {
        GTEST_SKIP() << font.error;
    }
    const TextScreen screen = TestScreen();
    VgaEncoder encoder;
    struct Case {
        const char* what;
        std::string args;
        BlinkPhases at_343_ms; // retrace 24: both phases off where things blink
        std::string motions;
    };
    // The page reports its setting once as it starts and again on a click. "10" is thus reduced
    // motion taken from the browser and then turned off, and "01" the other way round.
    const Case cases[] = {
        {"no preference", "", {false, false}, "0"},
        {"the browser prefers reduced motion", "--reduced-motion", {true, true}, "1"},
        {"turned off with the page's control",
         "--reduced-motion --click calm",
         {false, false},
         "10"},
        {"turned on with the page's control", "--click calm", {true, true}, "01"},
    };
    for (const Case& c : cases) {
        Driver d;
        // Each case opens a new page, so the feed has to hold the font and the whole screen again.
        RunDriver(d, {GlyphsMessage(font.font), encoder.FullState(screen)}, "--at 343 " + c.args);
        if (d.run.status == SkipStatus) {
            GTEST_SKIP() << d.run.output;
        }
        ASSERT_EQ(d.run.status, 0) << c.what << ": " << d.run.output;
        VgaRaster raster(font.font);
        raster.Compose(screen, c.at_343_ms);
        const std::string expected = Rgb(raster, screen.dac);
        const std::string shot = test::ReadAll(d.dir.path / "shot-343.rgb");
        ASSERT_EQ(shot.size(), expected.size()) << c.what;
        int wrong = 0;
        for (size_t i = 0; i < shot.size(); i += 3) {
            wrong += shot.compare(i, 3, expected, i, 3) != 0;
        }
        EXPECT_EQ(wrong, 0) << c.what;
        EXPECT_EQ(MotionsSent(d), c.motions) << c.what;
    }
}

TEST(WebPage, KeysTypedInTheBrowserArriveAsEnhancedKeyboardPairs)
{
    VgaEncoder encoder;
    Driver d;
    // [key, code, text, modifiers (Alt 1, Ctrl 2, Meta 4, Shift 8)]
    const std::string keys = R"([["a","KeyA","a",0],["A","KeyA","A",8],["Enter","Enter","",0],)"
                             R"(["Escape","Escape","",0],["ArrowUp","ArrowUp","",0],)"
                             R"(["c","KeyC","",2],["x","KeyX","",1],["é","Digit2","é",0]])";
    RunDriver(d, {encoder.FullState(TextScreen{})}, "--type-keys '" + keys + "'");
    if (d.run.status == SkipStatus) {
        GTEST_SKIP() << d.run.output;
    }
    ASSERT_EQ(d.run.status, 0) << d.run.output;
    std::vector<TermEvent> events;
    std::ifstream sent(d.dir.path / "sent.txt");
    for (std::string line; std::getline(sent, line);) {
        // Adds to the same list for each line, so the events stay in the order in which the page
        // sent them.
        DecodeVgaInput(FromBase64(line), events);
    }
    std::string got;
    for (const auto& e : events) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%s%02X%02X ", e.type == TermEvent::Type::Break ? "B" : "",
                      e.key.scan, e.key.ch);
        got += buf;
    }
    // Each group is a scan code and a character in hex. Shift changes only the character (1E61,
    // 1E41), Ctrl+C arrives as a break with an empty key, Alt+X has no character, and é has no
    // scan code but its code page 437 character, 82.
    EXPECT_EQ(got, "1E61 1E41 1C0D 011B 48E0 B0000 2D00 0082 ");
}

// The messages of a song's stream over `ms` of the host's clock, pumped as the host would.
class StreamRecorder final : public SoundSink {
  public:
    // Accepts everything, so no packet is dropped or offered twice and the recording is the
    // complete stream.
    bool SendSound(std::string_view message) override
    {
        messages.emplace_back(message);
        return true;
    }
    std::vector<std::string> messages;
};

// A number or a string of the driver's flat JSON report; "" when it is missing.
std::string JsonField(const std::string& json, const std::string& name)
{
    std::smatch m;
    // The name becomes part of the pattern unescaped, so it must be free of regex characters. A
    // string value comes back with its quotes.
    const std::regex number("\"" + name + "\": *(-?[0-9.e+-]+|true|false|\"[^\"]*\")");
    return std::regex_search(json, m, number) ? m[1].str() : "";
}

TEST(WebPage, DecodesTheMusicToTheLevelTheProgramRendered)
{
    const LoadedFont font = LoadCp437Font("");
    if (!font.error.empty()) {
        GTEST_SKIP() << font.error;
    }
    OpusStreamPlayer stream(LinkedAdplugRenderer());
    stream.StartModule(SongModules[0], 0, 1);
    stream.SetListening(true);
    StreamRecorder sink;
    // Jumps straight to each time the stream asks for, so three seconds of music take no real
    // waiting. A negative answer ends the loop as well.
    for (int64_t now = 0; now >= 0 && now < 3'000;) {
        now = stream.Pump(now, sink);
    }
    const int64_t packets = stream.Figures().packets_sent;
    // The program's own render of the same frames, as its mono stream takes them.
    const RendererApi* api = LinkedAdplugRenderer();
    void* renderer = api->create(stream.settings().rate_hz);
    ASSERT_TRUE(api->start(renderer, SongModules[0].data(), SongModules[0].size()));
    // Each packet stands for 960 samples, so 1920 stereo values. The packet count includes the
    // lead, which makes the render a little longer than three seconds.
    std::vector<int16_t> stereo(static_cast<size_t>(packets * 2 * 48 * OpusStreamPlayer::FrameMs));
    api->render(renderer, stereo.data(), stereo.size());
    api->destroy(renderer);
    double sum = 0;
    for (size_t i = 0; i < stereo.size(); i += 2) {
        sum += static_cast<double>(stereo[i]) * stereo[i];
    }
    // Division by 32768 brings 16-bit samples to the scale of -1 to 1 on which the page's level is
    // compared.
    const double rendered_rms = std::sqrt(sum / static_cast<double>(stereo.size() / 2)) / 32768;

    VgaEncoder encoder;
    std::vector<std::string> messages = {GlyphsMessage(font.font), encoder.FullState(TextScreen{})};
    messages.insert(messages.end(), sink.messages.begin(), sink.messages.end());
    struct Case {
        const char* what;
        const char* args;
        bool decodes;
    };
    const Case cases[] = {
        {"a browser with WebCodecs", "--sound", true},
        {"a browser without", "--sound --no-webcodecs", false},
    };
    for (const Case& c : cases) {
        Driver d;
        RunDriver(d, messages, c.args);
        if (d.run.status == SkipStatus) {
            GTEST_SKIP() << d.run.output;
        }
        ASSERT_EQ(d.run.status, 0) << c.what << ": " << d.run.output;
        const std::string report = test::ReadAll(d.dir.path / "sound.json");
        std::string listens;
        std::ifstream sent(d.dir.path / "sent.txt");
        for (std::string line; std::getline(sent, line);) {
            // Other messages decode to nothing here, so `listens` holds just the page's requests
            // to turn the sound on or off.
            if (const auto on = DecodeListen(FromBase64(line))) {
                listens += *on ? '1' : '0';
            }
        }
        if (!c.decodes) {
            EXPECT_EQ(listens, "") << c.what << ": the program is never asked for sound";
            EXPECT_EQ(JsonField(report, "decoded"), "0") << c.what;
            EXPECT_NE(JsonField(report, "title").find("No music"), std::string::npos)
                << c.what << ": " << report;
            // The checks that follow need decoded sound, which this browser cannot give.
            continue;
        }
        EXPECT_EQ(listens, "1") << c.what;
        EXPECT_EQ(JsonField(report, "errors"), "0") << report;
        // The page must decode exactly as many packets as were sent, so one lost or decoded twice
        // fails even if the level fits.
        EXPECT_EQ(JsonField(report, "decoded"), std::to_string(packets)) << report;
        // The leading "0" turns a missing field into 0, where std::stod would throw on an empty
        // string, and "0.12" still reads as 0.12. The check after it keeps a zero out of the
        // logarithm.
        const double page_rms = std::stod("0" + JsonField(report, "rms"));
        ASSERT_GT(page_rms, 0) << report;
        // These are levels and not squares, hence 20 times the logarithm. 3 dB allows a factor of
        // about 1.41 either way.
        EXPECT_LT(std::abs(20 * std::log10(page_rms / rendered_rms)), 3.0)
            << "page " << page_rms << ", program " << rendered_rms;
    }
}

TEST(WebPage, DropsWhatItHoldsOfASongWhenTheProgramStopsItOrStartsAnother)
{
    const LoadedFont font = LoadCp437Font("");
    if (!font.error.empty()) {
        GTEST_SKIP() << font.error;
    }
    // Six seconds of one song, all scheduled once decoded; then a stop, or another song.
    const auto song = [](size_t n, int64_t ms) {
        OpusStreamPlayer stream(LinkedAdplugRenderer());
        stream.StartModule(SongModules[n], 0, 1);
        stream.SetListening(true);
        StreamRecorder sink;
        for (int64_t now = 0; now >= 0 && now < ms;) {
            now = stream.Pump(now, sink);
        }
        return std::pair(sink.messages, stream.Figures().packets_sent);
    };
    const auto [first, first_frames] = song(0, 6'000);
    const auto [second, second_frames] = song(1, 1'000);
    VgaEncoder encoder;
    std::vector<std::string> messages = {GlyphsMessage(font.font), encoder.FullState(TextScreen{})};
    messages.insert(messages.end(), first.begin(), first.end());
    struct Case {
        const char* what;
        std::vector<std::string> then;
        int64_t at_most_playing;
    };
    // The stop is a message of a single byte, after which nothing may be left playing. The other
    // song may have at most its own frames scheduled.
    const Case cases[] = {
        {"stopped", {std::string(1, '\x09')}, 0},
        {"another song", second, second_frames},
    };
    for (const Case& c : cases) {
        Driver d;
        {
            // Closed at the end of the block, since the driver reads this file by the path given
            // to it below.
            std::ofstream then(d.dir.path / "then.b64");
            for (const auto& m : c.then) {
                then << Base64(m) << "\n";
            }
        }
        RunDriver(d, messages, "--sound --then-feed " + (d.dir.path / "then.b64").string());
        if (d.run.status == SkipStatus) {
            GTEST_SKIP() << d.run.output;
        }
        ASSERT_EQ(d.run.status, 0) << c.what << ": " << d.run.output;
        const std::string before = test::ReadAll(d.dir.path / "sound.json");
        const std::string after = test::ReadAll(d.dir.path / "sound-then.json");
        // The whole first song must be decoded before the second feed is judged, or an empty
        // schedule would prove nothing.
        ASSERT_EQ(JsonField(before, "decoded"), std::to_string(first_frames)) << before;
        // What is still to play of the first song's six seconds: most of it.
        EXPECT_GT(std::stoll("0" + JsonField(before, "playing")), first_frames / 2) << before;
        // Frames of the first song still scheduled would come on top of what the second feed
        // allows.
        EXPECT_LE(std::stoll("0" + JsonField(after, "playing")), c.at_most_playing)
            << c.what << ": " << after;
    }
}

} // namespace
} // namespace korveld
