// The bytes that bring a terminal from what it shows to what the emulated screen holds.
// Portable: it keeps its own copy of the terminal's cells, colours, cursor and palette
// slots, and emits only the differences (per-row damage spans, one colour change per run,
// the shortest cursor move, an erase for blank row tails). The host only writes the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/text_screen.h"
#include "vt/line_codec.h"

namespace korveld {

enum class ColourMode {
    Palette,    // cells in the 16 palette slots, the slots set from the DAC
    TrueColour, // 24-bit colour computed from the DAC
    Colour256,  // nearest entry of the 6x6x6 cube or grey ramp of a 256-colour terminal
    Ansi16,     // the 16 ANSI colours with bold for bright (any ANSI-BBS terminal); while
                // the DAC has dimmed the colours below half their standard brightness all
                // show as black, so a fade shows its two end states, switching half-way
};

// The mode's short name, for reports and test messages.
constexpr const char* ColourModeName(ColourMode mode)
{
    switch (mode) {
    case ColourMode::Palette: return "palette";
    case ColourMode::TrueColour: return "24-bit";
    case ColourMode::Colour256: return "256";
    case ColourMode::Ansi16: return "ansi16";
    }
    return "?";
}

struct RenderOptions {
    ColourMode mode = ColourMode::TrueColour;
    bool blink_as_bright = true;    // attribute bit 7: bright background, else SGR blink
    bool wide_ambiguous = false;    // the terminal draws East-Asian ambiguous glyphs wide
    bool synchronized = false;      // wrap large frames in synchronized-output marks
    bool cp437 = false;             // glyphs as code page 437 bytes instead of UTF-8
    int rows = ScreenRows;          // rows drawn: 24 leaves out row 25 (border art only)
    bool back_colour_erase = true;  // erasing fills with the background set (else: spaces)
    bool notice_offers_esc = false; // the notice of a terminal too small says Esc quits
    // Nothing blinks: never SGR 5 (a blinking cell is shown steady with its character on,
    // an ANSI 16 bright background as its normal colour) and the cursor is a steady one.
    bool reduced_motion = false;
};

// The terminal's palette slot that shows each of the 16 VGA text colours in palette mode:
// the ANSI slot of the same hue (VGA 1 blue is ANSI 4, VGA 4 red is ANSI 1, cyan 3 and
// brown 6 are ANSI 6 and 3, and their bright pairs likewise), so a terminal that ignores
// palette changes still shows the right hues in its own theme.
constexpr std::array<uint8_t, 16> AnsiSlotOf = {0, 4,  2,  6,  1, 5,  3,  7,
                                                8, 12, 10, 14, 9, 13, 11, 15};

// Colours for some of the 16 palette slots, 0xRRGGBB.
using PaletteSlots = std::array<std::optional<uint32_t>, 16>;

// Some terminals drop a palette sequence that carries more colour pairs than this.
constexpr int MaxPairsPerPaletteSet = 7;

// Appends the OSC 4 sequences that set the slots of `slots` that hold a colour, at most
// MaxPairsPerPaletteSet pairs in one sequence ("ESC ] 4 ; 1 ; rgb:aa/00/00 ESC \").
void AppendPaletteSet(const PaletteSlots& slots, std::string& out);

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

// The lines of the notice shown in a terminal of `cols` x `rows` cells that is too small:
// the size it has and the size needed, that it goes on once larger, and (`esc_quits`)
// that Esc quits; words wrapped short of the last column, no more lines than `rows`
// (0: unknown, no limit).
std::vector<std::string> TooSmallNotice(int cols, int rows, bool esc_quits);

// The move of the terminal's cursor to (row, col), 1-based: "ESC [ row ; col H".
std::string CursorTo(int row, int col);
// The move to the cell of the console cursor of `screen`, kept within the `rows` rows drawn.
std::string CursorToScreenCursor(const TextScreen& screen, int rows);

class ScreenWriter final : public ScreenEncoder {
  public:
    explicit ScreenWriter(RenderOptions options);

    // Colours from the next frame on are sent in `mode`; every cell is redrawn.
    void SetColourMode(ColourMode mode);
    ColourMode colour_mode() const { return options_.mode; }
    void SetWideAmbiguous(bool wide);
    void SetSynchronized(bool on) { options_.synchronized = on; }
    void SetRows(int rows) { options_.rows = rows; }
    // Glyphs as code page 437 bytes (else UTF-8) from the next frame on; Invalidate() to
    // draw what is shown again in them.
    void SetCp437(bool on) { options_.cp437 = on; }
    void SetBackColourErase(bool on) { options_.back_colour_erase = on; }

