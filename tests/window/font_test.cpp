// The font reader: PSF1, PSF2 and PCF files (both PCF byte and bit orders, gzip or not) built
// here byte by byte, glyph placement in the 8x16 cell, the Unicode tables, which file wins
// when several fill one font, and the Debian fonts the window uses by default.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "window/font.h"

namespace korveld {
namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v, bool big)
{
    if (big) {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
    } else {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
}
void Put32(Bytes& b, uint32_t v, bool big)
{
    if (big) {
        Put16(b, v >> 16, true);
        Put16(b, v & 0xFFFF, true);
    } else {
        Put16(b, v & 0xFFFF, false);
        Put16(b, v >> 16, false);
    }
}

// A glyph of a PCF fixture: `rows` (top first, bit 7 = leftmost ink dot), its ink box
// and the code point it is encoded at.
struct PcfGlyph {
    char32_t cp;
    int left, right, width, ascent, descent;
    std::vector<uint16_t> rows; // up to 16 dots, bit 15 leftmost
};

// Builds a PCF font with font ascent 12 and descent 4. `big`: numbers big-endian and the
// leftmost dot in the top bit (format 0x0E); else little-endian with the leftmost dot in
// the low bit (format 0x02). Rows padded to 4 bytes, scan unit 1.
Bytes MakePcf(const std::vector<PcfGlyph>& glyphs, bool big, int ascent = 12, int descent = 4)
{
    const uint32_t format = big ? 0x0E : 0x02;
    Bytes accel, metrics, bitmaps, encodings;
    Put32(accel, format, false);
    for (int i = 0; i < 8; ++i) {
        accel.push_back(i < 6 ? 1 : 0);
    }
    Put32(accel, static_cast<uint32_t>(ascent), big);
    Put32(accel, static_cast<uint32_t>(descent), big);
    Put32(accel, 0, big);
    for (int i = 0; i < 12; ++i) {
        Put16(accel, 0, big); // min and max bounds
    }

    Put32(metrics, format | 0x100, false);
    Put16(metrics, static_cast<uint32_t>(glyphs.size()), big);
    for (const auto& g : glyphs) {
        for (const int v : {g.left, g.right, g.width, g.ascent, g.descent}) {
            metrics.push_back(static_cast<uint8_t>(v + 0x80));
        }
    }

    Bytes data;
    std::vector<uint32_t> offsets;
    for (const auto& g : glyphs) {
        offsets.push_back(static_cast<uint32_t>(data.size()));
        for (const uint16_t row : g.rows) {
            uint8_t b[4] = {};
            for (int x = 0; x < 16; ++x) {
                if ((row >> (15 - x)) & 1) {
                    b[x / 8] |= static_cast<uint8_t>(big ? 0x80 >> (x % 8) : 1 << (x % 8));
                }
            }
            data.insert(data.end(), b, b + 4);
        }
    }
    Put32(bitmaps, format, false);
    Put32(bitmaps, static_cast<uint32_t>(glyphs.size()), big);
    for (const uint32_t o : offsets) {
        Put32(bitmaps, o, big);
    }
    for (int i = 0; i < 4; ++i) {
        Put32(bitmaps, static_cast<uint32_t>(data.size()), big);
    }
    bitmaps.insert(bitmaps.end(), data.begin(), data.end());

    Put32(encodings, format, false);
    for (const uint32_t v : {0u, 255u, 0u, 0x25u, 0u}) {
        Put16(encodings, v, big);
    }
    std::vector<uint16_t> index(256 * 0x26, 0xFFFF);
    for (size_t i = 0; i < glyphs.size(); ++i) {
        index[glyphs[i].cp] = static_cast<uint16_t>(i);
    }
    for (const uint16_t v : index) {
        Put16(encodings, v, big);
    }

    const std::vector<std::pair<uint32_t, Bytes*>> tables = {
        {0x100, &accel}, {4, &metrics}, {8, &bitmaps}, {32, &encodings}};
    Bytes out = {1, 'f', 'c', 'p'};
    Put32(out, static_cast<uint32_t>(tables.size()), false);
    uint32_t at = 8 + 16 * static_cast<uint32_t>(tables.size());
    for (const auto& [type, t] : tables) {
        Put32(out, type, false);
        Put32(out, big ? 0x0E : 0x02, false);
        Put32(out, static_cast<uint32_t>(t->size()) + 8, false); // padded size, past the end
        Put32(out, at, false);
        at += static_cast<uint32_t>(t->size());
    }
    for (const auto& [type, t] : tables) {
        out.insert(out.end(), t->begin(), t->end());
    }
    return out;
}

Bytes Gzip(const Bytes& in)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, in.size()) + 32);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Glyph GlyphOf(const Cp437Font& font, uint8_t byte)
{
    return font.glyphs[byte];
}

