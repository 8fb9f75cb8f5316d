// The three packed form images: unpacked over a screen full of a sentinel cell, every cell of
// rows 1-25 must be what the form's layout table says (title, borders, labels, fields, and a
// blank everywhere else), nothing may land past row 25, and the bytes must keep the crunched
// format's row structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/images.h"
#include "stage/unpack_screen.h"

namespace korveld {
namespace {

// Compares packed form images with layout tables. Each table builder returns a FormLayout; Layout
// paints its title, borders, labels and fields into a grid holding one expectation per screen
// cell, and a parameterised test unpacks the image over sentinel cells and checks it against that
// grid. A second parameterised test walks the packed bytes and counts row codes. The last test
// spells out a few stretches as literal strings without using Layout, so a mistake in the colour
// rules cannot confirm itself. Tables use 1-based columns and rows, while the grid and the
// unpacked cells share one 0-based index.
constexpr uint8_t TripleBar = 0xF0; // ≡
constexpr uint8_t UpTriangle = 0x1E;
constexpr uint8_t DownTriangle = 0x1F;
constexpr uint8_t Dot = 0xFA;   // ·
constexpr uint8_t Frame = 0xFE; // ■
// Neither half may match anything a layout expects: the glyph is no blank, label character or
// frame part, and the attribute has background bits set, which even a label blank must not have. A
// cell the image skips therefore fails whatever its kind.
constexpr Cell Sentinel{0xB1, 0x5C};

struct Label {
    int row, col;
    std::string_view text;
};
// The column is that of the first dot. The frame cells lie outside the width, at col - 1 and col +
// width, so a field of width 3 at column 69 occupies columns 68 to 72.
struct Field {
    int row, col, width;
};
struct FormLayout {
    const char* name;
    // Borrowed: the layout only points at the image, which must outlive it.
    const PackedImage* image;
    // Column of the bar glyph that opens the title, not of the text, which starts three columns
    // further right.
    int title_col;
    std::string_view title;
    // When set, the triangles of row 25 point the opposite way to those of row 3 in the same
    // column; their colours stay the same.
    bool bottom_mirrored;
    std::vector<Label> labels;
    std::vector<Field> fields;
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FormLayout. Failure messages then show the form's name.
void PrintTo(const FormLayout& form, std::ostream* os)
{
    *os << form.name;
}

// Fields that repeat down several rows at the same column and width.
void AddColumn(std::vector<Field>& fields, int first_row, int last_row, int col, int width)
{
    // Both ends are included: rows 14 to 17 give four fields.
    for (int row = first_row; row <= last_row; ++row) {
        fields.push_back({row, col, width});
    }
}

FormLayout GeneralLayout()
{
    FormLayout f{"GeneralForm",
                 &GeneralFormImage,
                 21,
                 "Korveld General Application Info",
                 true,
                 {{5, 1, "Apply As"},
                  {6, 1, "Handle"},
                  {7, 1, "Real Name/Age"},
                  {8, 1, "Voice Home Phone #"},
                  {9, 1, "City/State"},
                  {10, 1, "Modem Type/Speed"},
                  {11, 1, "Computer Type"},
                  {5, 49, "Year(s) BBSing"},
                  {7, 49, "Are You A SysOp/Cosysop?"},
                  {8, 49, "Name/#/NUP:"},
                  {13, 1, "Group Affiliations + Function"},
                  {13, 42, "User References"},
                  {19, 1, "Best Boards On: [Name/#/NUP]"},
                  {19, 42, "Final Notes To Staff"}},
                 {{5, 69, 3}, {7, 75, 1}}};
    AddColumn(f.fields, 5, 11, 21, 25);
    AddColumn(f.fields, 9, 11, 50, 30);
    // The widest pair: dots in columns 2 to 38 and 43 to 79 put the frames at 1, 39, 42 and 80, so
    // neither column can grow outwards.
    AddColumn(f.fields, 14, 17, 2, 37);
    AddColumn(f.fields, 14, 17, 43, 37);
    AddColumn(f.fields, 20, 23, 2, 37);
    AddColumn(f.fields, 20, 23, 43, 37);
    return f;
}

FormLayout DistLayout()
{
    FormLayout f{"DistForm", &DistFormImage, 24, "Korveld DiST SiTE App Info", false, {}, {}};
    const std::string_view labels[] = {"Board Name",       "Number/NUP",        "Modem Baud Rates",
                                       "Software Running", "# Nodes Running",   "Megabytes Online",
                                       "Users/LD Users",   "# Calls a day",     "Age Of Files",
                                       "Year(s) Up",       "Board Affiliations"};
    // Labels take consecutive rows from 8 in the order of the array, so the eleventh lands on row
    // 18. Inserting one shifts all that follow.
    int row = 8;
    for (const std::string_view text : labels) {
        f.labels.push_back({row++, 14, text});
    }
    // Runs two rows beyond the last label: the fields on rows 19 and 20 have no text beside them.
    AddColumn(f.fields, 8, 20, 34, 33);
    return f;
}

FormLayout CourierLayout()
{
    FormLayout f{
        "CourierForm",
        &CourierFormImage,
        25,
        "Korveld COURiER App Info",
        false,
        {{8, 25, "10 boards you call: [Name/#/NUP]"}, {20, 14, "Do you want to make LD calls ?"}},
        {{20, 46, 1}}};
    AddColumn(f.fields, 9, 18, 15, 52);
    return f;
}

// What a cell of the unpacked form must hold.
enum class Expect { FreeBlank, LabelBlank, Exact };
// The default is what a cell keeps when no layout item touches it, so everything not listed in a
// table is still checked, as a free blank.
struct Want {
    Expect kind = Expect::FreeBlank;
    Cell cell{' ', 0};
};

class Layout {
  public:
    explicit Layout(const FormLayout& form)
    {
        // With title_col 21 the bar is at 21, the parenthesis at 22, a blank at 23 and the text
        // from 24. Blanks in and around the title are exact cells, unlike those in labels, so
        // their colour is checked too.
        int col = form.title_col;
        Put(col++, 1, TripleBar, 15);
        Put(col++, 1, '(', 7);
        Put(col++, 1, ' ', 7);
        for (const char c : form.title) {
            Put(col++, 1, static_cast<uint8_t>(c), 8);
        }
        Put(col++, 1, ' ', 8);
        Put(col++, 1, ')', 7);
        Put(col, 1, TripleBar, 15);

        for (int c = 1; c <= ScreenCols; ++c) {
            const bool odd = c % 2 == 1;
            const uint8_t colour = odd ? 9 : 1;
            Put(c, 3, odd ? UpTriangle : DownTriangle, colour);
            // Colour follows the column's parity alone, the glyph also the mirroring. Column 1 of
            // row 25 is an up triangle normally and a down triangle when mirrored, in colour 9
            // both times.
            const bool up = odd != form.bottom_mirrored;
            Put(c, 25, up ? UpTriangle : DownTriangle, colour);
        }

        // Of a label's visible characters the first and last are 15, the second and
        // second-last 9, the rest 1; its blanks may take any colour.
        for (const Label& label : form.labels) {
            // Counted beforehand because the colours at the end of a label depend on the distance
            // from its last visible character, and blanks must not shift that.
            const int n = static_cast<int>(std::count_if(label.text.begin(), label.text.end(),
                                                         [](char c) { return c != ' '; }));
            int k = 0;
            int col = label.col;
            for (const char c : label.text) {
                if (c == ' ') {
                    Mark(col++, label.row, {Expect::LabelBlank, {' ', 0}});
                    continue;
                }
                // "# Nodes Running" has 13 visible characters: '#' (k 0) and 'g' (k 12) get 15,
                // 'N' (k 1) and the last 'n' (k 11) get 9, and the rest 1.
                const uint8_t colour = (k == 0 || k == n - 1) ? 15 : (k == 1 || k == n - 2) ? 9 : 1;
                Put(col++, label.row, static_cast<uint8_t>(c), colour);
                ++k;
            }
        }

        for (const Field& field : form.fields) {
            Put(field.col - 1, field.row, Frame, 8);
            for (int k = 1; k <= field.width; ++k) {
                // The ends are tested first, which settles narrow fields: width 1 gives a single
                // 15, width 3 gives 15, 12, 15, and the 4 appears only from width 5 on.
                const uint8_t colour = (k == 1 || k == field.width)       ? 15
                                       : (k == 2 || k == field.width - 1) ? 12
                                                                          : 4;
                Put(field.col + k - 1, field.row, Dot, colour);
            }
            Put(field.col + field.width, field.row, Frame, 8);
        }
    }

