// Bitmap font files, as far as an 8x16 text font needs them.
//
// PSF1 (little-endian):
//   0  36 04         magic
//   2  mode          bit 0: 512 glyphs (else 256); bit 1 or 2: a Unicode table follows
//   3  height        bytes per glyph, one byte per row; width is 8
//   4  glyphs        then the Unicode table: per glyph 16-bit code points, FFFE starts a
//                    sequence (skipped), FFFF ends the glyph's entry
// PSF2 (little-endian 32-bit words):
//   0  72 B5 4A 86   magic; then version, header size, flags (bit 0: Unicode table),
//                    glyph count, bytes per glyph, height, width
//   header size      glyphs, rows of (width + 7) / 8 bytes; then the Unicode table: per
//                    glyph UTF-8 code points, FE starts a sequence (skipped), FF ends it
// PCF: "\1fcp", a table count, then per table (type, format, size, offset), all
// little-endian. Each table repeats its format word first; bit 2 of the format says its
// numbers are big-endian. Used here:
//   metrics (4)     per glyph left and right bearing, width, ascent, descent; compressed
//                   (format bit 8) as five bytes biased by 0x80
//   bitmaps (8)     glyph count, offsets, four data sizes (one per row padding), the data;
//                   rows padded to 1 << (format & 3) bytes, bit 3 set: leftmost dot in the
//                   top bit, bits 4-5: scan unit 1 << n bytes
//   encodings (32)  first/last low byte, first/last high byte, default glyph, then the
//                   glyph of every code (0xFFFF: none)
//   accelerators (256, or 2)  eight flag bytes, then font ascent and descent
// A glyph's dots sit in the cell at column left bearing, row font ascent - glyph ascent.
#include "console/font.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <zlib.h>

#include "console/cp437.h"
#include "console/utf8.h"

namespace korveld {

namespace {

class Reader {
  public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool Has(size_t at, size_t n) const { return at <= bytes_.size() && n <= bytes_.size() - at; }
    uint32_t U8(size_t at) const { return Has(at, 1) ? bytes_[at] : 0; }
    uint32_t U16(size_t at, bool big) const
    {
        return big ? (U8(at) << 8) | U8(at + 1) : U8(at) | (U8(at + 1) << 8);
    }
    uint32_t U32(size_t at, bool big) const
    {
        return big ? (U16(at, true) << 16) | U16(at + 2, true)
                   : U16(at, false) | (U16(at + 2, false) << 16);
    }
    std::span<const uint8_t> bytes() const { return bytes_; }

  private:
    std::span<const uint8_t> bytes_;
};

// Inflates gzip data; nullopt if it is not gzip or broken.
std::optional<std::vector<uint8_t>> Gunzip(std::span<const uint8_t> in)
{
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        return std::nullopt;
    }
    std::vector<uint8_t> out(std::max<size_t>(in.size() * 4, 4096));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (z.total_out == out.size()) {
            out.resize(out.size() * 2);
        }
        z.next_out = out.data() + z.total_out;
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_BUF_ERROR && z.avail_out != 0) {
            break; // truncated input
        }
        if (rc == Z_BUF_ERROR) {
            rc = Z_OK;
        }
    }
    out.resize(z.total_out);
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        return std::nullopt;
    }
    return out;
}

FontStatus ReadPsf1(const Reader& r, FontFile& out)
{
    const uint32_t mode = r.U8(2);
    const uint32_t height = r.U8(3);
    const uint32_t count = (mode & 1) != 0 ? 512 : 256;
    if (height != GlyphHeight) {
        return FontStatus::WrongSize;
    }
    if (!r.Has(4, count * height)) {
        return FontStatus::NotAFont;
    }
    out.glyphs.resize(count);
    for (uint32_t g = 0; g < count; ++g) {
        std::memcpy(out.glyphs[g].data(), r.bytes().data() + 4 + g * height, GlyphHeight);
    }
    out.unicode = (mode & 6) != 0;
    size_t at = 4 + count * height;
    for (uint32_t g = 0; out.unicode && g < count && r.Has(at, 2); ++g) {
        bool in_sequence = false;
        for (; r.Has(at, 2); at += 2) {
            const uint32_t v = r.U16(at, false);
            if (v == 0xFFFF) {
                at += 2;
                break;
            }
            if (v == 0xFFFE) {
                in_sequence = true;
            } else if (!in_sequence) {
                out.code_points.emplace_back(v, g);
            }
        }
    }
    return FontStatus::Ok;
}

