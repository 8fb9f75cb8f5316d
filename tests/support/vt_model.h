// A small model of a VT-style terminal for the tests: it interprets the subset of control
// sequences the renderer may send and keeps an 80x25 grid of glyphs and colours. Anything
// outside that subset, a raw control byte, or output that would scroll is recorded as an
// error, so a test sees both what the terminal would show and whether the bytes were clean.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/text_screen.h"

namespace korveld::test {

class VtModel {
  public:
    static constexpr uint32_t DefaultFg = 0xC0C0C0;
    static constexpr uint32_t DefaultBg = 0x101010;

    // What a cell looks like: glyph and colours as 24-bit RGB. The foreground of a blank
    // does not show and is reported as 0.
    struct Look {
        char32_t cp = ' ';
        uint32_t fg = 0;
        uint32_t bg = 0;
        bool blink = false;
        friend bool operator==(const Look&, const Look&) = default;
    };

    // A terminal that ignores palette changes keeps the usual ANSI theme in its slots
    // (slot 1 red, 4 blue, ...); one that applies them starts from a theme unlike any
    // colour the screens use.
    explicit VtModel(bool applies_palette = true);
    void Feed(std::string_view bytes);

    Look At(int col, int row) const;        // 1-based
    char32_t Glyph(int col, int row) const; // the glyph as written, before any likeness
    // The most colour pairs one OSC 4 sequence carried.
    int most_palette_pairs() const { return most_palette_pairs_; }
    const std::vector<std::string>& errors() const { return errors_; }
    int cursor_col() const { return col_; }
    int cursor_row() const { return row_; }
    bool cursor_visible() const { return cursor_visible_; }
    int cursor_style() const { return cursor_style_; }
    int bells() const { return bells_; }
    // Text of row `row` as UTF-8 (for the notice of a small terminal).
    std::string RowText(int row) const;

  private:
    // A colour as set: kind 0 default, 1 rgb, 2 256-index, 3 palette slot.
    struct Colour {
        int kind = 0;
        uint32_t value = 0;
    };
    struct Cell {
        char32_t cp = '#';
        Colour fg{1, 0x123456};
        Colour bg{1, 0x654321};
        bool blink = false;
    };
    uint32_t Resolve(Colour c, bool background) const;
    void Print(char32_t cp);
    void Csi(std::string_view params, char final);
    void Osc(std::string_view payload);
    void Sgr(std::string_view params);
    void Error(std::string what);

    std::array<Cell, ScreenCells> cells_{};
    std::array<uint32_t, 16> slots_{};
    bool applies_palette_ = true;
    int most_palette_pairs_ = 0;
    int col_ = 1, row_ = 1;
    bool wrap_pending_ = false;
    Colour fg_{}, bg_{};
    bool blink_ = false;
    bool cursor_visible_ = true;
    int cursor_style_ = 0;
    int bells_ = 0;
    std::vector<std::string> errors_;

    // Parser state.
    enum class State { Ground, Esc, Csi, Osc, OscEsc } state_ = State::Ground;
    std::string seq_;
    std::string utf8_; // the bytes of a character begun but not yet complete
};

// The look a cell of `screen` should have on a terminal that shows it faithfully:
// glyph from code page 437, colours from the DAC through the attribute map, attribute bit
// 7 as bright background (`blink_as_bright`) or blink.
VtModel::Look ExpectedLook(const TextScreen& screen, int col, int row, bool blink_as_bright);

// A screen laid out like the program's title: a logo of blocks and shades in blues and
// grey over 18 rows, the title box, the four menu items in the shade, the bottom bar.
TextScreen TitleLikeScreen();

} // namespace korveld::test
