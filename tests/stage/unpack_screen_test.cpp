// The crunched image decoder on small packed fixtures: what every code writes and where
// the position goes, and that malformed bytes never lead it outside its input or the
// screen. The screen is a span over exactly 2000 cells between guard cells, and the bytes
// sit in a buffer of exactly their own size, so the sanitizer build sees any stray access.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "stage/unpack_screen.h"

namespace korveld {
namespace {

// What a cell holds before the decoder runs: never produced by a fixture.
constexpr Cell Untouched{'.', 0x5A};
// One run code writes at most 256 cells, so a run that starts on the last cell of the screen and
// is not cut off still ends inside the guard, where ExpectCells reports it.
constexpr size_t Guard = 300;

// `count` cells from linear index `first` hold `cell`.
struct CellRun {
    // Counted from the start of the screen, not of the buffer, so 80 is the first cell of the
    // second row.
    int first;
    int count;
    Cell cell;
};

struct Unpacked {
    std::vector<Cell> buffer; // Guard cells, the screen, Guard cells

    // A view into buffer, valid while the buffer is neither resized nor destroyed; it is made anew
    // at each call.
    std::span<Cell> Screen() { return std::span(buffer).subspan(Guard, ScreenCells); }
};

// Runs the decoder once on a fresh screen and hands back the buffer with its guards, so that a
// case cannot see cells left by an earlier one.
Unpacked Unpack(const std::vector<uint8_t>& bytes, int destination, uint16_t length)
{
    Unpacked u{std::vector<Cell>(Guard + ScreenCells + Guard, Untouched)};
    const auto source = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), source.get());
    UnpackScreen(std::span<const uint8_t>(source.get(), bytes.size()), u.Screen(), destination,
                 length);
    return u;
}

// Checks the whole buffer: the runs on the screen, Untouched everywhere else.
void ExpectCells(Unpacked& u, const std::vector<CellRun>& runs, const std::string& name)
{
    std::vector<Cell> want(u.buffer.size(), Untouched);
    for (const CellRun& r : runs) {
        for (int i = 0; i < r.count; ++i) {
            // Guard shifts a screen index to its place in the buffer. Where runs overlap, the
            // later one wins.
            want[Guard + static_cast<size_t>(r.first + i)] = r.cell;
        }
    }
    for (size_t i = 0; i < want.size(); ++i) {
        if (u.buffer[i] != want[i]) {
            // Signed, so a stray write before the screen shows as a negative cell: buffer index
            // 299 is reported as -1.
            const auto index = static_cast<int64_t>(i) - static_cast<int64_t>(Guard);
            // The int casts print numbers; a byte sent to the stream as it is would come out as a
            // character.
            ADD_FAILURE() << name << ": cell " << index << " holds (" << int{u.buffer[i].ch} << ", "
                          << int{u.buffer[i].attr} << "), want (" << int{want[i].ch} << ", "
                          << int{want[i].attr} << ")";
            // The first difference is enough, since one misplaced position would otherwise report
            // hundreds of cells.
            return;
        }
    }
}

