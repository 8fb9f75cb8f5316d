// The title and information images as built: the packed form keeps to the rules every image
// obeys, and once unpacked over a cleared screen every cell and colour that the two screens
// rely on is in place (title box, bottom bar, mark, the rows left free for menus, the name
// box, the fixed texts and their shade).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/images.h"
#include "console/cp437.h"
#include "console/utf8.h"
#include "stage/unpack_screen.h"

namespace korveld {
namespace {

// What ClearScreen-like filling leaves: never a cell of either image.
constexpr Cell Sentinel{0x07, 0x5A};

std::vector<Cell> Unpacked(const PackedImage& image)
{
    std::vector<Cell> screen(ScreenCells, Sentinel);
    UnpackScreen(image, screen);
    return screen;
}

Cell At(const std::vector<Cell>& screen, int col, int row)
{
    return CellAt(screen, col, row);
}

uint8_t Byte(char32_t glyph)
{
    return UnicodeToCp437(glyph).value();
}

std::string Where(int col, int row)
{
    return "column " + std::to_string(col) + ", row " + std::to_string(row);
}

std::string Show(Cell cell)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "(0x%02X, 0x%02X)", cell.ch, cell.attr);
    return buf;
}

// Written length of a row: one past the last cell that is not the sentinel, from column 1.
int WrittenLength(const std::vector<Cell>& screen, int row)
{
    int length = 0;
    for (int c = 1; c <= ScreenCols; ++c) {
        if (At(screen, c, row) != Sentinel) {
            length = c;
        }
    }
    return length;
}

void ExpectCell(const std::vector<Cell>& screen, int col, int row, char32_t glyph, uint8_t attr)
{
    const Cell want{Byte(glyph), attr};
    EXPECT_EQ(At(screen, col, row), want)
        << Where(col, row) << ": " << Show(At(screen, col, row)) << ", want " << Show(want);
}

void ExpectUnwritten(const std::vector<Cell>& screen, int first_col, int last_col, int row)
{
    for (int c = first_col; c <= last_col; ++c) {
        EXPECT_EQ(At(screen, c, row), Sentinel) << Where(c, row) << " is written";
    }
}

// Codes of a packed image walked the way the decoder walks them, recording what it did.
struct Walk {
    int row_ends = 0;
    int highest_cell = -1;             // highest cell index any code writes
    std::vector<uint8_t> unused_codes; // 0x1B-0x1F
    bool cut_short = false;            // a code's operands run past the end
};

Walk WalkCodes(std::span<const uint8_t> bytes)
{
    Walk w;
    int line_start = 0;
    int pos = 0;
    const auto put = [&](int count) {
        pos += count;
        w.highest_cell = std::max(w.highest_cell, pos - 1);
    };
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t code = bytes[i++];
        if (code >= 0x20) {
            put(1);
        } else if (code == 0x18) {
            ++w.row_ends;
            line_start += ScreenCols;
            pos = line_start;
        } else if (code == 0x19 || code == 0x1A) {
            const size_t operands = code == 0x19 ? 1 : 2;
            if (i + operands > bytes.size()) {
                w.cut_short = true;
                break;
            }
            put(bytes[i] + 1);
            i += operands;
        } else if (code >= 0x1B) {
            w.unused_codes.push_back(code);
        }
    }
    return w;
}

TEST(TitleInfoImages, PackedFormKeepsTheImageRules)
{
    const struct {
        const char* name;
        const PackedImage& image;
    } images[] = {{"TitleImage", TitleImage}, {"InfoImage", InfoImage}};
    for (const auto& [name, image] : images) {
        ASSERT_GT(image.length, 0) << name;
        const Walk w = WalkCodes(image.span());
        EXPECT_EQ(w.row_ends, ScreenRows) << name;
        EXPECT_EQ(image.bytes[image.length - 1], 0x18) << name;
        EXPECT_TRUE(w.unused_codes.empty()) << name << ": code " << int{w.unused_codes.front()};
        EXPECT_FALSE(w.cut_short) << name;
        EXPECT_LT(w.highest_cell, ScreenCells) << name;
    }
}

// Glyph of a cell as text, for messages.
std::string GlyphText(uint8_t ch)
{
    char utf8[4];
    return std::string(utf8, static_cast<size_t>(EncodeUtf8(Cp437ToUnicode[ch], utf8)));
}

