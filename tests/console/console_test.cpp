// The console operations on the emulated screen, driven through the headless host:
// character output with its control codes, wrapping and scrolling, clearing, colours,
// the two-byte keys of ReadChar, the break key, pauses on the virtual clock, the palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "console/console.h"
#include "console/headless_host.h"
#include "console/key_codes.h"

namespace korveld {
namespace {

const Cell& At(const Console& con, int col, int row)
{
    return con.Screen().At(col, row);
}

// Every row r holds the character 'A' + r - 1 in attribute 0x1E, so a scroll shows.
void FillRows(Console& con)
{
    for (int row = 1; row <= ScreenRows; ++row) {
        for (int col = 1; col <= ScreenCols; ++col) {
            con.Screen().At(col, row) = Cell{static_cast<uint8_t>('A' + row - 1), 0x1E};
        }
    }
}

TEST(Console, PutCharControlCodesWrapAndScroll)
{
    struct Case {
        int col, row;
        uint8_t ch;
        int want_col, want_row;
        int bells;
        bool stored;   // the byte lands in the cell at (col, row)
        bool scrolled; // the screen moved up one row
    };
    const Case cases[] = {
        {5, 5, 7, 5, 5, 1, false, false},      // bell
        {5, 5, 8, 4, 5, 0, false, false},      // backspace
        {1, 5, 8, 1, 5, 0, false, false},      // not past column 1
        {5, 5, 10, 5, 6, 0, false, false},     // line feed keeps the column
        {5, 25, 10, 5, 25, 0, false, true},    // line feed on the bottom row scrolls
        {5, 5, 13, 1, 5, 0, false, false},     // carriage return
        {5, 5, 'x', 6, 5, 0, true, false},     // plain character
        {80, 5, 'x', 1, 6, 0, true, false},    // wraps after column 80
        {80, 25, 'x', 1, 25, 0, true, true},   // wraps and scrolls after the last cell
        {79, 25, 'x', 80, 25, 0, true, false}, // the last cell but one: no scroll yet
        {5, 5, 0x00, 6, 5, 0, true, false},    // other control bytes are glyphs
        {5, 5, 0x09, 6, 5, 0, true, false},    {5, 5, 0x1B, 6, 5, 0, true, false},
        {5, 5, 0xFF, 6, 5, 0, true, false},
    };
    for (const auto& c : cases) {
        const auto at = testing::Message()
                        << "ch " << int{c.ch} << " at (" << c.col << ", " << c.row << ")";
        HeadlessHost host;
        Console con(host);
        FillRows(con);
        con.SetTextAttr(0x4F);
        con.MoveCursor(c.col, c.row);
        con.PutChar(c.ch);

        EXPECT_EQ(con.CursorCol(), c.want_col) << at;
        EXPECT_EQ(con.CursorRow(), c.want_row) << at;
        EXPECT_EQ(host.bells(), c.bells) << at;
        const int shift = c.scrolled ? 1 : 0;
        for (int row = 1; row <= ScreenRows; ++row) {
            for (int col = 1; col <= ScreenCols; ++col) {
                Cell want{static_cast<uint8_t>('A' + row - 1 + shift), 0x1E};
                if (c.scrolled && row == ScreenRows) {
                    want = Cell{' ', 0x4F}; // the new bottom row is blank in TextAttr
                }
                if (c.stored && col == c.col && row == c.row - shift) {
                    want = Cell{c.ch, 0x4F};
                }
                ASSERT_EQ(At(con, col, row), want) << at << ", cell (" << col << ", " << row << ")";
            }
        }
    }
}

TEST(Console, PutTextRunsOnAcrossRows)
{
    HeadlessHost host;
    Console con(host);
    con.SetTextAttr(0x1A);
    con.MoveCursor(79, 2);
    con.PutText("abc\r\nd");
    EXPECT_EQ(At(con, 79, 2), (Cell{'a', 0x1A}));
    EXPECT_EQ(At(con, 80, 2), (Cell{'b', 0x1A}));
    EXPECT_EQ(At(con, 1, 3), (Cell{'c', 0x1A}));
    EXPECT_EQ(At(con, 1, 4), (Cell{'d', 0x1A}));
    EXPECT_EQ(con.CursorCol(), 2);
    EXPECT_EQ(con.CursorRow(), 4);
}

TEST(Console, ClearScreenBlanksInTextAttrAndHomesCursor)
{
    HeadlessHost host;
    Console con(host);
    FillRows(con);
    con.SetTextAttr(0x9E);
    con.MoveCursor(40, 12);
    con.ClearScreen();
    for (const Cell& cell : con.Screen().cells) {
        ASSERT_EQ(cell, (Cell{' ', 0x9E}));
    }
    EXPECT_EQ(con.CursorCol(), 1);
    EXPECT_EQ(con.CursorRow(), 1);
}

TEST(Console, ClearToLineEndBlanksFromCursorToColumn80)
{
    for (const int from : {1, 50, 80}) {
        HeadlessHost host;
        Console con(host);
        FillRows(con);
        con.SetTextAttr(0x2A);
        con.MoveCursor(from, 3);
        con.ClearToLineEnd();
        for (int row = 1; row <= ScreenRows; ++row) {
            for (int col = 1; col <= ScreenCols; ++col) {
                const Cell want = row == 3 && col >= from
                                      ? Cell{' ', 0x2A}
                                      : Cell{static_cast<uint8_t>('A' + row - 1), 0x1E};
                ASSERT_EQ(At(con, col, row), want)
                    << "from column " << from << ", cell (" << col << ", " << row << ")";
            }
        }
        EXPECT_EQ(con.CursorCol(), from);
        EXPECT_EQ(con.CursorRow(), 3);
    }
}

TEST(Console, MoveCursorIgnoresPositionsOffTheScreen)
{
    struct Case {
        int col, row;
        int want_col, want_row;
    };
    const Case cases[] = {
        {1, 1, 1, 1}, {80, 25, 80, 25}, {0, 5, 7, 9},   {81, 5, 7, 9},
        {5, 0, 7, 9}, {5, 26, 7, 9},    {-1, -1, 7, 9}, {80, 26, 7, 9},
    };
    for (const auto& c : cases) {
        HeadlessHost host;
        Console con(host);
        con.MoveCursor(7, 9);
        con.MoveCursor(c.col, c.row);
        EXPECT_EQ(con.CursorCol(), c.want_col) << "(" << c.col << ", " << c.row << ")";
        EXPECT_EQ(con.CursorRow(), c.want_row) << "(" << c.col << ", " << c.row << ")";
    }
}

TEST(Console, SetTextColorKeepsBackgroundAndClearsBlink)
{
    struct Case {
        uint8_t before, colour, after;
    };
    const Case cases[] = {
        {0x07, 15, 0x0F}, {0x1E, 8, 0x18}, {0x9F, 2, 0x12}, {0xF0, 0, 0x70}, {0x80, 7, 0x07},
    };
    for (const auto& c : cases) {
        HeadlessHost host;
        Console con(host);
        con.SetTextAttr(c.before);
        con.SetTextColor(c.colour);
        EXPECT_EQ(con.TextAttr(), c.after)
            << "attr " << int{c.before} << " colour " << int{c.colour};
    }
}

TEST(Console, ReadCharSplitsKeysWithoutACharacter)
{
    struct Case {
        const char* name;
        KeyEvent key;
        std::vector<uint8_t> chars;
    };
    const Case cases[] = {
        {"letter", {'a', 0x1E}, {'a'}},
        {"Enter", KeyEnter, {0x0D}},
        {"keypad Enter", {0x0D, scan::KeypadEnter}, {0x0D}},
        {"F1", {0x00, scan::F1}, {0, scan::F1}},
        {"Alt+A", {0x00, 0x1E}, {0, 0x1E}},
        {"keypad Up, Num Lock off", {0x00, scan::Up}, {0, scan::Up}},
        {"dedicated Up", KeyUp, {0, scan::Up}},
        {"dedicated Del", {0xE0, scan::Del}, {0, scan::Del}},
        {"alpha typed on the keypad", {0xE0, 0x00}, {0xE0}},
        {"break", KeyBreak, {3}},
    };
    for (const auto& c : cases) {
        HeadlessHost host;
        Console con(host);
        host.AddKey(c.key);
        for (size_t i = 0; i < c.chars.size(); ++i) {
            ASSERT_TRUE(con.KeyWaiting()) << c.name << ", byte " << i;
            EXPECT_EQ(con.ReadChar(), c.chars[i]) << c.name << ", byte " << i;
        }
        EXPECT_FALSE(con.KeyWaiting()) << c.name;
    }
}

TEST(Console, KeyWaitingSeesTheSecondByteWithoutTakingIt)
{
    HeadlessHost host;
    Console con(host);
    host.AddKey(KeyDown);
    host.AddKey(KeyOfChar('z'));
    EXPECT_EQ(con.ReadChar(), 0);
    EXPECT_EQ(con.ReadChar(), scan::Down);
    EXPECT_EQ(con.ReadChar(), 'z');

    host.AddKey({0x00, scan::F1});
    EXPECT_EQ(con.ReadChar(), 0);
    EXPECT_TRUE(con.KeyWaiting());
    EXPECT_TRUE(con.KeyWaiting());
    EXPECT_EQ(con.ReadChar(), scan::F1);
    EXPECT_FALSE(con.KeyWaiting());
}

TEST(Console, BreakKeyCallsTheHandlerAndQueuesNullPair)
{
    HeadlessHost host;
    Console con(host);
    int outer = 0;
    int guard = 0;
    con.SetBreakHandler([&] { ++outer; });

    // Replace the handler and put the saved one back, as the program's guard does.
    const BreakHandler saved = con.GetBreakHandler();
    con.SetBreakHandler([&] { ++guard; });
    host.AddBreak();
    ASSERT_TRUE(con.KeyWaiting());
    EXPECT_EQ(guard, 1);
    EXPECT_EQ(outer, 0);
    EXPECT_EQ(con.ReadKeyEvent(), KeyBreak);
    EXPECT_FALSE(con.KeyWaiting());

    con.SetBreakHandler(saved);
    host.AddBreak();
    EXPECT_EQ(con.ReadChar(), 3);
    EXPECT_EQ(guard, 1);
    EXPECT_EQ(outer, 1);
}

TEST(Console, PauseMsAdvancesTheClockExactlyAndTakesInKeys)
{
    HeadlessHost host;
    Console con(host);
    host.set_record_frames(true);
    // The break key shows when input is taken in: its handler runs right then.
    int breaks = 0;
    con.SetBreakHandler([&] { ++breaks; });
    host.AddBreak(50);
    host.AddKey(KeyEsc, 60);

    con.PauseMs(0);
    EXPECT_EQ(host.NowMs(), 0);
    con.PauseMs(49);
    EXPECT_EQ(host.NowMs(), 49);
    EXPECT_EQ(breaks, 0);
    con.PauseMs(1); // the break arrives as this pause ends
    EXPECT_EQ(host.NowMs(), 50);
    EXPECT_EQ(breaks, 1);
    con.PauseMs(100); // a key arriving meanwhile is taken in and does not end the pause
    EXPECT_EQ(host.NowMs(), 150);
    EXPECT_EQ(host.paused_ms(), 150);
    EXPECT_EQ(host.keys_left(), 0u);
    EXPECT_EQ(con.ReadKeyEvent(), KeyBreak);
    EXPECT_EQ(con.ReadKeyEvent(), KeyEsc);
    // The screen is shown before every pause.
    EXPECT_EQ(host.frames().size(), 4u);

    host.AddBreak(150);
    con.PauseMs(0); // takes in what is due without waiting
    EXPECT_EQ(host.NowMs(), 150);
    EXPECT_EQ(breaks, 2);
}

// A host on a virtual clock whose every frame takes `present_ms` to draw.
class SlowDrawingHost final : public Host {
  public:
    explicit SlowDrawingHost(int present_ms) : present_ms_(present_ms) {}
    int64_t NowMs() override { return now_ms_; }
    void Present(const TextScreen&) override { now_ms_ += present_ms_; }
    void Poll(KeySink&) override {}
    void Wait(KeySink& sink, int64_t deadline_ms, bool wake_on_input) override
    {
        if (wake_on_input && key_at_ms_ >= 0) {
            now_ms_ = std::max(now_ms_, key_at_ms_);
            key_at_ms_ = -1;
            sink.Key(KeyEsc);
            return;
        }
        now_ms_ = std::max(now_ms_, deadline_ms);
    }
    void Bell() override {}
    void Advance(int64_t ms) { now_ms_ += ms; }
    int64_t key_at_ms_ = -1; // when the one key of the script arrives; -1: none

