// The window host on SDL's dummy video driver, read back from the window's pixels: cells
// pixel-exact in the real font, fades that only rebuild the pixel table, blink and cursor
// changes drawn while waiting (and nothing drawn when nothing changes), keys and pastes
// arriving as SDL events, closing and signals, and a whole courier application typed
// through the window that leaves the same file as on the headless host.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../flows/harness.h"
#include "console/console.h"
#include "console/key_codes.h"
#include "console/key_table.h"
#include "sdl/sdl_api.h"
#include "window/window_host.h"

namespace korveld {
namespace {

using testing_support::Harness;
using testing_support::RecordingPlayer;
using testing_support::TempDir;

const SdlApi& Sdl()
{
    const SdlApi* sdl = LoadedSdl();
    EXPECT_NE(sdl, nullptr);
    return *sdl;
}

class WindowHostTest : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("SDL_VIDEODRIVER", "dummy", 1); }
    static WindowOptions AtScale(int scale)
    {
        WindowOptions o;
        o.scale = scale;
        return o;
    }
};

uint32_t PixelAt(const WindowHost& host, int x, int y)
{
    const PixelBuffer p = host.Pixels();
    return reinterpret_cast<const uint32_t*>(p.pixels + static_cast<size_t>(y) * p.pitch)[x];
}

// Checks every pixel of cell (col, row) at `scale` against the glyph of `ch`: foreground
// where the glyph has a dot (and in the ninth column of line characters), else background.
void ExpectCell(const WindowHost& host, const Cp437Font& font, int scale, int col, int row,
                uint8_t ch, uint32_t fg, uint32_t bg)
{
    int wrong = 0;
    for (int y = 0; y < 16 * scale; ++y) {
        const uint8_t bits = font.glyphs[ch][static_cast<size_t>(y / scale)];
        for (int x = 0; x < 9 * scale; ++x) {
            const int dx = x / scale;
            const bool dot =
                dx < 8 ? (bits & (0x80 >> dx)) != 0 : ch >= 0xC0 && ch <= 0xDF && (bits & 1) != 0;
            wrong += PixelAt(host, (col - 1) * 9 * scale + x, (row - 1) * 16 * scale + y) !=
                     (dot ? fg : bg);
        }
    }
    EXPECT_EQ(wrong, 0) << "cell " << col << "," << row << " char " << int(ch);
}

TEST_F(WindowHostTest, CellsArePixelExactAndAFadeOnlyRebuildsTheTable)
{
    WindowHost host(AtScale(2));
    const Cp437Font font = LoadCp437Font("").font;
    Console con(host);
    con.SetCursorShape(CursorHidden);
    con.MoveCursor(1, 1);
    con.SetTextAttr(0x1E);
    con.PutText("A\xC4\xC4\xB0\xB0");
    con.Screen().cells[static_cast<size_t>(CellIndex(80, 25))] = Cell{0xDB, 0x4F};
    con.Present();
    ASSERT_EQ(host.Pixels().width, 1440);
    const uint32_t yellow = host.PixelOf(0xFF, 0xFF, 0x55), blue = host.PixelOf(0, 0, 0xAA);
    ExpectCell(host, font, 2, 1, 1, 'A', yellow, blue);
    ExpectCell(host, font, 2, 2, 1, 0xC4, yellow, blue);
    ExpectCell(host, font, 2, 4, 1, 0xB0, yellow, blue);
    ExpectCell(host, font, 2, 80, 25, 0xDB, host.PixelOf(0xFF, 0xFF, 0xFF),
               host.PixelOf(0xAA, 0, 0));
    ExpectCell(host, font, 2, 10, 10, ' ', 0, host.PixelOf(0, 0, 0));
    // The line runs unbroken through the ninth columns of cells 2 and 3.
    int line_y = -1;
    for (int y = 0; y < 16 && line_y < 0; ++y) {
        line_y = font.glyphs[0xC4][static_cast<size_t>(y)] == 0xFF ? y : -1;
    }
    ASSERT_GE(line_y, 0);
    for (int x = 9; x < 27; ++x) {
        EXPECT_EQ(PixelAt(host, 2 * x, 2 * line_y), yellow) << x;
    }

    // A fade step: the palette loses one unit everywhere; every cell keeps its dots.
    const int64_t drawn = host.raster().cells_drawn();
    const int64_t builds = host.pixel_table_builds();
    std::array<uint8_t, 768> dac{};
    con.ReadDacBlock(dac);
    for (auto& v : dac) {
        v = static_cast<uint8_t>(v > 0 ? v - 1 : 0);
    }
    con.WriteDacBlock(dac);
    con.PauseMs(0);
    EXPECT_EQ(host.raster().cells_drawn(), drawn);
    EXPECT_EQ(host.pixel_table_builds(), builds + 1);
    // 62 of 63 is 0xFB in eight bits; 20 of 21 is 0x51.
    ExpectCell(host, font, 2, 1, 1, 'A', host.PixelOf(0xFB, 0xFB, 0x51), host.PixelOf(0, 0, 0xA6));
    // Black everywhere after a full fade.
    dac.fill(0);
    con.WriteDacBlock(dac);
    con.PauseMs(0);
    EXPECT_EQ(host.raster().cells_drawn(), drawn);
    ExpectCell(host, font, 2, 80, 25, 0xDB, host.PixelOf(0, 0, 0), host.PixelOf(0, 0, 0));
}

