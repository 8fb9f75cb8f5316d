// The font reader: PSF1, PSF2 and PCF files (both PCF byte and bit orders, gzip or not) built
// here byte by byte, glyph placement in the 8x16 cell, the Unicode tables, which file wins
// when several fill one font, and the Debian fonts the window uses by default.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console/font.h"
#include "console/utf8.h"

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
        {"PCF whose ascent and descent overflow an int",
         MakePcf(FixtureGlyphs(), true, INT32_MAX, 17), FontStatus::WrongSize},
        {"PCF of 16 rows whose only glyph lies far below its ascent",
         MakePcf({{'x', 0, 8, 8, -20, 24, std::vector<uint16_t>(4, 0xFF00)}}, true, INT32_MAX - 15,
                 -(INT32_MAX - 31)),
         FontStatus::WrongSize},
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

// A PSF2 font of `glyphs` (each glyph all rows `fill`) and its Unicode table: per glyph the
// code points it draws.
Bytes MakePsf2(const std::vector<std::pair<uint8_t, std::vector<char32_t>>>& glyphs)
{
    Bytes psf2;
    for (const uint32_t v :
         {0x864AB572u, 0u, 32u, 1u, static_cast<uint32_t>(glyphs.size()), 16u, 16u, 8u}) {
        Put32(psf2, v, false);
    }
    for (const auto& [fill, cps] : glyphs) {
        psf2.insert(psf2.end(), 16, fill);
    }
    for (const auto& [fill, cps] : glyphs) {
        for (const char32_t cp : cps) {
            char utf8[4];
            const int n = EncodeUtf8(cp, utf8);
            psf2.insert(psf2.end(), utf8, utf8 + n);
        }
        psf2.push_back(0xFF);
    }
    return psf2;
}

TEST(ReadFont, OwnGlyphsOfEveryFileBeforeLookAlikesAndStandIns)
{
    // The first file draws "─" and "═" with one glyph, and "▶" (a look-alike of byte 0x10,
    // "►") with its "→"; it has a "▶" of its own at 0x11's look-alike "◀". The second has a
    // real "═", a real "►" and a "◄".
    FontFile a, b;
    ASSERT_EQ(
        ReadFont(
            MakePsf2({{0x01, {U'─', U'═'}}, {0x02, {U'→', U'▶'}}, {0x03, {U'◀'}}, {0x04, {U'A'}}}),
            a),
        FontStatus::Ok);
    ASSERT_EQ(
        ReadFont(MakePsf2({{0x11, {U'═'}}, {0x12, {U'►'}}, {0x13, {U'◄'}}, {0x14, {U'A'}}}), b),
        FontStatus::Ok);
    Cp437Font font = BlankFont();
    for (const GlyphPass pass : {GlyphPass::Own, GlyphPass::LookAlike, GlyphPass::StandIn}) {
        AddGlyphs(a, font, pass, 0);
        AddGlyphs(b, font, pass, 1);
    }
    struct Case {
        uint8_t byte;
        uint8_t fill;
        int8_t source;
    };
    const Case cases[] = {
        {'A', 0x04, 0},  // own glyphs: the first file wins
        {0xCD, 0x11, 1}, // "═": the first only stands in with its "─"
        {0x10, 0x12, 1}, // "►": a real one beats a look-alike
        {0x11, 0x13, 1}, // "◄" likewise, though the first file's "◀" is a glyph of its own
        {0xC4, 0x01, 0}, // "─": nobody else has one, so the shared glyph stands in
        {0x1A, 0x02, 0}, // "→" likewise
    };
    for (const Case& c : cases) {
        EXPECT_EQ(font.glyphs[c.byte][0], c.fill) << int{c.byte};
        EXPECT_EQ(font.source[c.byte], c.source) << int{c.byte};
    }
    EXPECT_EQ(font.source[0xB0], NoSource);

    // Alone, the first file's look-alike fills the byte before its stand-ins do.
    Cp437Font alone = BlankFont();
    EXPECT_EQ(AddGlyphs(a, alone, GlyphPass::Own), 1);
    EXPECT_EQ(AddGlyphs(a, alone, GlyphPass::LookAlike), 1);
    EXPECT_EQ(alone.glyphs[0x11][0], 0x03);
    EXPECT_EQ(AddGlyphs(a, alone, GlyphPass::StandIn), 4);
}