// The glyphs of the PCF fixture: "─" (U+2500) full width on row 7; "A" with its ink box
// offset (left bearing 1, ascent 10, three rows high); a 16-dot wide glyph at "B" that the reader
// must leave out; "β" standing in for byte 0xE1 (ß) where the font has no ß.
std::vector<PcfGlyph> FixtureGlyphs()
{
    std::vector<uint16_t> line(16, 0);
    line[7] = 0xFF00;
    return {
        {0x2500, 0, 8, 8, 12, 4, line},
        {'A', 1, 4, 8, 10, -7, {0xE000, 0xA000, 0xE000}},
        {'B', 0, 16, 16, 12, 4, std::vector<uint16_t>(16, 0xFFFF)},
        {0x03B2, 0, 8, 8, 12, 4, std::vector<uint16_t>(16, 0x1800)},
    };
}

TEST(ReadFont, PcfInBothByteOrdersPlacesGlyphsInTheCell)
{
    for (const bool big : {true, false}) {
        for (const bool gz : {false, true}) {
            const std::string at = std::string(big ? "big" : "little") + (gz ? " gzip" : "");
            Bytes bytes = MakePcf(FixtureGlyphs(), big);
            if (gz) {
                bytes = Gzip(bytes);
            }
            FontFile file;
            ASSERT_EQ(ReadFont(bytes, file), FontStatus::Ok) << at;
            EXPECT_EQ(file.glyphs.size(), 3u) << at << ": the wide glyph is left out";

            Cp437Font font = BlankFont();
            EXPECT_EQ(AddGlyphs(file, font), 3) << at;
            Glyph line{};
            line[7] = 0xFF;
            EXPECT_EQ(GlyphOf(font, 0xC4), line) << at;
            // "A": ascent 10 in a font of ascent 12 starts on row 2, one dot in.
            Glyph a{};
            a[2] = 0x70;
            a[3] = 0x50;
            a[4] = 0x70;
            EXPECT_EQ(GlyphOf(font, 'A'), a) << at;
            EXPECT_FALSE(font.have['B']) << at;
            EXPECT_TRUE(font.have[0xE1]) << at << ": beta stands in for sharp s";
            EXPECT_EQ(GlyphOf(font, 0xE1)[0], 0x18) << at;
        }
    }
}

TEST(ReadFont, RefusesBrokenAndWrongSizedFonts)
{
    const Bytes pcf = MakePcf(FixtureGlyphs(), true);
    struct Case {
        const char* what;
        Bytes bytes;
        FontStatus status;
    };
    const Case cases[] = {
        {"empty", {}, FontStatus::NotAFont},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, FontStatus::NotAFont},
        {"cut PCF", Bytes(pcf.begin(), pcf.begin() + 40), FontStatus::NotAFont},
        {"cut gzip",
         [&] {
             Bytes g = Gzip(pcf);
             g.resize(g.size() / 2);
             return g;
         }(),
         FontStatus::NotAFont},
        {"PCF of 8x13", MakePcf(FixtureGlyphs(), true, 10, 3), FontStatus::WrongSize},
        {"PSF1 of 8x8",
         [] {
             Bytes b = {0x36, 0x04, 0x00, 8};
             b.resize(4 + 256 * 8);
             return b;
         }(),
         FontStatus::WrongSize},
        {"PSF1 cut short", Bytes{0x36, 0x04, 0x00, 16, 0, 0}, FontStatus::NotAFont},
    };
    for (const Case& c : cases) {
        FontFile file;
        EXPECT_EQ(ReadFont(c.bytes, file), c.status) << c.what;
        EXPECT_TRUE(file.glyphs.empty()) << c.what;
    }
}