// Counts what the window shows while the console waits a second, with the screen `s`.
TEST_F(WindowHostTest, WaitingDrawsBlinkChangesAndNothingElse)
{
    WindowHost host(AtScale(1));
    Console con(host);
    con.SetCursorShape(CursorHidden);
    // The frames shown while the console waits a second after presenting the screen.
    const auto frames_in_a_second = [&] {
        con.Present();
        const int64_t shown = host.frames_shown();
        con.PauseMs(1000);
        return host.frames_shown() - shown;
    };
    const int64_t start = host.NowMs();
    EXPECT_EQ(frames_in_a_second(), 0) << "nothing blinks: nothing drawn";

    // A blinking cell: it changes every 16 retraces (228 ms), so a second shows 4 or 5
    // changes, each drawn once; its pixels follow the phase.
    con.MoveCursor(1, 1);
    con.SetTextAttr(0x8F);
    con.PutChar(0xDB);
    const int64_t blinks = frames_in_a_second();
    EXPECT_GE(blinks, 4);
    EXPECT_LE(blinks, 5);
    const auto on = [&] { return PixelAt(host, 3, 3) == host.PixelOf(0xFF, 0xFF, 0xFF); };
    const bool text_on = host.raster().DotAt(3, 3) == 63;
    EXPECT_EQ(on(), text_on);

    // The cursor as well (every 8 retraces): 8 or 9 more changes a second.
    con.SetCursorShape(CursorShown);
    const int64_t changes = frames_in_a_second();
    EXPECT_GE(changes, 8);
    EXPECT_LE(changes, 9);
    EXPECT_LT(host.NowMs() - start, 3200);
}

TEST_F(WindowHostTest, ReducedMotionHoldsBlinkingCellsAndTheCursorOn)
{
    WindowOptions options = AtScale(1);
    options.reduced_motion = true;
    WindowHost host(options);
    Console con(host);
    con.SetCursorShape(CursorShown);
    con.MoveCursor(1, 1);
    con.SetTextAttr(0x8F);
    con.PutChar(0xDB);
    con.MoveCursor(5, 1);
    con.Present();
    const int64_t shown = host.frames_shown();
    const int64_t start = host.NowMs();
    con.PauseMs(1000);
    EXPECT_EQ(host.frames_shown(), shown) << "a blinking cell and the cursor: nothing redrawn";
    EXPECT_LT(host.NowMs() - start, 1200);
    EXPECT_EQ(PixelAt(host, 3, 3), host.PixelOf(0xFF, 0xFF, 0xFF)) << "the blinking cell shown";
    // The cursor (scan lines 10-13 of cell 5, 1) shown in the cell's light grey.
    EXPECT_EQ(PixelAt(host, 4 * 9 + 3, 11), host.PixelOf(0xAA, 0xAA, 0xAA)) << "the cursor shown";
}

TEST_F(WindowHostTest, TheBellBeepsOrElseFlashesThePictureOnce)
{
    struct Case {
        const char* what;
        bool beep_set;
        bool beep_sounds;
        bool reduced_motion = false; // the beep is still tried, the flash never comes
    };
    for (const Case c :
         {Case{"sound output open", true, true}, Case{"no sound output", true, false},
          Case{"no beep", false, false}, Case{"reduced motion, no sound output", true, false, true},
          Case{"reduced motion, no beep", false, false, true}}) {
        WindowOptions options = AtScale(1);
        options.reduced_motion = c.reduced_motion;
        WindowHost host(options);
        int beeps = 0;
        if (c.beep_set) {
            host.SetBeep([&] {
                ++beeps;
                return c.beep_sounds;
            });
        }
        Console con(host);
        con.SetCursorShape(CursorHidden);
        con.MoveCursor(1, 1);
        con.SetTextAttr(0x0F);
        con.PutChar(0xDB);
        con.Present();
        const uint32_t white = host.PixelOf(0xFF, 0xFF, 0xFF);
        const uint32_t black = host.PixelOf(0, 0, 0);
        const auto shown = [&] { return std::pair{PixelAt(host, 3, 3), PixelAt(host, 30, 30)}; };
        ASSERT_EQ(shown(), std::pair(white, black)) << c.what;

        // Ctrl-G held down: many bells at once.
        for (int i = 0; i < 10; ++i) {
            con.PutChar(7);
        }
        EXPECT_EQ(beeps, c.beep_set ? 10 : 0) << c.what;
        const bool flashes = !c.beep_sounds && !c.reduced_motion;
        EXPECT_EQ(host.flashing(), flashes) << c.what;
        EXPECT_EQ(shown(), flashes ? std::pair(black, white) : std::pair(white, black)) << c.what;
        // The flash ends once, on time, whatever the number of bells.
        const int64_t frames = host.frames_shown();
        con.PauseMs(WindowHost::FlashMs + 100);
        EXPECT_FALSE(host.flashing()) << c.what;
        EXPECT_EQ(host.frames_shown() - frames, flashes ? 1 : 0) << c.what;
        EXPECT_EQ(shown(), std::pair(white, black)) << c.what;
    }
}