  private:
    int present_ms_;
    int64_t now_ms_ = 0;
};

TEST(Console, PausesInARowKeepToOneScheduleWhateverDrawingTakes)
{
    struct Case {
        int present_ms;
        int64_t end_ms; // after ten pauses of 3 ms
    };
    // Drawing up to the pause itself is absorbed; slower drawing sets the pace.
    const Case cases[] = {{0, 30}, {1, 30}, {2, 30}, {3, 30}, {5, 50}};
    for (const Case& c : cases) {
        SlowDrawingHost host(c.present_ms);
        Console con(host);
        for (int i = 0; i < 10; ++i) {
            con.PauseMs(3);
        }
        EXPECT_EQ(host.NowMs(), c.end_ms) << "drawing " << c.present_ms << " ms";
    }
    // Waiting for a key ends the schedule: the next pause starts from when the key came.
    SlowDrawingHost host(1);
    Console con(host);
    con.PauseMs(3);
    EXPECT_EQ(host.NowMs(), 3);
    host.key_at_ms_ = 10;
    EXPECT_EQ(con.ReadKeyEvent(), KeyEsc);
    con.PauseMs(3);
    EXPECT_EQ(host.NowMs(), 13);
    // A pause begun after its slot in the schedule has passed starts a new one.
    SlowDrawingHost idle(0);
    Console later(idle);
    later.PauseMs(3);
    idle.Advance(17); // the program worked on for a while
    later.PauseMs(3);
    EXPECT_EQ(idle.NowMs(), 23);
}

TEST(Console, LaunchStateIsLightGreyOnTheStandardVgaPalette)
{
    // What each text colour shows at launch, as red, green, blue.
    struct Rgb {
        uint8_t r, g, b;
    };
    const Rgb colours[16] = {
        {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
        {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
        {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
    };
    HeadlessHost host;
    Console con(host);
    Dac dac{};
    con.ReadDacBlock(dac);
    for (size_t colour = 0; colour < 16; ++colour) {
        const size_t entry = AttrToDac[colour];
        EXPECT_EQ(dac[entry * 3 + 0], colours[colour].r) << "colour " << colour;
        EXPECT_EQ(dac[entry * 3 + 1], colours[colour].g) << "colour " << colour;
        EXPECT_EQ(dac[entry * 3 + 2], colours[colour].b) << "colour " << colour;
    }
    EXPECT_EQ(con.TextAttr(), 0x07);
    EXPECT_EQ(con.CursorCol(), 1);
    EXPECT_EQ(con.CursorRow(), 1);
    EXPECT_EQ(con.CursorShape(), CursorShown);
}

TEST(Console, WriteDacBlockLoadsAllEntriesAndTellsTheHost)
{
    HeadlessHost host;
    Console con(host);
    Dac dac{};
    for (size_t i = 0; i < dac.size(); ++i) {
        dac[i] = static_cast<uint8_t>(i % 64);
    }
    con.WriteDacBlock(dac);
    Dac back{};
    con.ReadDacBlock(back);
    EXPECT_EQ(back, dac);
    ASSERT_EQ(host.dac_loads().size(), 1u);
    EXPECT_EQ(host.dac_loads().front(), dac);
}

} // namespace
} // namespace korveld
