// Cell changes go out as runs: a run header costs 5 bytes and an unchanged cell inside a run
// 2, so two changes at most two unchanged cells apart share one run.
#include "web/vga_encoder.h"

#include <algorithm>

#include "console/cp437.h"
#include "web/vga_protocol.h"

namespace korveld {

namespace {

// Two unchanged cells cost 4 bytes, less than a header's 5; three would cost 6.
constexpr int MaxGapCells = 2;

// Low byte first, as the protocol has it: 0x1234 goes out as 34 12. Bits above the sixteenth are
// lost.
void Put16(std::string& out, unsigned value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void PutByte(std::string& out, unsigned value)
{
    out += static_cast<char>(value & 0xFF);
}

// The DAC entry of text colour `colour`, as 3 bytes.
const uint8_t* ColourOf(const TextScreen& screen, int colour)
{
    return screen.dac.data() + static_cast<size_t>(AttrToDac[static_cast<size_t>(colour)]) * 3;
}

// The page is promised a column of 1 to 80, so a cursor outside the screen is sent at the nearest
// edge.
int ClampedCol(const TextScreen& s)
{
    return std::clamp(s.cursor_col, 1, ScreenCols);
}

int ClampedRow(const TextScreen& s)
{
    return std::clamp(s.cursor_row, 1, ScreenRows);
}

} // namespace

void VgaEncoder::AppendCells(const TextScreen& screen, std::string& out) const
{
    // With nothing valid shown, every cell counts as changed and the whole screen becomes one run.
    const auto changed = [&](int i) {
        return !shown_valid_ ||
               screen.cells[static_cast<size_t>(i)] != shown_.cells[static_cast<size_t>(i)];
    };
    int i = 0;
    while (i < ScreenCells) {
        if (!changed(i)) {
            ++i;
            continue;
        }
        const int first = i;
        int last = i;
        // The gap is measured from the latest change, so a run can grow across row ends. Changes
        // at 10, 13 and 17: 13 - 10 is 3 and joins, 17 - 13 is 4 and does not, giving a run of 4
        // cells from 10 and another from 17.
        for (int j = i + 1; j < ScreenCells && j - last <= MaxGapCells + 1; ++j) {
            if (changed(j)) {
                last = j;
            }
        }
        PutByte(out, vga::tag::Cells);
        Put16(out, static_cast<unsigned>(first));
        Put16(out, static_cast<unsigned>(last - first + 1));
        for (int k = first; k <= last; ++k) {
            const Cell& c = screen.cells[static_cast<size_t>(k)];
            PutByte(out, c.ch);
            PutByte(out, c.attr);
        }
        i = last + 1;
    }
}

void VgaEncoder::AppendColours(const TextScreen& screen, std::string& out) const
{
    unsigned mask = 0;
    for (int c = 0; c < 16; ++c) {
        // Compares the DAC entries the text colours use; a change to any other entry sends
        // nothing.
        if (!shown_valid_ ||
            !std::equal(ColourOf(screen, c), ColourOf(screen, c) + 3, ColourOf(shown_, c))) {
            mask |= 1u << c;
        }
    }
    if (mask == 0) {
        return;
    }
    PutByte(out, vga::tag::Colours);
    Put16(out, mask);
    // Same ascending order as the mask bits, which is how the page matches them: mask 0x0012 is
    // followed by colour 1, then colour 4.
    for (int c = 0; c < 16; ++c) {
        if ((mask & (1u << c)) != 0) {
            const uint8_t* rgb = ColourOf(screen, c);
            for (int k = 0; k < 3; ++k) {
                PutByte(out, rgb[k] & 0x3Fu);
            }
        }
    }
}

void VgaEncoder::AppendCursor(const TextScreen& screen, std::string& out) const
{
    // Clamped positions are compared, so a move from column 81 to 85 sends nothing.
    if (shown_valid_ && ClampedCol(screen) == ClampedCol(shown_) &&
        ClampedRow(screen) == ClampedRow(shown_) && screen.cursor_shape == shown_.cursor_shape) {
        return;
    }
    PutByte(out, vga::tag::Cursor);
    PutByte(out, static_cast<unsigned>(ClampedCol(screen)));
    PutByte(out, static_cast<unsigned>(ClampedRow(screen)));
    Put16(out, screen.cursor_shape);
}

std::string VgaEncoder::FullState(const TextScreen& screen)
{
    shown_valid_ = false;
    return Update(screen);
}

std::string VgaEncoder::Update(const TextScreen& screen)
{
    std::string out;
    if (!shown_valid_) {
        PutByte(out, vga::tag::Size);
        PutByte(out, ScreenCols);
        PutByte(out, ScreenRows);
    }
    AppendColours(screen, out);
    AppendCells(screen, out);
    AppendCursor(screen, out);
    // Counts down to zero, so each bell is sent once; bells alone still make a message.
    for (; bells_ > 0; --bells_) {
        PutByte(out, vga::tag::Bell);
    }
    // Only after the Append calls, which compare against the old screen. The next message builds
    // on this one, so the page must get them all, in order, or Reset must be called.
    shown_ = screen;
    shown_valid_ = true;
    return out;
}

std::string GlyphsMessage(const Cp437Font& font)
{
    std::string out;
    out.reserve(1 + 256 * (GlyphHeight + 2));
    PutByte(out, vga::tag::Glyphs);
    for (const Glyph& g : font.glyphs) {
        out.append(reinterpret_cast<const char*>(g.data()), g.size());
    }
    for (const char32_t cp : Cp437ToUnicode) {
        // The field has 16 bits; a larger code point goes out as U+FFFD, the replacement
        // character.
        Put16(out, cp <= 0xFFFF ? static_cast<unsigned>(cp) : 0xFFFDu);
    }
    return out;
}

} // namespace korveld