SDL_Event KeyDownEvent(SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod)
{
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event TextEvent(std::string_view utf8)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    utf8.copy(e.text.text, sizeof e.text.text - 1);
    return e;
}

TEST_F(WindowHostTest, KeysAndPastesArriveAsPairs)
{
    WindowHost host(AtScale(1));
    Console con(host);
    const SdlApi& sdl = Sdl();
    std::vector<SDL_Event> events = {
        KeyDownEvent(SDL_SCANCODE_DOWN, SDLK_DOWN, KMOD_NUM),
        KeyDownEvent(SDL_SCANCODE_KP_2, SDLK_KP_2, KMOD_NUM),
        TextEvent("2"),
        KeyDownEvent(SDL_SCANCODE_KP_2, SDLK_DOWN, KMOD_NONE),
        KeyDownEvent(SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_NUM),
        KeyDownEvent(SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT),
        TextEvent("A"),
        KeyDownEvent(SDL_SCANCODE_A, SDLK_a, KMOD_LALT),
    };
    for (SDL_Event& e : events) {
        sdl.PushEvent(&e);
    }
    const KeyEvent want[] = {{0xE0, 0x50}, {'2', 0x50}, {0x00, 0x50},
                             {0x0D, 0xE0}, {'A', 0x1E}, {0x00, 0x1E}};
    for (const KeyEvent& k : want) {
        EXPECT_EQ(con.ReadKeyEvent(), k) << int(k.ch) << "," << int(k.scan);
    }

    // Shift+Insert pastes the clipboard by the paste rules: "é\r\n" -> 0x82, Enter.
    sdl.SetClipboardText("\xc3\xa9x\r\n");
    SDL_Event paste = KeyDownEvent(SDL_SCANCODE_INSERT, SDLK_INSERT, KMOD_LSHIFT);
    sdl.PushEvent(&paste);
    EXPECT_EQ(con.ReadKeyEvent(), (KeyEvent{0x82, 0}));
    EXPECT_EQ(con.ReadKeyEvent(), (KeyEvent{'x', 0x2D}));
    EXPECT_EQ(con.ReadKeyEvent(), KeyEnter);

    // Ctrl+Break calls the break handler and queues (0, 0).
    int breaks = 0;
    con.SetBreakHandler([&] { ++breaks; });
    SDL_Event brk = KeyDownEvent(SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_LCTRL);
    sdl.PushEvent(&brk);
    EXPECT_EQ(con.ReadKeyEvent(), KeyBreak);
    EXPECT_EQ(breaks, 1);
}

