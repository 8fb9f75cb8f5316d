// The bytes that bring a terminal from what it shows to what the emulated screen holds.
// Portable: it keeps its own copy of the terminal's cells, colours, cursor and palette
// slots, and emits only the differences (per-row damage spans, one colour change per run,
// the shortest cursor move, an erase for blank row tails). The host only writes the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/text_screen.h"

namespace korveld {

enum class ColourMode {
    Palette,    // cells in the 16 palette slots, the slots set from the DAC
    TrueColour, // 24-bit colour computed from the DAC
    Colour256,  // nearest entry of the 6x6x6 cube or grey ramp of a 256-colour terminal
};

struct RenderOptions {
    ColourMode mode = ColourMode::TrueColour;
    bool blink_as_bright = true; // attribute bit 7: bright background, else SGR blink
    bool wide_ambiguous = false; // the terminal draws East-Asian ambiguous glyphs wide
    bool synchronized = false;   // wrap large frames in synchronized-output marks
};

// 8-bit value of a 6-bit DAC component: 0, 21, 42, 63 -> 0x00, 0x55, 0xAA, 0xFF.
constexpr uint8_t DacTo8Bit(uint8_t v)
{
    v &= 0x3F;
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}

// Index 16-255 of the colour of a 256-colour terminal nearest to (r, g, b). The 16 theme
// colours 0-15 are never chosen: their look is the user's.
uint8_t Nearest256(uint8_t r, uint8_t g, uint8_t b);

// UTF-8 bytes of the glyph of code page 437 byte `ch` as the renderer draws it: 0x00 as a
// blank; with `wide_ambiguous`, the glyphs a terminal would draw two cells wide as a
// narrow ASCII look-alike so the 80-column grid holds. Never a byte below 0x20.
std::string_view GlyphBytes(uint8_t ch, bool wide_ambiguous);

// True for the glyphs of East-Asian width "ambiguous" (box drawing, shades, Greek, ...).
bool IsAmbiguousWidth(uint8_t ch);

class TerminalRenderer {
  public:
    explicit TerminalRenderer(RenderOptions options);

    // Colours from the next frame on are sent in `mode`; every cell is redrawn.
    void SetColourMode(ColourMode mode);
    ColourMode colour_mode() const { return options_.mode; }
    void SetWideAmbiguous(bool wide);
    void SetSynchronized(bool on) { options_.synchronized = on; }

    // The terminal's size in cells; 0 means unknown (taken as large enough).
    void SetTerminalSize(int cols, int rows);
    bool Fits() const;

    // What the terminal shows is unknown (start-up, after a suspend): the next frame
    // clears it and draws everything, palette slots included.
    void Invalidate();

    // Appends to `out` the bytes that make the terminal show `screen`: when the terminal
    // fits 80x25, the changed palette slots (palette mode), the changed cells and the
    // cursor; when it is smaller, a one-line notice instead (once per size). An unchanged
    // frame appends nothing. Allocates nothing when `out` has room for a full repaint.
    void Render(const TextScreen& screen, std::string& out);

    // True once a palette slot has been set (the slots must be reset at exit).
    bool palette_touched() const { return palette_touched_; }

    // Room a frame may need: a full repaint in the costliest mode with palette and cursor.
    static constexpr size_t MaxFrameBytes = 128 * 1024;

    // A colour as the terminal was told it: kind in bits 24-31, value below.
    using Ink = uint32_t;

    // One cell as the terminal shows it. A blank's foreground does not show: it is InkAny.
    struct Shown {
        uint8_t ch = 0;
        bool blink = false;
        Ink fg = 0;
        Ink bg = 0;
        friend bool operator==(const Shown&, const Shown&) = default;
    };

  private:
    void ComputeInks(const Dac& dac);
    Shown Want(Cell cell) const;
    Shown Concrete(const Shown& look) const;
    void RenderPalette(std::string& out);
    // Where the terminal's cursor is and which colours are set.
    struct Pen {
        int row = 0;
        int col = 0;
        Ink fg = 0;
        Ink bg = 0;
        bool blink = false;
    };
    Pen SavePen() const;
    void LoadPen(const Pen& pen);
    void RenderRow(int row, std::string& out);
    void PaintCell(int row, int col0, std::string& out);
    void PaintByColour(int row, int first, int end, std::string& out);
    void EraseTail(int row, int from, std::string& out);
    void RenderCursor(const TextScreen& screen, std::string& out);
    void RenderTooSmall(std::string& out);
    void Clear(std::string& out);
    void MoveTo(int row, int col, std::string& out);
    void SetInk(const Shown& want, bool erase, std::string& out);
    void AppendInk(Ink ink, bool background, std::string& out) const;
    bool GapRewritable(int row, int col) const;

    RenderOptions options_;
    int term_cols_ = 0;
    int term_rows_ = 0;

    // The terminal as it stands.
    std::array<Shown, ScreenCells> shown_{};
    bool clear_pending_ = true;
    bool notice_shown_ = false;
    int notice_cols_ = 0;
    int notice_rows_ = 0;
    int cur_row_ = 0; // 0: position unknown (also after writing the last column)
    int cur_col_ = 0;
    Ink sgr_fg_ = 0;
    Ink sgr_bg_ = 0;
    bool sgr_blink_ = false;
    int cursor_visible_ = -1; // -1 unknown
    int cursor_style_ = -1;   // DECSCUSR value sent, -1 none
    std::array<uint32_t, 16> slots_sent_{};
    bool slots_known_ = false;
    bool palette_touched_ = false;

    // This frame.
    std::array<Ink, 16> inks_{};
    std::array<uint32_t, 16> slot_rgb_{};
    std::array<Shown, ScreenCells> want_{};
    std::array<Shown, ScreenCols> row_before_{};
    std::string in_order_;
    std::string by_colour_;
};

} // namespace korveld