FontStatus ReadPsf2(const Reader& r, FontFile& out)
{
    const uint32_t header = r.U32(8, false);
    const uint32_t flags = r.U32(12, false);
    const uint32_t count = r.U32(16, false);
    const uint32_t size = r.U32(20, false);
    const uint32_t height = r.U32(24, false);
    const uint32_t width = r.U32(28, false);
    if (width != GlyphWidth || height != GlyphHeight) {
        return FontStatus::WrongSize;
    }
    if (size != height || count == 0 || count > 65536 || !r.Has(header, size_t{count} * size)) {
        return FontStatus::NotAFont;
    }
    out.glyphs.resize(count);
    for (uint32_t g = 0; g < count; ++g) {
        std::memcpy(out.glyphs[g].data(), r.bytes().data() + header + size_t{g} * size,
                    GlyphHeight);
    }
    out.unicode = (flags & 1) != 0;
    const auto bytes = r.bytes();
    size_t at = header + size_t{count} * size;
    for (uint32_t g = 0; out.unicode && g < count && at < bytes.size(); ++g) {
        bool in_sequence = false;
        while (at < bytes.size()) {
            const uint8_t b = bytes[at];
            if (b == 0xFF) {
                ++at;
                break;
            }
            if (b == 0xFE) {
                in_sequence = true;
                ++at;
                continue;
            }
            const Utf8Char u = DecodeUtf8(std::string_view(
                reinterpret_cast<const char*>(bytes.data()) + at, bytes.size() - at));
            if (u.status == Utf8Char::Status::Ok && !in_sequence) {
                out.code_points.emplace_back(u.cp, g);
            }
            at += std::max<size_t>(u.length, 1);
        }
    }
    return FontStatus::Ok;
}

struct PcfTable {
    uint32_t format = 0;
    size_t offset = 0;
    size_t size = 0;
    bool found = false;
};

// The tables of a PCF file that an 8x16 font needs.
struct PcfTables {
    PcfTable accel, metrics, bitmaps, encodings;
};

struct PcfMetrics {
    int left = 0, right = 0, width = 0, ascent = 0, descent = 0;
};

// Where a PCF bitmaps table keeps the glyphs' rows and how it packs their dots.
struct PcfBitmaps {
    bool big = false;           // its numbers are big-endian
    uint32_t count = 0;         // glyphs
    size_t pad = 1;             // each row padded to this many bytes
    size_t unit = 1;            // scan unit, bytes
    bool msb_bit_first = false; // the leftmost dot of a byte is its top bit
    size_t offsets_at = 0;      // each glyph's offset into the data, 32 bits
    size_t data_at = 0;
    size_t data_size = 0;
};

// Whether a table's numbers are big-endian (bit 2 of the format word it starts with).
bool PcfBigEndian(const Reader& r, const PcfTable& t)
{
    return (r.U32(t.offset, false) & 4) != 0;
}

// Reads the table of contents into `found`; false when an entry is broken or a needed
// table is missing. Of the two accelerator tables the BDF one wins.
bool FindPcfTables(const Reader& r, PcfTables& found)
{
    constexpr uint32_t Accelerators = 2, Metrics = 4, Bitmaps = 8, Encodings = 32,
                       BdfAccelerators = 256;
    const uint32_t tables = r.U32(4, false);
    if (tables > 64 || !r.Has(8, tables * 16)) {
        return false;
    }
    for (uint32_t i = 0; i < tables; ++i) {
        const size_t at = 8 + i * 16;
        PcfTable t{r.U32(at + 4, false), r.U32(at + 12, false), r.U32(at + 8, false), true};
        // A table's size may count padding beyond the end of the file; reads past the end
        // see zeros.
        if (!r.Has(t.offset, 4) || t.size < 4) {
            return false;
        }
        switch (r.U32(at, false)) {
        case Accelerators:
            if (!found.accel.found) {
                found.accel = t;
            }
            break;
        case BdfAccelerators: found.accel = t; break;
        case Metrics: found.metrics = t; break;
        case Bitmaps: found.bitmaps = t; break;
        case Encodings: found.encodings = t; break;
        default: break;
        }
    }
    return found.accel.found && found.metrics.found && found.bitmaps.found && found.encodings.found;
}