TEST_F(WindowHostTest, ClosingOrASignalEndsTheWait)
{
    const SdlApi& sdl = Sdl();
    {
        WindowHost host(AtScale(1));
        Console con(host);
        SDL_Event close{};
        close.type = SDL_WINDOWEVENT;
        close.window.event = SDL_WINDOWEVENT_CLOSE;
        close.window.windowID = sdl.GetWindowID(host.window());
        sdl.PushEvent(&close);
        try {
            con.WaitForKey();
            ADD_FAILURE() << "the wait went on";
        } catch (const RunEnded& c) {
            EXPECT_EQ(c.reason, EndReason::WindowClosed);
            EXPECT_EQ(c.signal, 0);
        }
    }
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        WindowHost host(AtScale(1));
        Console con(host);
        std::raise(sig);
        try {
            con.PauseMs(5000);
            ADD_FAILURE() << "the pause went on after signal " << sig;
        } catch (const RunEnded& c) {
            EXPECT_EQ(c.reason, EndReason::WindowClosed);
            EXPECT_EQ(c.signal, sig);
        }
    }
    // With the window gone the handlers are the ones from before.
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// The courier application of the flow tests, as steps: each step is typed while the program
// waits for a key; a text step ends with Enter.
struct Step {
    KeyEvent key{};
    std::string text;
    bool is_text = false;
};
std::vector<Step> CourierSteps()
{
    std::vector<Step> steps;
    const auto key = [&](KeyEvent k) { steps.push_back({k, "", false}); };
    const auto type = [&](std::string t) { steps.push_back({{}, std::move(t), true}); };
    key(KeyEnter); // "Apply for Korveld"
    key(KeyDown);  // "Courier"
    key(KeyEnter);
    for (const char* answer : {"Zyx/Korveld", "Jan Modaal/19", "+31-555-0199", "Utrecht/NL",
                               "USR Courier/14400", "486DX2-66", "4", "n"}) {
        type(answer);
    }
    for (const int first : {14, 20}) {
        for (const int col : {2, 43}) {
            for (int row = first; row < first + 4; ++row) {
                type(row % 2 ? "" : "answer " + std::to_string(col) + "/" + std::to_string(row));
            }
        }
    }
    for (int row = 9; row <= 18; ++row) {
        type(row == 12 ? "The Pit +31-555-0100" : "");
    }
    type("Y");
    key(KeyOfChar('q')); // leaves the upload notice
    key(KeyEsc);         // apply-as menu -> main menu
    key(KeyEsc);         // main menu -> exit screen, the end
    return steps;
}

// Sends the steps to a window host as SDL events, one step each time the program waits for
// a key.
class ScriptedWindow final : public Host {
  public:
    ScriptedWindow(WindowHost& window, std::vector<Step> steps)
        : window_(window), steps_(steps.begin(), steps.end())
    {
    }
    int64_t NowMs() override { return window_.NowMs(); }
    void Present(const TextScreen& s) override { window_.Present(s); }
    void Poll(KeySink& sink) override { window_.Poll(sink); }
    void Bell() override {}
    void Wait(KeySink& sink, int64_t deadline_ms, bool wake_on_input) override
    {
        if (wake_on_input && !steps_.empty()) {
            Send(steps_.front());
            steps_.pop_front();
        }
        window_.Wait(sink, deadline_ms, wake_on_input);
    }
    size_t left() const { return steps_.size(); }

  private:
    void Push(SDL_Event e) { Sdl().PushEvent(&e); }
    void Send(const Step& step)
    {
        if (!step.is_text) {
            SDL_Scancode sc = SDL_SCANCODE_Q;
            if (step.key == KeyEnter) {
                sc = SDL_SCANCODE_RETURN;
            } else if (step.key == KeyDown) {
                sc = SDL_SCANCODE_DOWN;
            } else if (step.key == KeyEsc) {
                sc = SDL_SCANCODE_ESCAPE;
            }
            Push(KeyDownEvent(sc, 0, KMOD_NONE));
            if (sc == SDL_SCANCODE_Q) {
                Push(TextEvent("q"));
            }
            return;
        }
        for (const char c : step.text) {
            // The physical key of the character (US layout).
            const auto typed = KeyTyping(static_cast<uint8_t>(c));
            int scancode = 0;
            for (int s = 0; s < SDL_NUM_SCANCODES && typed && scancode == 0; ++s) {
                scancode = KeyOfScancode(s) == typed->key ? s : 0;
            }
            const bool shifted = typed && typed->shift;
            Push(KeyDownEvent(static_cast<SDL_Scancode>(scancode), 0,
                              shifted ? KMOD_LSHIFT : KMOD_NONE));
            Push(TextEvent(std::string(1, c)));
        }
        Push(KeyDownEvent(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_NONE));
    }
    WindowHost& window_;
    std::deque<Step> steps_;
};

TEST_F(WindowHostTest, ACourierApplicationTypedInTheWindowWritesTheSameFile)
{
    Harness headless;
    for (const Step& s : CourierSteps()) {
        if (s.is_text) {
            headless.Type(s.text);
        } else {
            headless.Key(s.key);
        }
    }
    ASSERT_EQ(headless.Run(), std::optional<int>(0));
    const std::string expected = headless.FileBytes();
    ASSERT_EQ(expected.size(), 3196u);

    TempDir dir;
    WindowHost window(AtScale(1));
    ScriptedWindow host(window, CourierSteps());
    Console con(host);
    RecordingPlayer player;
    const ApplicationFile file(dir.path.string());
    Program program(con, player, file, 1);
    EXPECT_EQ(program.Run(), 0);
    EXPECT_EQ(host.left(), 0u);
    std::ifstream in(file.Path(), std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(written, expected);
}

} // namespace
} // namespace korveld