std::vector<uint8_t> Repeat(std::vector<uint8_t> unit, int times)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < times; ++i) {
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The position starts at cell 0 with attribute 0. In the first case 0x19 0x19 writes 0x19 + 1 = 26
// blanks, the two 0xDC fill cells 26 and 27, and 0x18 moves on to cell 80.
TEST(UnpackScreen, CodesWriteCellsAndMoveThePosition)
{
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::vector<CellRun> want;
    };
    // In the attribute case, 0x1B, 0x14 and 0x0A build 0x80, 0xC0 and 0xCA. 0x12 changes only the
    // background, giving 0xAA, and 0x0C only the foreground, giving 0xAC. The second 0x1B takes
    // the blink bit off again, leaving 0x2C, so that code is a toggle. 0x17 and 0x00 then give
    // 0x70, and 0x10 ends at 0x00.
    const Case cases[] = {
        {"the worked example, then one more character",
         {0x0F, 0x10, 0x19, 0x19, 0x01, 0xDC, 0xDC, 0x18, 'X'},
         {{0, 26, {' ', 0x0F}}, {26, 2, {0xDC, 0x01}}, {80, 1, {'X', 0x01}}}},
        {"a character before any colour code is black on black", {'a'}, {{0, 1, {'a', 0x00}}}},
        {"foreground, background and blink codes keep the other bits",
         {0x1B, 0x14, 0x0A, 'a', 0x12, 'b', 0x0C, 'c', 0x1B, 'd', 0x17, 0x00, 'e', 0x10, 'f'},
         {{0, 1, {'a', 0xCA}},
          {1, 1, {'b', 0xAA}},
          {2, 1, {'c', 0xAC}},
          {3, 1, {'d', 0x2C}},
          {4, 1, {'e', 0x70}},
          {5, 1, {'f', 0x00}}}},
        {"0x19 with n = 0 writes one blank",
         {0x03, 0x19, 0x00, 'z'},
         {{0, 1, {' ', 0x03}}, {1, 1, {'z', 0x03}}}},
        {"0x19 with n = 0xFF writes 256 blanks over the following rows",
         {0x03, 0x19, 0xFF, 'z'},
         {{0, 256, {' ', 0x03}}, {256, 1, {'z', 0x03}}}},
        {"0x1A 0x00 0x1E writes one up triangle", {0x1A, 0x00, 0x1E}, {{0, 1, {0x1E, 0x00}}}},
        {"0x1A repeats any byte, codes included",
         {0x04, 0x1A, 0x04, 0x18, 0x1A, 0x01, 0x00},
         {{0, 5, {0x18, 0x04}}, {5, 2, {0x00, 0x04}}}},
        {"0x18 goes to the next line start, not the next position",
         {'a', 'b', 0x18, 'c'},
         {{0, 1, {'a', 0}}, {1, 1, {'b', 0}}, {80, 1, {'c', 0}}}},
        {"a full row of 80 then 0x18 goes on in the very next row",
         {0x09, 0x1A, 0x4F, '#', 0x18, 'y'},
         {{0, 80, {'#', 0x09}}, {80, 1, {'y', 0x09}}}},
        {"0x18 0x18 leaves the row between untouched",
         {'a', 0x18, 0x18, 'y'},
         {{0, 1, {'a', 0}}, {160, 1, {'y', 0}}}},
        {"0x1C-0x1F change nothing",
         {0x05, 0x1C, 'a', 0x1D, 0x1E, 0x1F, 'b'},
         {{0, 1, {'a', 0x05}}, {1, 1, {'b', 0x05}}}},
    };
    for (const auto& c : cases) {
        auto u = Unpack(c.bytes, 0, static_cast<uint16_t>(c.bytes.size()));
        ExpectCells(u, c.want, c.name);
    }
}

// The first call ends with attribute 0x8E; 0x1E adds nothing to it. The second writes to the next
// cell of the same screen and must start from 0x00, so no colour may be kept between calls.
TEST(UnpackScreen, AttributeStartsBlackOnBlackEveryCall)
{
    std::vector<Cell> screen(ScreenCells, Untouched);
    const uint8_t first[] = {0x1B, 0x1E, 0x0E, 'a'};
    const uint8_t second[] = {'b'};
    UnpackScreen(first, screen, 0, sizeof first);
    UnpackScreen(second, screen, 1, sizeof second);
    EXPECT_EQ(screen[0], (Cell{'a', 0x8E}));
    EXPECT_EQ(screen[1], (Cell{'b', 0x00}));
}

TEST(UnpackScreen, PackedImageUnpacksAtTheTopLeft)
{
    std::vector<Cell> screen(ScreenCells, Untouched);
    static constexpr uint8_t bytes[] = {0x0C, 'k', 0x18, 0x18};
    // This overload takes no destination and writes from cell 0.
    UnpackScreen(PackedImage{bytes, 3}, screen);
    EXPECT_EQ(screen[0], (Cell{'k', 0x0C}));
    EXPECT_EQ(screen[1], Untouched);
}