// Appends the metrics of every glyph, compressed (five bytes biased by 0x80) or not (five
// 16-bit numbers of six); false when the table is cut short or absurdly long.
bool ReadPcfMetrics(const Reader& r, const PcfTable& t, std::vector<PcfMetrics>& m)
{
    const bool big = PcfBigEndian(r, t);
    if ((r.U32(t.offset, false) & 0x100) != 0) {
        const uint32_t n = r.U16(t.offset + 4, big);
        if (!r.Has(t.offset + 6, n * 5)) {
            return false;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const size_t at = t.offset + 6 + i * 5;
            const auto v = [&](size_t k) { return static_cast<int>(r.U8(at + k)) - 0x80; };
            m.push_back({v(0), v(1), v(2), v(3), v(4)});
        }
        return true;
    }
    const uint32_t n = r.U32(t.offset + 4, big);
    if (n > 1u << 20 || !r.Has(t.offset + 8, size_t{n} * 12)) {
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const size_t at = t.offset + 8 + i * 12;
        const auto v = [&](size_t k) { return static_cast<int16_t>(r.U16(at + 2 * k, big)); };
        m.push_back({v(0), v(1), v(2), v(3), v(4)});
    }
    return true;
}

PcfBitmaps PcfBitmapsOf(const Reader& r, const PcfTable& t)
{
    PcfBitmaps b;
    const uint32_t format = r.U32(t.offset, false);
    b.big = PcfBigEndian(r, t);
    b.count = r.U32(t.offset + 4, b.big);
    b.pad = size_t{1} << (format & 3);
    b.unit = size_t{1} << ((format >> 4) & 3);
    b.msb_bit_first = (format & 8) != 0;
    b.offsets_at = t.offset + 8;
    b.data_at = b.offsets_at + size_t{b.count} * 4 + 16;
    b.data_size = r.U32(b.offsets_at + size_t{b.count} * 4 + 4 * (format & 3), b.big);
    return b;
}

// Whether dot x of the glyph row that starts at `row_at` is set.
bool PcfDot(const Reader& r, const PcfBitmaps& b, size_t row_at, int x)
{
    // The byte holding dot x: bytes within a scan unit are swapped when the table's byte
    // order differs from its bit order.
    size_t byte = static_cast<size_t>(x) / 8;
    if (b.unit > 1 && b.big != b.msb_bit_first) {
        byte = (byte / b.unit) * b.unit + (b.unit - 1 - byte % b.unit);
    }
    const uint32_t bits = r.U8(row_at + byte);
    const int bit = b.msb_bit_first ? 7 - x % 8 : x % 8;
    return ((bits >> bit) & 1) != 0;
}

// Glyph g placed in the cell by its metrics `gm`; nullopt when it does not fit the cell or
// its rows lie outside the bitmap data.
std::optional<Glyph> ReadPcfGlyph(const Reader& r, const PcfBitmaps& b, const PcfMetrics& gm,
                                  int64_t font_ascent, uint32_t g)
{
    const int w = gm.right - gm.left;
    const int h = gm.ascent + gm.descent;
    const int64_t top = font_ascent - gm.ascent;
    if (gm.width != GlyphWidth || gm.left < 0 || gm.right > GlyphWidth || w < 0 || h < 0 ||
        top < 0 || top + h > GlyphHeight) {
        return std::nullopt;
    }
    const size_t stride = ((static_cast<size_t>(w) + 7) / 8 + b.pad - 1) / b.pad * b.pad;
    const size_t at = r.U32(b.offsets_at + size_t{g} * 4, b.big);
    if (at > b.data_size || stride * static_cast<size_t>(h) > b.data_size - at) {
        return std::nullopt;
    }
    Glyph glyph{};
    for (int y = 0; y < h; ++y) {
        const size_t row_at = b.data_at + at + stride * static_cast<size_t>(y);
        for (int x = 0; x < w; ++x) {
            if (PcfDot(r, b, row_at, x)) {
                glyph[static_cast<size_t>(top + y)] |= static_cast<uint8_t>(0x80 >> (gm.left + x));
            }
        }
    }
    return glyph;
}