    // The terminal's size in cells; 0 means unknown (taken as large enough).
    void SetTerminalSize(int cols, int rows);
    bool Fits() const;

    // What the terminal shows is unknown (start-up, after a suspend): the next frame
    // clears it and draws everything, palette slots included.
    void Invalidate();

    // Appends to `out` the bytes that make the terminal show `screen`: when the terminal
    // fits 80 columns and the rows drawn, the changed palette slots (palette mode), the
    // changed cells and the cursor; when it is smaller, the notice instead (once per size). An
    // unchanged frame appends nothing. Allocates nothing when `out` has room for a full repaint.
    void Render(const TextScreen& screen, std::string& out);

    // As a line's screen encoder: BEL before the frame when `bell`, then Render.
    void Encode(const TextScreen& screen, bool bell, std::string& out) override
    {
        if (bell) {
            out.push_back('\a');
        }
        Render(screen, out);
    }
    void RepaintAll() override { Invalidate(); }
    bool ShowsScreen() const override { return Fits(); }

    // Rows of the notice on the terminal now; 0 when the screen is shown.
    int notice_lines() const { return notice_shown_ ? notice_lines_ : 0; }

    // True once a palette slot has been set (the slots must be reset at exit).
    bool palette_touched() const { return palette_touched_; }

    // Room a frame may need: a full repaint in the costliest mode with palette and cursor.
    static constexpr size_t MaxFrameBytes = 128 * 1024;

    // How a colour was told to the terminal.
    enum class InkKind : uint8_t {
        Unknown,  // not known: the cell was never drawn by us
        Default,  // the terminal's own colour after SGR 0
        Any,      // the foreground of a blank: it does not show, whatever is set will do
        Rgb,      // 24-bit colour, `value` 0xRRGGBB
        Index256, // an entry 16-255 of a 256-colour terminal
        Slot,     // one of the 16 palette slots
        Ansi,     // one of the 16 ANSI colours, sent with the whole state (ANSI 16)
    };
    struct Ink {
        InkKind kind = InkKind::Unknown;
        uint32_t value = 0;
        friend bool operator==(const Ink&, const Ink&) = default;
    };

    // One cell as the terminal shows it. A blank's foreground does not show: it is Any.
    struct Shown {
        uint8_t ch = 0;
        bool blink = false;
        Ink fg{};
        Ink bg{};
        friend bool operator==(const Shown&, const Shown&) = default;
    };

    // Where the terminal's cursor is (row 0: not known) and which colours are set.
    struct Pen {
        int row = 0;
        int col = 0;
        Ink fg{};
        Ink bg{};
        bool blink = false;
        // True when `look` can be drawn without changing a colour.
        bool Suits(const Shown& look) const
        {
            return (look.fg.kind == InkKind::Any || look.fg == fg) &&
                   (look.bg.kind == InkKind::Any || look.bg == bg) &&
                   (look.ch == ' ' || look.blink == blink);
        }
    };

  private:
    class RowPainter;

    void ComputeInks(const Dac& dac);
    int Rows() const;
    Shown Want(Cell cell) const;
    void RenderPalette(std::string& out);
    void RenderRow(int row, std::string& out);
    void Commit(const RowPainter& painter, std::string& out);
    void RenderCursor(const TextScreen& screen, std::string& out);
    void RenderTooSmall(std::string& out);
    void Clear(std::string& out);

    RenderOptions options_;
    int term_cols_ = 0;
    int term_rows_ = 0;

    // The terminal as it stands.
    std::array<Shown, ScreenCells> shown_{};
    bool clear_pending_ = true;
    bool notice_shown_ = false;
    int notice_cols_ = 0;
    int notice_rows_ = 0;
    int notice_lines_ = 0;
    Pen pen_;                 // row 0 also after writing the last column: the cursor waits to wrap
    int cursor_visible_ = -1; // -1 unknown
    int cursor_style_ = -1;   // DECSCUSR value sent, -1 none
    std::array<uint32_t, 16> slots_sent_{};
    bool slots_known_ = false;
    bool palette_touched_ = false;

    // This frame.
    std::array<Ink, 16> inks_{};
    std::array<uint32_t, 16> slot_rgb_{};
    std::array<Shown, ScreenCells> want_{};
};

} // namespace korveld
