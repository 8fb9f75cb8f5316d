// render_icon: draws part of a screen image as a square PNG picture, for the program's
// desktop icon. Only block glyphs can be drawn (no font is involved): blank, full block,
// upper and lower half, left and right half, the small square and the three shades, each
// 8 x 16 dots as on a VGA screen, in the image's colours on the standard VGA palette.
//
//   render_icon --out icon.png --size N --cols A-B --rows C-D image.screen
//
// Draws columns A..B of rows C..D, each dot scaled to fit N x N, centred on black. A cell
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
    case 0xDB: return true;                                    // █
    case 0xDF: return y < 8;                                   // ▀
    case 0xDC: return y >= 8;                                  // ▄
    case 0xDD: return x < 4;                                   // ▌
    case 0xDE: return x >= 4;                                  // ▐
    case 0xFE: return x >= 1 && x <= 6 && y >= 4 && y <= 11;   // ■
    case 0xB0: return (y % 2 == 0 && x % 4 == 0) || (y % 2 == 1 && x % 4 == 2); // ░ a quarter
    case 0xB1: return (x + y) % 2 == 0;                        // ▒ half
    case 0xB2: return !((y % 2 == 0 && x % 4 == 0) || (y % 2 == 1 && x % 4 == 2)); // ▓
    default: return std::nullopt;
    }
}

bool ParseRange(const std::string& text, int& first, int& last)
{
    return std::sscanf(text.c_str(), "%d-%d", &first, &last) == 2 && first >= 1 && first <= last;
}

int Run(int argc, char** argv)
{
    std::string out_path, source_path;
    int size = 0, col_a = 0, col_b = 0, row_a = 0, row_b = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--out" && has_value) {
            out_path = argv[++i];
        } else if (arg == "--size" && has_value) {
            size = std::atoi(argv[++i]);
        } else if (arg == "--cols" && has_value) {
            ok = ok && ParseRange(argv[++i], col_a, col_b) && col_b <= ScreenCols;
        } else if (arg == "--rows" && has_value) {
            ok = ok && ParseRange(argv[++i], row_a, row_b) && row_b <= ScreenRows;
        } else if (!arg.starts_with("-") && source_path.empty()) {
            source_path = arg;
        } else {
            ok = false;
        }
    }
    if (!ok || out_path.empty() || source_path.empty() || size < 16 || col_a == 0 || row_a == 0) {
        std::fprintf(stderr,
                     "usage: render_icon --out OUT.png --size N --cols A-B --rows C-D "
                     "image.screen\n");
        return 64;
    }
    std::ifstream in(source_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "render_icon: cannot read %s\n", source_path.c_str());
        return 1;
    }
    const auto parsed = ParseScreenSource(text.str());
    if (const auto* e = std::get_if<SourceError>(&parsed)) {
        std::fprintf(stderr, "%s:%d: %s\n", source_path.c_str(), e->line, e->message.c_str());
        return 1;
    }
    const ScreenSource& source = std::get<ScreenSource>(parsed);
    const Dac dac = StandardVgaDac();
    const auto colour = [&](int index) {
        const size_t at = size_t{AttrToDac[static_cast<size_t>(index)]} * 3;
        const auto eight = [](uint8_t six) { return static_cast<uint8_t>(six * 255 / 63); };
        return Rgb{eight(dac[at]), eight(dac[at + 1]), eight(dac[at + 2])};
    };

    const int dots_w = (col_b - col_a + 1) * 8, dots_h = (row_b - row_a + 1) * 16;
    const int scale = std::max(1, std::min(size / dots_w, size / dots_h));
    const int left = (size - dots_w * scale) / 2, top = (size - dots_h * scale) / 2;
    std::vector<Rgb> pixels(static_cast<size_t>(size * size));
    for (int row = row_a; row <= row_b; ++row) {
        const std::vector<Cell>& cells = source.rows[static_cast<size_t>(row - 1)];
        for (int col = col_a; col <= col_b; ++col) {
            const Cell cell = col <= static_cast<int>(cells.size())
                                  ? cells[static_cast<size_t>(col - 1)]
                                  : Cell{' ', 0x00};
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 8; ++x) {
                    const auto fg = BlockDot(cell.ch, x, y);
                    if (!fg) {
                        std::fprintf(stderr, "%s: column %d, row %d holds 0x%02X, not a block\n",
                                     source_path.c_str(), col, row, cell.ch);
                        return 1;
                    }
                    const Rgb dot = colour(*fg ? cell.attr & 0x0F : (cell.attr >> 4) & 0x07);
                    const int px = left + ((col - col_a) * 8 + x) * scale;
                    const int py = top + ((row - row_a) * 16 + y) * scale;
                    for (int dy = 0; dy < scale; ++dy) {
                        for (int dx = 0; dx < scale; ++dx) {
                            pixels[static_cast<size_t>((py + dy) * size + px + dx)] = dot;
                        }
                    }
                }
            }
        }
    }
    return WriteToolOutput("render_icon", out_path, EncodePng(size, size, pixels)) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    return Run(argc, argv);
}