// The rule the logo and the banner share: a cell the image leaves alone, or a blank, which
// must stand on black, needs no further check. `at` names the cell in messages.
bool UnwrittenOrBlankOnBlack(Cell cell, const std::string& at)
{
    if (cell == Sentinel) {
        return true;
    }
    if (cell.ch == ' ') {
        EXPECT_EQ(cell.attr & 0xF0, 0x00) << at;
        return true;
    }
    return false;
}

bool OneOf(uint8_t ch, std::u32string_view glyphs)
{
    for (const char32_t g : glyphs) {
        if (Byte(g) == ch) {
            return true;
        }
    }
    return false;
}

// The ends of a text in 0x0F and 0x07, its middle in 0x08.
void ExpectBoxText(const std::vector<Cell>& screen, int col, int row, std::string_view text)
{
    const int n = static_cast<int>(text.size());
    for (int i = 0; i < n; ++i) {
        const uint8_t attr = i == 0 || i == n - 1 ? 0x0F : (i == 1 || i == n - 2 ? 0x07 : 0x08);
        ExpectCell(screen, col + i, row, static_cast<unsigned char>(text[static_cast<size_t>(i)]),
                   attr);
    }
}

TEST(TitleImage, TitleBoxStandsAtTheTopRight)
{
    const auto screen = Unpacked(TitleImage);
    const std::u32string_view frames = U"▓▒░";
    for (int row = 1; row <= 3; ++row) {
        ExpectCell(screen, 53, row, frames[static_cast<size_t>(row - 1)], 0x08);
        ExpectCell(screen, 78, row, frames[static_cast<size_t>(row - 1)], 0x08);
        ExpectUnwritten(screen, 79, 80, row);
    }
    ExpectBoxText(screen, 55, 1, "korveld");
    ExpectBoxText(screen, 55, 3, "application generator");
    ExpectCell(screen, 61, 2, U'≡', 0x08);
    ExpectCell(screen, 71, 2, U'≡', 0x08);
    // The short line between the two marks: one glyph, no gaps.
    const Cell line = At(screen, 62, 2);
    EXPECT_NE(line.ch, ' ');
    for (int c = 62; c <= 70; ++c) {
        EXPECT_EQ(At(screen, c, 2), (Cell{line.ch, 0x08})) << Where(c, 2);
    }
    // Everything else in the box is blank in the box colour.
    const auto blank_between = [&](int row, int first, int last) {
        for (int c = first; c <= last; ++c) {
            EXPECT_EQ(At(screen, c, row), (Cell{' ', 0x08})) << Where(c, row);
        }
    };
    blank_between(1, 54, 54);
    blank_between(1, 62, 77);
    blank_between(2, 54, 60);
    blank_between(2, 72, 77);
    blank_between(3, 54, 54);
    blank_between(3, 76, 77);
}

TEST(TitleImage, BottomBarMarkAndFreeRows)
{
    const auto screen = Unpacked(TitleImage);
    for (int c = 1; c <= 76; ++c) {
        const bool gap = c == 58 || c == 65 || c == 70 || (c >= 72 && c <= 75);
        ExpectCell(screen, c, 25, gap ? U' ' : U'▄', 0x01);
    }
    ExpectUnwritten(screen, 77, 80, 25);
    for (int row = 19; row <= 24; ++row) {
        ExpectUnwritten(screen, 1, ScreenCols, row);
    }
    for (int c = 79; c <= 80; ++c) {
        const Cell mark = At(screen, c, 17);
        EXPECT_TRUE(std::isalpha(mark.ch)) << Where(c, 17) << ": " << Show(mark);
        EXPECT_EQ(mark.attr, 0x08) << Where(c, 17);
    }
}

TEST(TitleImage, LogoKeepsItsGlyphsColoursAndBounds)
{
    const auto screen = Unpacked(TitleImage);
    const std::u32string_view shades = U"░▒▓";
    const std::u32string_view blocks = U"█▄▀▌▐■";
    int logo_cells_top = 0;
    for (int row = 1; row <= 18; ++row) {
        // Rows 1-3 end at column 49, so that blanking columns 50-80 leaves the logo whole.
        const int last = row <= 3 ? 52 : (row == 17 ? 78 : ScreenCols);
        for (int c = 1; c <= last; ++c) {
            const Cell cell = At(screen, c, row);
            const std::string at = Where(c, row) + ": " + Show(cell) + " " + GlyphText(cell.ch);
            if (UnwrittenOrBlankOnBlack(cell, at)) {
                continue;
            }
            EXPECT_TRUE(row > 3 || c <= 49) << at;
            logo_cells_top += row <= 3 ? 1 : 0;
            if (row >= 17) {
                EXPECT_TRUE(OneOf(cell.ch, U"▀■")) << at;
            }
            if (OneOf(cell.ch, shades)) {
                EXPECT_TRUE(cell.attr == 0x01 || cell.attr == 0x09 || cell.attr == 0x08 ||
                            cell.attr == 0x19 || cell.attr == 0x18)
                    << at;
            } else {
                EXPECT_TRUE(OneOf(cell.ch, blocks)) << at;
                EXPECT_TRUE(cell.attr == 0x01 || cell.attr == 0x09 || cell.attr == 0x08) << at;
            }
        }
    }
    EXPECT_GT(logo_cells_top, 0) << "the logo reaches into rows 1-3";
}