// Appends the glyphs that fit the cell to `glyphs`; returns, per glyph of the file, its
// index in `glyphs` or -1 when it was left out.
std::vector<int32_t> ReadPcfGlyphs(const Reader& r, const PcfBitmaps& b,
                                   const std::vector<PcfMetrics>& m, int64_t font_ascent,
                                   std::vector<Glyph>& glyphs)
{
    std::vector<int32_t> kept(b.count, -1);
    for (uint32_t g = 0; g < b.count; ++g) {
        if (const auto glyph = ReadPcfGlyph(r, b, m[g], font_ascent, g)) {
            kept[g] = static_cast<int32_t>(glyphs.size());
            glyphs.push_back(*glyph);
        }
    }
    return kept;
}

// Appends the code point of every encoded glyph that was kept (`kept` as ReadPcfGlyphs
// returns it); false when the encodings table is broken or cut short.
bool ReadPcfEncodings(const Reader& r, const PcfTable& t, const std::vector<int32_t>& kept,
                      std::vector<std::pair<char32_t, uint32_t>>& code_points)
{
    const bool big = PcfBigEndian(r, t);
    const size_t e = t.offset + 4;
    const uint32_t min2 = r.U16(e, big), max2 = r.U16(e + 2, big);
    const uint32_t min1 = r.U16(e + 4, big), max1 = r.U16(e + 6, big);
    if (min2 > max2 || min1 > max1 || max2 > 255 || max1 > 255) {
        return false;
    }
    const uint32_t per_row = max2 - min2 + 1;
    for (uint32_t b1 = min1; b1 <= max1; ++b1) {
        for (uint32_t b2 = min2; b2 <= max2; ++b2) {
            const size_t at = e + 10 + 2 * (size_t{b1 - min1} * per_row + (b2 - min2));
            if (!r.Has(at, 2)) {
                return false;
            }
            const uint32_t g = r.U16(at, big);
            if (g < kept.size() && kept[g] >= 0) {
                code_points.emplace_back((b1 << 8) | b2, static_cast<uint32_t>(kept[g]));
            }
        }
    }
    return true;
}

FontStatus ReadPcf(const Reader& r, FontFile& out)
{
    PcfTables t;
    if (!FindPcfTables(r, t)) {
        return FontStatus::NotAFont;
    }
    const bool abig = PcfBigEndian(r, t.accel);
    // Wide enough that neither their sum nor a glyph's place below the ascent overflows.
    const int64_t font_ascent = static_cast<int32_t>(r.U32(t.accel.offset + 12, abig));
    const int64_t font_descent = static_cast<int32_t>(r.U32(t.accel.offset + 16, abig));
    if (font_ascent + font_descent != GlyphHeight) {
        return FontStatus::WrongSize;
    }
    std::vector<PcfMetrics> m;
    if (!ReadPcfMetrics(r, t.metrics, m)) {
        return FontStatus::NotAFont;
    }
    const PcfBitmaps b = PcfBitmapsOf(r, t.bitmaps);
    if (b.count != m.size() || !r.Has(b.data_at, b.data_size)) {
        return FontStatus::NotAFont;
    }
    const std::vector<int32_t> kept = ReadPcfGlyphs(r, b, m, font_ascent, out.glyphs);
    if (!ReadPcfEncodings(r, t.encodings, kept, out.code_points)) {
        return FontStatus::NotAFont;
    }
    return out.glyphs.empty() ? FontStatus::WrongSize : FontStatus::Ok;
}

bool IsBlank(int byte)
{
    return byte == 0x00 || byte == 0x20 || byte == 0xFF;
}

constexpr uint32_t NoGlyph = UINT32_MAX;