TEST(ReadFont, PsfFontsWithAndWithoutUnicodeTable)
{
    // PSF1 without a table: glyph i is byte i.
    Bytes psf1 = {0x36, 0x04, 0x00, 16};
    for (int g = 0; g < 256; ++g) {
        for (int y = 0; y < 16; ++y) {
            psf1.push_back(static_cast<uint8_t>(y == 0 ? g : 0));
        }
    }
    FontFile file;
    ASSERT_EQ(ReadFont(psf1, file), FontStatus::Ok);
    EXPECT_FALSE(file.unicode);
    Cp437Font font = BlankFont();
    EXPECT_EQ(AddGlyphs(file, font), 253);
    EXPECT_TRUE(font.Complete());
    EXPECT_EQ(font.glyphs[0xB0][0], 0xB0);
    EXPECT_EQ(font.glyphs[0x20][0], 0) << "space stays blank";

    // PSF2 with a table: glyph 0 is "☺" (and, after FE, a sequence that must be skipped),
    // glyph 1 is "─" and "━".
    Bytes psf2;
    for (const uint32_t v : {0x864AB572u, 0u, 32u, 1u, 2u, 16u, 16u, 8u}) {
        Put32(psf2, v, false);
    }
    for (int g = 0; g < 2; ++g) {
        for (int y = 0; y < 16; ++y) {
            psf2.push_back(static_cast<uint8_t>(g == 0 ? 0x3C : (y == 8 ? 0xFF : 0)));
        }
    }
    const Bytes table = {0xE2, 0x98, 0xBA, 0xFE, 'A',  0xCC, 0x8A, 0xFF,
                         0xE2, 0x94, 0x80, 0xE2, 0x94, 0x81, 0xFF};
    psf2.insert(psf2.end(), table.begin(), table.end());
    ASSERT_EQ(ReadFont(psf2, file), FontStatus::Ok);
    EXPECT_TRUE(file.unicode);
    font = BlankFont();
    EXPECT_EQ(AddGlyphs(file, font), 2);
    EXPECT_EQ(font.glyphs[0x01][0], 0x3C);
    EXPECT_EQ(font.glyphs[0xC4][8], 0xFF);
    EXPECT_FALSE(font.have['A']) << "a sequence names no single character";
}

TEST(ReadFont, TheFirstFileWithAGlyphWins)
{
    std::vector<uint16_t> first(16, 0), second(16, 0);
    first[0] = 0x8000;
    second[0] = 0x0100;
    FontFile a, b;
    ASSERT_EQ(ReadFont(MakePcf({{'x', 0, 8, 8, 12, 4, first}}, true), a), FontStatus::Ok);
    ASSERT_EQ(
        ReadFont(MakePcf({{'x', 0, 8, 8, 12, 4, second}, {'y', 0, 8, 8, 12, 4, second}}, false), b),
        FontStatus::Ok);
    Cp437Font font = BlankFont();
    EXPECT_EQ(AddGlyphs(a, font), 1);
    EXPECT_EQ(AddGlyphs(b, font), 1);
    EXPECT_EQ(font.glyphs['x'][0], 0x80);
    EXPECT_EQ(font.glyphs['y'][0], 0x01);
}

TEST(ReadFont, DebianFontsCoverCodePage437)
{
    for (const char* path : DefaultFontFiles()) {
        if (!std::filesystem::exists(path)) {
            GTEST_SKIP() << path << " is not installed";
        }
        const auto bytes = ReadWholeFile(path);
        ASSERT_TRUE(bytes) << path;
        FontFile file;
        ASSERT_EQ(ReadFont(*bytes, file), FontStatus::Ok) << path;
        Cp437Font font = BlankFont();
        AddGlyphs(file, font);
        EXPECT_TRUE(font.Complete()) << path;
        // Box lines reach both edges of the cell; the full block fills it.
        const Glyph& line = font.glyphs[0xC4];
        EXPECT_TRUE(std::find(line.begin(), line.end(), 0xFF) != line.end()) << path;
        Glyph full;
        full.fill(0xFF);
        EXPECT_EQ(font.glyphs[0xDB], full) << path;
    }
    const LoadedFont loaded = LoadCp437Font("");
    EXPECT_EQ(loaded.error, "");
    EXPECT_TRUE(loaded.font.Complete());
    EXPECT_NE(LoadCp437Font("/nonexistent/font.psf").error, "");
}

} // namespace
} // namespace korveld