// The shade of the information screen's texts: leading blanks in 0x0F, then one or two
// characters in 0x0F, one to three in 0x0C, a middle in 0x04, one or two in 0x0C and one
// or two in 0x0F, which end the row.
void ExpectTextShade(const std::vector<Cell>& screen, int row)
{
    const int length = WrittenLength(screen, row);
    ASSERT_GT(length, 0) << "row " << row << " is empty";
    int c = 1;
    for (; c <= length && At(screen, c, row).ch == ' '; ++c) {
        EXPECT_EQ(At(screen, c, row).attr, 0x0F) << Where(c, row);
    }
    struct Run {
        uint8_t attr;
        int shortest, longest;
    };
    constexpr Run Runs[] = {{0x0F, 1, 2}, {0x0C, 1, 3}, {0x04, 1, 80}, {0x0C, 1, 2}, {0x0F, 1, 2}};
    for (const Run& run : Runs) {
        int count = 0;
        while (c <= length && At(screen, c, row).attr == run.attr) {
            ++count;
            ++c;
        }
        EXPECT_GE(count, run.shortest) << Where(c, row) << ": want colour " << int{run.attr};
        EXPECT_LE(count, run.longest) << Where(c, row) << ": colour " << int{run.attr};
    }
    EXPECT_EQ(c, length + 1) << "row " << row << " goes on past its shade";
    EXPECT_NE(At(screen, length, row).ch, ' ') << "row " << row << " ends in a blank";
}

std::string RowText(const std::vector<Cell>& screen, int first, int last, int row)
{
    std::string text;
    for (int c = first; c <= last; ++c) {
        text += static_cast<char>(At(screen, c, row).ch);
    }
    return text;
}

TEST(InfoImage, TextRowsAndTheirShade)
{
    const auto screen = Unpacked(InfoImage);
    for (int row = 15; row <= 21; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        EXPECT_LE(WrittenLength(screen, row), 79);
        ExpectTextShade(screen, row);
    }
    EXPECT_EQ(RowText(screen, 1, 68, 22),
              std::string(11, ' ') + "Now Hit tha Enter-key and Fill out your Application Form!");
    ExpectTextShade(screen, 22);
    EXPECT_EQ(WrittenLength(screen, 22), 68);

    ExpectUnwritten(screen, 1, ScreenCols, 23);
    EXPECT_EQ(WrittenLength(screen, 24), 79);
    EXPECT_EQ(RowText(screen, 1, 47, 24), std::string(47, ' '));
    EXPECT_NE(At(screen, 48, 24).ch, ' ');
    ExpectTextShade(screen, 24);
    ExpectUnwritten(screen, 1, ScreenCols, 25);
}

// The running text is a justified block: rows 15-20 fill columns 2-79, the extra blanks
// between their words spread evenly over each row (every gap one blank or one more, and in
// every run of gaps from the row's start the wider ones within one of their fair share), and
// the last row, 21, is set with single blanks from column 2.
TEST(InfoImage, RunningTextIsJustifiedWithItsSpacesSpreadEvenly)
{
    const auto screen = Unpacked(InfoImage);
    for (int row = 15; row <= 21; ++row) {
        const std::string text = RowText(screen, 1, WrittenLength(screen, row), row);
        SCOPED_TRACE("row " + std::to_string(row) + ": " + text);
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text[0], ' ');
        EXPECT_NE(text[1], ' ');
        std::vector<int> gaps;
        for (size_t i = 1; i < text.size();) {
            if (text[i] != ' ') {
                ++i;
                continue;
            }
            const size_t end = text.find_first_not_of(' ', i);
            gaps.push_back(static_cast<int>(end - i));
            i = end;
        }
        ASSERT_FALSE(gaps.empty());
        const int narrow = *std::min_element(gaps.begin(), gaps.end());
        if (row == 21) {
            EXPECT_EQ(narrow, 1);
            EXPECT_EQ(*std::max_element(gaps.begin(), gaps.end()), 1);
            continue;
        }
        EXPECT_EQ(text.size(), 79u);
        const auto wide = std::count(gaps.begin(), gaps.end(), narrow + 1);
        EXPECT_EQ(wide + std::count(gaps.begin(), gaps.end(), narrow), std::ssize(gaps))
            << "gaps differ by more than one blank";
        const double share = static_cast<double>(wide) / static_cast<double>(gaps.size());
        int wide_so_far = 0;
        for (size_t m = 0; m < gaps.size(); ++m) {
            wide_so_far += gaps[m] == narrow + 1;
            EXPECT_LE(std::abs(wide_so_far - share * static_cast<double>(m + 1)), 1.0)
                << "the wider gaps bunch up by gap " << m + 1;
        }
    }
}

