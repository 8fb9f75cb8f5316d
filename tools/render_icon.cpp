// render_icon: draws part of a screen image as a square PNG picture, for the program's
// desktop icon. Only block glyphs can be drawn (no font is involved): blank, full block,
// upper and lower half, left and right half, the small square and the three shades, each
// 8 x 16 dots as on a VGA screen, in the image's colours on the standard VGA palette.
//
//   render_icon --out icon.png --size N --cols A-B --rows C-D image.screen
//
// Draws columns A..B of rows C..D, each dot scaled to fit N x N, centred on black; cells of
// more dots than N across or down are refused with status 64. A cell
// with another glyph, or a fault in the source, ends the run with status 1 and one line on
// stderr; nothing is written then.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>

#include "tools/generated_file.h"
#include "tools/pack_image_core.h"
#include "tools/png_writer.h"

using namespace korveld;

namespace {

// Whether dot (x, y) of a cell, x 0-7 from the left and y 0-15 from the top, shows the
// foreground colour; nullopt for a glyph that is not a block.
std::optional<bool> BlockDot(uint8_t ch, int x, int y)
{
    switch (ch) {
    case 0x20:
    case 0x00: return false;
    case 0xDB: return true;                                                        // █
    case 0xDF: return y < 8;                                                       // ▀
    case 0xDC: return y >= 8;                                                      // ▄
    case 0xDD: return x < 4;                                                       // ▌
    case 0xDE: return x >= 4;                                                      // ▐
    case 0xFE: return x >= 1 && x <= 6 && y >= 4 && y <= 11;                       // ■
    case 0xB0: return (y % 2 == 0 && x % 4 == 0) || (y % 2 == 1 && x % 4 == 2);    // ░ a quarter
    case 0xB1: return (x + y) % 2 == 0;                                            // ▒ half
    case 0xB2: return !((y % 2 == 0 && x % 4 == 0) || (y % 2 == 1 && x % 4 == 2)); // ▓
    default: return std::nullopt;
    }
}

bool ParseRange(const std::string& text, int& first, int& last)
{
    return std::sscanf(text.c_str(), "%d-%d", &first, &last) == 2 && first >= 1 && first <= last;
}

struct IconOptions {
    std::string out_path, source_path;
    int size = 0;
    int col_a = 0, col_b = 0, row_a = 0, row_b = 0; // the cells drawn, from 1
};

// The options of the command line; nullopt when one is missing or wrong.
std::optional<IconOptions> ParseOptions(int argc, char** argv)
{
    IconOptions o;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--out" && has_value) {
            o.out_path = argv[++i];
        } else if (arg == "--size" && has_value) {
            o.size = std::atoi(argv[++i]);
        } else if (arg == "--cols" && has_value) {
            ok = ok && ParseRange(argv[++i], o.col_a, o.col_b) && o.col_b <= ScreenCols;
        } else if (arg == "--rows" && has_value) {
            ok = ok && ParseRange(argv[++i], o.row_a, o.row_b) && o.row_b <= ScreenRows;
        } else if (!arg.starts_with("-") && o.source_path.empty()) {
            o.source_path = arg;
        } else {
            ok = false;
        }
    }
    if (!ok || o.out_path.empty() || o.source_path.empty() || o.size < 16 || o.col_a == 0 ||
        o.row_a == 0) {
        return std::nullopt;
    }
    return o;
}

// The screen image source at `path`; nullopt, after one line on stderr, when it cannot be
// read or holds a fault.
std::optional<ScreenSource> ReadSource(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "render_icon: cannot read %s\n", path.c_str());
        return std::nullopt;
    }
    auto parsed = ParseScreenSource(text.str());
    if (const auto* e = std::get_if<SourceError>(&parsed)) {
        std::fprintf(stderr, "%s:%d: %s\n", path.c_str(), e->line, e->message.c_str());
        return std::nullopt;
    }
    return std::get<ScreenSource>(std::move(parsed));
}