// Per byte the glyph of its own code point and that of its first look-alike, in the order
// of the file's table; NoGlyph where the file has none.
struct ByteGlyphs {
    std::array<uint32_t, 256> own{};
    std::array<uint32_t, 256> alike{};
};

ByteGlyphs GlyphsOfBytes(const FontFile& file)
{
    ByteGlyphs glyphs;
    glyphs.own.fill(NoGlyph);
    glyphs.alike.fill(NoGlyph);
    for (const auto& [cp, glyph] : file.code_points) {
        const auto b = UnicodeToCp437(cp);
        if (!b || IsBlank(*b)) {
            continue;
        }
        auto& slot = Cp437ToUnicode[*b] == cp ? glyphs.own[*b] : glyphs.alike[*b];
        if (slot == NoGlyph) {
            slot = glyph;
        }
    }
    return glyphs;
}

// The bytes each glyph would draw: (glyph, byte) pairs, sorted, each once.
using GlyphUses = std::vector<std::pair<uint32_t, int>>;

GlyphUses UsesOf(const ByteGlyphs& glyphs)
{
    GlyphUses uses;
    for (int b = 0; b < 256; ++b) {
        for (const uint32_t g :
             {glyphs.own[static_cast<size_t>(b)], glyphs.alike[static_cast<size_t>(b)]}) {
            if (g != NoGlyph) {
                uses.emplace_back(g, b);
            }
        }
    }
    std::sort(uses.begin(), uses.end());
    uses.erase(std::unique(uses.begin(), uses.end()), uses.end());
    return uses;
}

// A glyph that several bytes would take is a stand-in for all but one of them.
bool IsShared(const GlyphUses& uses, uint32_t g)
{
    const auto [first, last] =
        std::equal_range(uses.begin(), uses.end(), std::pair<uint32_t, int>{g, 0},
                         [](const auto& x, const auto& y) { return x.first < y.first; });
    return last - first > 1;
}

// The glyph that `pass` gives a byte whose own and look-alike glyphs are `own` and
// `alike`; NoGlyph for none.
uint32_t GlyphOfPass(GlyphPass pass, uint32_t own, uint32_t alike, const GlyphUses& uses)
{
    switch (pass) {
    case GlyphPass::Own: return own != NoGlyph && !IsShared(uses, own) ? own : NoGlyph;
    case GlyphPass::LookAlike: return alike != NoGlyph && !IsShared(uses, alike) ? alike : NoGlyph;
    case GlyphPass::StandIn: return own != NoGlyph ? own : alike;
    }
    return NoGlyph;
}

// Gives `byte` the file's glyph `glyph` unless the byte has one already or the file has no
// such glyph; true when it did.
bool FillGlyph(const FontFile& file, Cp437Font& font, int byte, uint32_t glyph, int8_t source)
{
    const auto at = static_cast<size_t>(byte);
    if (font.have[at] || glyph >= file.glyphs.size()) {
        return false;
    }
    font.glyphs[at] = file.glyphs[glyph];
    font.have.set(at);
    font.source[at] = source;
    return true;
}

} // namespace

FontStatus ReadFont(std::span<const uint8_t> bytes, FontFile& out)
{
    out = FontFile{};
    if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) {
        const auto plain = Gunzip(bytes);
        if (!plain || (plain->size() >= 2 && (*plain)[0] == 0x1F && (*plain)[1] == 0x8B)) {
            return FontStatus::NotAFont;
        }
        return ReadFont(*plain, out);
    }
    const Reader r(bytes);
    FontStatus status = FontStatus::NotAFont;
    if (r.Has(0, 4) && r.U8(0) == 0x36 && r.U8(1) == 0x04) {
        status = ReadPsf1(r, out);
    } else if (r.Has(0, 32) && r.U32(0, false) == 0x864AB572) {
        status = ReadPsf2(r, out);
    } else if (r.Has(0, 8) && r.U32(0, false) == 0x70636601) {
        status = ReadPcf(r, out);
    }
    if (status != FontStatus::Ok) {
        out = FontFile{};
    }
    return status;
}