TEST(InfoImage, NameBoxStandsUnderTheBanner)
{
    const auto screen = Unpacked(InfoImage);
    ExpectCell(screen, 22, 11, U'┌', At(screen, 22, 11).attr);
    ExpectCell(screen, 23, 11, U'┐', At(screen, 23, 11).attr);
    ExpectCell(screen, 54, 11, U'┌', At(screen, 54, 11).attr);
    ExpectCell(screen, 55, 11, U'┐', At(screen, 55, 11).attr);
    for (const int c : {24, 25, 26, 51, 52, 53}) {
        ExpectCell(screen, c, 12, U'─', At(screen, c, 12).attr);
    }
    EXPECT_NE(At(screen, 28, 12).ch, ' ');
    EXPECT_NE(At(screen, 49, 12).ch, ' ');
    ExpectCell(screen, 23, 13, U'│', At(screen, 23, 13).attr);
    ExpectCell(screen, 54, 13, U'│', At(screen, 54, 13).attr);
    for (int c = 24; c <= 53; ++c) {
        const Cell cell = At(screen, c, 13);
        EXPECT_EQ(cell.ch == ' ', c < 37 || c > 40) << Where(c, 13) << ": " << Show(cell);
    }
    ExpectCell(screen, 23, 14, U'└', At(screen, 23, 14).attr);
    ExpectCell(screen, 54, 14, U'┘', At(screen, 54, 14).attr);
    for (int c = 24; c <= 53; ++c) {
        EXPECT_TRUE(OneOf(At(screen, c, 14).ch, U"─┴")) << Where(c, 14);
    }

    // The box's colours: 0x01, 0x09 and 0x0F, all three of them, on every written cell.
    bool seen[3] = {};
    for (int row = 11; row <= 14; ++row) {
        for (int c = 22; c <= 55; ++c) {
            const Cell cell = At(screen, c, row);
            if (cell == Sentinel || cell.ch == ' ') {
                continue;
            }
            const int k = cell.attr == 0x01   ? 0
                          : cell.attr == 0x09 ? 1
                          : cell.attr == 0x0F ? 2
                                              : -1;
            ASSERT_GE(k, 0) << Where(c, row) << ": " << Show(cell);
            seen[k] = true;
        }
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

TEST(InfoImage, BannerAndDotsKeepTheirGlyphsAndColours)
{
    const auto screen = Unpacked(InfoImage);
    for (int c = 1; c <= 6; ++c) {
        ExpectCell(screen, c, 1, U' ', 0x1D);
    }
    for (int row = 1; row <= 14; ++row) {
        for (int c = 1; c <= ScreenCols; ++c) {
            if (row >= 11 && c >= 22) {
                break; // the name box and what is right of it
            }
            if (row == 1 && c <= 6) {
                continue;
            }
            const Cell cell = At(screen, c, row);
            const std::string at = Where(c, row) + ": " + Show(cell) + " " + GlyphText(cell.ch);
            if (UnwrittenOrBlankOnBlack(cell, at)) {
                continue;
            }
            if (cell.ch == Byte(U'░')) {
                EXPECT_EQ(cell.attr, 0x11) << at;
            } else {
                EXPECT_TRUE(OneOf(cell.ch, row <= 10 ? U"█▀▌▐■·" : U"■·")) << at;
                EXPECT_EQ(cell.attr, 0x01) << at;
            }
        }
    }
    for (int row = 11; row <= 14; ++row) {
        for (int c = 56; c <= ScreenCols; ++c) {
            const Cell cell = At(screen, c, row);
            EXPECT_TRUE(cell == Sentinel || cell.ch == ' ') << Where(c, row);
        }
    }
}

} // namespace
} // namespace korveld