TEST(UnpackScreen, MalformedInputStaysInsideItsBytesAndTheScreen)
{
    // 24 line codes move the position by 24 * 80 = 1920, the first cell of the last row, leaving
    // 80 cells before the end.
    const std::vector<uint8_t> to_last_row = Repeat({0x18}, 24);
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        int destination;
        int length; // -1: the size of `bytes`
        std::vector<CellRun> want;
    };
    // A code whose operands are cut off by the length or by the end of the bytes writes nothing,
    // and what came before it stands. Runs are clipped at cell 2000: 256 blanks from cell 1920
    // leave 80, and nine runs of 256 x, 2304 in all, fill the screen exactly. 0x18 counts its rows
    // from the destination, so from column 6 of row 2 it goes to column 6 of row 3. From
    // destination 1995 only five of the seven letters fit.
    const Case cases[] = {
        {"length 0", {0x0F, 'a', 'b'}, 0, 0, {}},
        {"length shorter than the bytes",
         {'a', 'b', 'c'},
         0,
         2,
         {{0, 1, {'a', 0}}, {1, 1, {'b', 0}}}},
        {"codes 0x1C-0x1F count as one byte", {0x1C, 0x1F, 'a', 'b'}, 0, 3, {{0, 1, {'a', 0}}}},
        {"length longer than the bytes", {'a', 'b'}, 0, 500, {{0, 1, {'a', 0}}, {1, 1, {'b', 0}}}},
        {"ends after 0x19", {'a', 0x19, 0x05}, 0, 2, {{0, 1, {'a', 0}}}},
        {"ends after 0x19, no more bytes", {'a', 0x19}, 0, -1, {{0, 1, {'a', 0}}}},
        {"ends after 0x1A n", {'a', 0x1A, 0x05, 'q'}, 0, 3, {{0, 1, {'a', 0}}}},
        {"ends after 0x1A, no more bytes", {'a', 0x1A}, 0, -1, {{0, 1, {'a', 0}}}},
        {"ends after 0x1A n, no more bytes", {'a', 0x1A, 0x05}, 0, -1, {{0, 1, {'a', 0}}}},
        {"a run over the last cell",
         Concat(to_last_row, {0x19, 0xFF, 'z'}),
         0,
         -1,
         {{1920, 80, {' ', 0}}}},
        {"runs over the whole screen and beyond",
         Repeat({0x1A, 0xFF, 'x'}, 9),
         0,
         -1,
         {{0, ScreenCells, {'x', 0}}}},
        {"rows past the last row", Concat(Repeat({0x18}, 30), {'a', 0x19, 0xFF}), 0, -1, {}},
        {"characters past the last cell",
         Concat(Repeat({0x18}, 24), Repeat({'w'}, 90)),
         0,
         -1,
         {{1920, 80, {'w', 0}}}},
        {"a destination inside the screen",
         {'a', 0x18, 'b'},
         CellIndex(6, 2),
         -1,
         {{CellIndex(6, 2), 1, {'a', 0}}, {CellIndex(6, 3), 1, {'b', 0}}}},
        {"a destination near the end",
         {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0x18, 'h'},
         1995,
         -1,
         {{1995, 1, {'a', 0}},
          {1996, 1, {'b', 0}},
          {1997, 1, {'c', 0}},
          {1998, 1, {'d', 0}},
          {1999, 1, {'e', 0}}}},
        {"a destination past the end", {'a', 0x19, 0xFF}, 5000, -1, {}},
    };
    for (const auto& c : cases) {
        // A negative length means the whole input. A case gives its own length to stop early or,
        // as with 500 for two bytes, to claim more than there is.
        const int length = c.length < 0 ? static_cast<int>(c.bytes.size()) : c.length;
        auto u = Unpack(c.bytes, c.destination, static_cast<uint16_t>(length));
        ExpectCells(u, c.want, c.name);
    }
}

} // namespace
} // namespace korveld