// The glyph `file` gives `byte` in its first pass that has one; nullopt when none has.
std::optional<Glyph> FirstGlyph(const FontFile& file, uint8_t byte, GlyphPass last)
{
    for (const GlyphPass pass : {GlyphPass::Own, GlyphPass::LookAlike, GlyphPass::StandIn}) {
        Cp437Font font = BlankFont();
        AddGlyphs(file, font, pass);
        if (font.have[byte]) {
            return font.glyphs[byte];
        }
        if (pass == last) {
            break;
        }
    }
    return std::nullopt;
}

TEST(ReadFont, DebianFacesCoverCodePage437AndTheVgaFaceComesFirst)
{
    const auto defaults = DefaultFontFiles();
    std::vector<FontFile> files(defaults.size());
    for (size_t i = 0; i < defaults.size(); ++i) {
        if (!std::filesystem::exists(defaults[i].path)) {
            GTEST_SKIP() << defaults[i].path << " is not installed";
        }
        const auto bytes = ReadWholeFile(defaults[i].path);
        ASSERT_TRUE(bytes) << defaults[i].path;
        ASSERT_EQ(ReadFont(*bytes, files[i]), FontStatus::Ok) << defaults[i].path;
    }
    // Every face, its files together, has all of code page 437.
    for (size_t i = 0; i < defaults.size();) {
        Cp437Font font = BlankFont();
        const int face = defaults[i].face;
        for (; i < defaults.size() && defaults[i].face == face; ++i) {
            AddGlyphs(files[i], font);
        }
        EXPECT_TRUE(font.Complete()) << "face " << face;
    }

    const LoadedFont loaded = LoadCp437Font("");
    EXPECT_EQ(loaded.error, "");
    ASSERT_TRUE(loaded.font.Complete());
    // Each byte as the VGA face draws it: the own glyph of its first file that has one,
    // else the first look-alike. Every byte has one there.
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        if (b == 0x00 || b == 0x20 || b == 0xFF) {
            EXPECT_EQ(loaded.font.source[byte], NoSource) << b;
            continue;
        }
        std::optional<Glyph> want;
        for (const GlyphPass last : {GlyphPass::Own, GlyphPass::LookAlike}) {
            for (size_t i = 0; !want && i < defaults.size() && defaults[i].face == 0; ++i) {
                want = FirstGlyph(files[i], byte, last);
            }
        }
        ASSERT_TRUE(want.has_value()) << "the VGA face lacks byte " << b;
        const int8_t source = loaded.font.source[byte];
        ASSERT_GE(source, 0) << b;
        EXPECT_EQ(defaults[static_cast<size_t>(source)].face, 0) << b;
        EXPECT_EQ(loaded.font.glyphs[byte], *want) << b;
    }
    EXPECT_EQ(loaded.files.size(), 2u) << "Terminus and Unifont are not read";

    // What the screens are drawn with: box lines reach both edges, the double line is two
    // lines, the full block fills the cell, the upper and lower half blocks (7 and 8 rows in
    // the VGA face, with a free row between) fill the top and the bottom and never overlap.
    const auto& g = loaded.font.glyphs;
    EXPECT_TRUE(std::find(g[0xC4].begin(), g[0xC4].end(), 0xFF) != g[0xC4].end());
    EXPECT_EQ(std::count(g[0xCD].begin(), g[0xCD].end(), 0xFF), 2);
    Glyph full;
    full.fill(0xFF);
    EXPECT_EQ(g[0xDB], full);
    EXPECT_EQ(g[0xDF][0], 0xFF);
    EXPECT_EQ(g[0xDC][GlyphHeight - 1], 0xFF);
    for (size_t y = 0; y < GlyphHeight; ++y) {
        EXPECT_EQ(g[0xDF][y] & g[0xDC][y], 0x00) << "row " << y;
    }
    EXPECT_GE(std::count(g[0xDF].begin(), g[0xDF].end(), 0xFF), 7);
    EXPECT_GE(std::count(g[0xDC].begin(), g[0xDC].end(), 0xFF), 7);
    EXPECT_NE(LoadCp437Font("/nonexistent/font.psf").error, "");
}

TEST(ReadFont, ANamedFontComesFirst)
{
    const auto defaults = DefaultFontFiles();
    const char* terminus = defaults[2].path;
    if (!std::filesystem::exists(terminus) || !std::filesystem::exists(defaults[0].path)) {
        GTEST_SKIP() << "Terminus or the VGA face is not installed";
    }
    const LoadedFont loaded = LoadCp437Font(terminus);
    ASSERT_EQ(loaded.error, "");
    ASSERT_EQ(loaded.files.size(), 1u);
    for (int b = 1; b < 255; ++b) {
        if (b != 0x20) {
            EXPECT_EQ(loaded.font.source[static_cast<size_t>(b)], 0) << b;
        }
    }
}

} // namespace
} // namespace korveld