// Colour `index` (0-15) of the text attribute on the standard VGA palette, in 8 bits.
Rgb ColourOf(const Dac& dac, int index)
{
    const size_t at = size_t{AttrToDac[static_cast<size_t>(index)]} * 3;
    const auto eight = [](uint8_t six) { return static_cast<uint8_t>(six * 255 / 63); };
    return Rgb{eight(dac[at]), eight(dac[at + 1]), eight(dac[at + 2])};
}

// The cell at column `col`, row `row` (from 1); a row shorter than that is blank there.
Cell CellAt(const ScreenSource& source, int col, int row)
{
    const std::vector<Cell>& cells = source.rows[static_cast<size_t>(row - 1)];
    return col <= static_cast<int>(cells.size()) ? cells[static_cast<size_t>(col - 1)]
                                                 : Cell{' ', 0x00};
}

// Where the drawn cells land in the square picture: each dot `scale` pixels wide and high,
// the whole centred.
struct IconLayout {
    int size = 0;
    int scale = 1;
    int left = 0, top = 0; // pixel of the first dot
};

IconLayout LayoutOf(const IconOptions& o)
{
    const int dots_w = (o.col_b - o.col_a + 1) * 8, dots_h = (o.row_b - o.row_a + 1) * 16;
    const int scale = std::max(1, std::min(o.size / dots_w, o.size / dots_h));
    return {o.size, scale, (o.size - dots_w * scale) / 2, (o.size - dots_h * scale) / 2};
}

// Paints the block glyph `cell` whose first dot is at pixel (px, py).
// Pre: the glyph is a block (BlockDot has a value for it).
void PaintCell(std::vector<Rgb>& pixels, const IconLayout& l, int px, int py, Cell cell,
               const Dac& dac)
{
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool fg = *BlockDot(cell.ch, x, y);
            const Rgb dot = ColourOf(dac, fg ? cell.attr & 0x0F : (cell.attr >> 4) & 0x07);
            const int left = px + x * l.scale, top = py + y * l.scale;
            for (int dy = 0; dy < l.scale; ++dy) {
                for (int dx = 0; dx < l.scale; ++dx) {
                    pixels[static_cast<size_t>((top + dy) * l.size + left + dx)] = dot;
                }
            }
        }
    }
}

// The picture of the cells `o` names; nullopt, after one line on stderr, when one of them
// is not a block glyph.
std::optional<std::vector<Rgb>> DrawIcon(const ScreenSource& source, const IconOptions& o)
{
    const Dac dac = StandardVgaDac();
    const IconLayout l = LayoutOf(o);
    std::vector<Rgb> pixels(static_cast<size_t>(o.size * o.size));
    for (int row = o.row_a; row <= o.row_b; ++row) {
        for (int col = o.col_a; col <= o.col_b; ++col) {
            const Cell cell = CellAt(source, col, row);
            if (!BlockDot(cell.ch, 0, 0)) {
                std::fprintf(stderr, "%s: column %d, row %d holds 0x%02X, not a block\n",
                             o.source_path.c_str(), col, row, cell.ch);
                return std::nullopt;
            }
            const int px = l.left + (col - o.col_a) * 8 * l.scale;
            const int py = l.top + (row - o.row_a) * 16 * l.scale;
            PaintCell(pixels, l, px, py, cell, dac);
        }
    }
    return pixels;
}

int Run(int argc, char** argv)
{
    const auto options = ParseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: render_icon --out OUT.png --size N --cols A-B --rows C-D "
                             "image.screen\n");
        return 64;
    }
    const int dots_w = (options->col_b - options->col_a + 1) * 8;
    const int dots_h = (options->row_b - options->row_a + 1) * 16;
    if (dots_w > options->size || dots_h > options->size) {
        std::fprintf(stderr, "render_icon: the cells are %d x %d dots, more than %d x %d\n", dots_w,
                     dots_h, options->size, options->size);
        return 64;
    }
    const auto source = ReadSource(options->source_path);
    if (!source) {
        return 1;
    }
    const auto pixels = DrawIcon(*source, *options);
    if (!pixels) {
        return 1;
    }
    return WriteToolOutput("render_icon", options->out_path,
                           EncodePng(options->size, options->size, *pixels))
               ? 0
               : 1;
}

} // namespace

int main(int argc, char** argv)
{
    return Run(argc, argv);
}