int AddGlyphs(const FontFile& file, Cp437Font& font, GlyphPass pass, int8_t source)
{
    int filled = 0;
    if (!file.unicode) {
        for (int b = 0; pass == GlyphPass::Own && b < 256; ++b) {
            if (!IsBlank(b) && FillGlyph(file, font, b, static_cast<uint32_t>(b), source)) {
                ++filled;
            }
        }
        return filled;
    }
    const ByteGlyphs glyphs = GlyphsOfBytes(file);
    const GlyphUses uses = UsesOf(glyphs);
    for (int b = 0; b < 256; ++b) {
        const auto at = static_cast<size_t>(b);
        const uint32_t g = GlyphOfPass(pass, glyphs.own[at], glyphs.alike[at], uses);
        if (g != NoGlyph && FillGlyph(file, font, b, g, source)) {
            ++filled;
        }
    }
    return filled;
}

int AddGlyphs(const FontFile& file, Cp437Font& font, int8_t source)
{
    int filled = 0;
    for (const GlyphPass pass : {GlyphPass::Own, GlyphPass::LookAlike, GlyphPass::StandIn}) {
        filled += AddGlyphs(file, font, pass, source);
    }
    return filled;
}

Cp437Font BlankFont()
{
    Cp437Font font;
    for (const int b : {0x00, 0x20, 0xFF}) {
        font.have.set(static_cast<size_t>(b));
    }
    return font;
}

std::span<const DefaultFont> DefaultFontFiles()
{
    static constexpr DefaultFont Files[] = {
        {"/usr/share/consolefonts/Uni2-VGA16.psf.gz", 0},
        {"/usr/share/consolefonts/FullGreek-VGA16.psf.gz", 0},
        {"/usr/share/fonts/X11/misc/ter-u16n_unicode.pcf.gz", 1},
        {"/usr/share/fonts/X11/misc/unifont.pcf.gz", 2},
    };
    return Files;
}

std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        bytes.insert(bytes.end(), buf, buf + n);
    }
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    if (!ok) {
        return std::nullopt;
    }
    return bytes;
}

LoadedFont LoadCp437Font(const std::string& named)
{
    LoadedFont result{BlankFont(), {}, {}};
    std::vector<FontFile> files; // as read, for the stand-in pass
    // One face: the own glyphs of its files, then their look-alikes.
    const auto add_face = [&](size_t first) {
        for (const GlyphPass pass : {GlyphPass::Own, GlyphPass::LookAlike}) {
            for (size_t i = first; i < files.size(); ++i) {
                AddGlyphs(files[i], result.font, pass, static_cast<int8_t>(i));
            }
        }
    };
    if (!named.empty()) {
        FontFile file;
        const auto bytes = ReadWholeFile(named);
        if (!bytes) {
            result.error = "cannot read the font " + named;
            return result;
        }
        switch (ReadFont(*bytes, file)) {
        case FontStatus::Ok: break;
        case FontStatus::NotAFont:
            result.error = named + " is not a PSF or PCF font";
            return result;
        case FontStatus::WrongSize: result.error = named + " has no 8x16 glyphs"; return result;
        }
        result.files.push_back(named);
        files.push_back(std::move(file));
        add_face(0);
    }
    const auto defaults = DefaultFontFiles();
    for (size_t d = 0; d < defaults.size() && !result.font.Complete();) {
        const size_t first = files.size();
        const int face = defaults[d].face;
        for (; d < defaults.size() && defaults[d].face == face; ++d) {
            FontFile file;
            if (const auto bytes = ReadWholeFile(defaults[d].path);
                bytes && ReadFont(*bytes, file) == FontStatus::Ok) {
                result.files.emplace_back(defaults[d].path);
                files.push_back(std::move(file));
            }
        }
        add_face(first);
    }
    for (size_t i = 0; i < files.size() && !result.font.Complete(); ++i) {
        AddGlyphs(files[i], result.font, GlyphPass::StandIn, static_cast<int8_t>(i));
    }
    if (!result.font.Complete()) {
        result.error = "no font with all 256 code page 437 glyphs (install console-setup-linux, "
                       "xfonts-terminus or xfonts-unifont, or name one with --font)";
    }
    return result;
}

} // namespace korveld