    const Want& at(int index) const { return want_[static_cast<size_t>(index)]; }

  private:
    void Put(int col, int row, uint8_t ch, uint8_t colour)
    {
        Mark(col, row, {Expect::Exact, {ch, colour}});
    }
    // Two layout items on one cell would be a mistake in the tables above.
    void Mark(int col, int row, Want want)
    {
        // An overlap is reported without stopping, and the later item wins the cell. Since Mark is
        // the only writer, each cell can be claimed once without a complaint.
        Want& cell = CellAt(want_, col, row);
        EXPECT_EQ(cell.kind, Expect::FreeBlank) << "overlap at column " << col << ", row " << row;
        cell = want;
    }

    std::vector<Want> want_ = std::vector<Want>(ScreenCells);
};

// The image unpacked into a screen of one row more than the real one, every cell of it the
// sentinel beforehand, so that cells left unwritten or written past row 25 show.
std::vector<Cell> UnpackOverSentinel(const PackedImage& image)
{
    // The extra row gives cells written just past the end a place to land, where the test can see
    // them.
    std::vector<Cell> cells(ScreenCells + ScreenCols, Sentinel);
    UnpackScreen(image, cells);
    return cells;
}

std::string Where(int index)
{
    // Turns the 0-based index back into the 1-based position used in the tables: index 0 is column
    // 1, row 1, and index ScreenCols is column 1, row 2.
    return "column " + std::to_string(index % ScreenCols + 1) + ", row " +
           std::to_string(index / ScreenCols + 1);
}

class FormImage : public testing::TestWithParam<FormLayout> {};

TEST_P(FormImage, UnpacksToItsLayoutAndWritesEveryCell)
{
    const FormLayout& form = GetParam();
    ASSERT_GT(form.image->length, 0);
    const Layout layout(form);
    const std::vector<Cell> cells = UnpackOverSentinel(*form.image);

    // Blanks the layout leaves free all share one attribute: grey on black.
    const Cell first_free = CellAt(cells, 1, 2);
    EXPECT_TRUE(first_free.attr == 0x07 || first_free.attr == 0x08) << int{first_free.attr};

    for (int i = 0; i < ScreenCells; ++i) {
        const Cell got = cells[static_cast<size_t>(i)];
        const Want& want = layout.at(i);
        const std::string at = Where(i);
        switch (want.kind) {
        case Expect::Exact:
            EXPECT_EQ(int{got.ch}, int{want.cell.ch}) << at;
            // The whole attribute is compared, so the background bits must be zero as well as the
            // foreground right.
            EXPECT_EQ(int{got.attr}, int{want.cell.attr}) << at;
            break;
        case Expect::LabelBlank:
            EXPECT_EQ(got.ch, ' ') << at;
            // Any foreground will do, as it does not show on a blank, but a background would.
            EXPECT_EQ(got.attr & 0xF0, 0) << at;
            break;
        case Expect::FreeBlank:
            EXPECT_EQ(got.ch, ' ') << at;
            EXPECT_EQ(int{got.attr}, int{first_free.attr}) << at;
            break;
        }
    }
    for (int i = ScreenCells; i < static_cast<int>(cells.size()); ++i) {
        EXPECT_EQ(cells[static_cast<size_t>(i)], Sentinel)
            << "written past the screen at " << Where(i);
    }
}

TEST_P(FormImage, EndsEachOfItsRowsWithOneRowCode)
{
    const std::span<const uint8_t> bytes = GetParam().image->span();
    // Fatal, because back() on an empty span is undefined.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), 0x18);
    int row_codes = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t code = bytes[i];
        EXPECT_FALSE(code >= 0x1B && code <= 0x1F) << "code " << int{code} << " at byte " << i;
        // Operands have to be stepped over, or one that happens to equal 0x18 would count as a row
        // end. 0x19 carries one operand and 0x1A two; the loop's own increment then moves past the
        // last of them.
        if (code == 0x18) {
            ++row_codes;
        } else if (code == 0x19) {
            i += 1;
        } else if (code == 0x1A) {
            i += 2;
        }
        // Fails when a code near the end claims more operands than there are bytes, such as 0x1A
        // with a single byte after it.
        EXPECT_LT(i, bytes.size()) << "operands cut short";
    }
    EXPECT_EQ(row_codes, ScreenRows);
}

INSTANTIATE_TEST_SUITE_P(Forms, FormImage,
                         testing::Values(GeneralLayout(), DistLayout(), CourierLayout()),
                         [](const auto& info) { return std::string(info.param.name); });

// A few stretches written out cell by cell, as a check on the colour rules above. Glyphs:
// "≡" as '=', "·" as '.', "■" as '|', "▲" as '^', "▼" as '_', others as themselves; colours:
// one hex digit of foreground per cell, '-' for a blank of free colour.
TEST(FormImageCells, ShowTheRuleColoursLiterally)
{
    struct Case {
        const PackedImage* image;
        int col, row;
        std::string_view glyphs, colours;
    };
    const Case cases[] = {
        {&GeneralFormImage, 21, 1, "=( Korveld", "F778888888"},
        {&GeneralFormImage, 54, 1, "fo )=", "8887F"},
        {&GeneralFormImage, 61, 5, "ng     |...| ", "9F-----8FCF8-"},
        {&GeneralFormImage, 72, 7, "? |.|", "F-8F8"},
        {&GeneralFormImage, 1, 25, "_^_", "919"},
        {&DistFormImage, 14, 12, "# Nodes Running", "F-91111-111119F"},
        {&DistFormImage, 66, 12, ".|", "F8"},
        {&DistFormImage, 78, 25, "_^_", "191"},
        {&CourierFormImage, 14, 9, "|....", "8FC44"},
        {&CourierFormImage, 41, 20, "s ? |.|", "9-F-8F8"},
    };
    for (const Case& c : cases) {
        const std::vector<Cell> cells = UnpackOverSentinel(*c.image);
        const std::string at = std::string(c.glyphs) + " at column " + std::to_string(c.col) +
                               ", row " + std::to_string(c.row);
        // Both strings are indexed by the same k below, so a length mismatch has to stop the test
        // here.
        ASSERT_EQ(c.glyphs.size(), c.colours.size()) << at;
        for (size_t k = 0; k < c.glyphs.size(); ++k) {
            // Steps along the row from the first cell; a stretch must not run past the last
            // column, or it would go on in the next row.
            const Cell got = cells[static_cast<size_t>(CellIndex(c.col, c.row)) + k];
            auto want_ch = static_cast<uint8_t>(c.glyphs[k]);
            switch (c.glyphs[k]) {
            case '=': want_ch = TripleBar; break;
            case '.': want_ch = Dot; break;
            case '|': want_ch = Frame; break;
            case '^': want_ch = UpTriangle; break;
            case '_': want_ch = DownTriangle; break;
            default: break;
            }
            EXPECT_EQ(got.ch, want_ch) << at << ", cell " << k;
            const char digit = c.colours[k];
            // Skips the colour only; the glyph of such a cell has already been checked.
            if (digit != '-') {
                // Digits above 9 must be upper case: 'F' gives 5 + 10 = 15.
                const int want_fg = digit <= '9' ? digit - '0' : digit - 'A' + 10;
                EXPECT_EQ(got.attr & 0x0F, want_fg) << at << ", cell " << k;
            }
        }
    }
}

} // namespace
} // namespace korveld
