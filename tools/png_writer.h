// A minimal PNG writer for the build-time tools: 8-bit RGB, one IDAT chunk, the image data
// in stored (uncompressed) deflate blocks, so no compression library is needed.
//
// File: the 8-byte signature 89 50 4E 47 0D 0A 1A 0A, then chunks of (length, type, data,
// CRC-32 of type and data), all numbers big-endian: IHDR (width, height, depth 8, colour
// type 2, compression 0, filter 0, interlace 0), IDAT (a zlib stream: 78 01, stored blocks
// of at most 65535 bytes each "final flag, LEN, ~LEN, bytes", Adler-32), IEND.
// Every row of the image data starts with filter byte 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korveld {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};

namespace png_detail {

inline uint32_t Crc32(const std::string& bytes, size_t from)
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = from; i < bytes.size(); ++i) {
        c = table[(c ^ static_cast<uint8_t>(bytes[i])) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

inline void Put32(std::string& out, uint32_t v)
{
    for (const int shift : {24, 16, 8, 0}) {
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

inline void Chunk(std::string& out, const char* type, const std::string& data)
{
    Put32(out, static_cast<uint32_t>(data.size()));
    const size_t from = out.size();
    out += type;
    out += data;
    Put32(out, Crc32(out, from));
}

} // namespace png_detail

// The PNG file of a `width` x `height` picture given row by row from the top.
inline std::string EncodePng(int width, int height, const std::vector<Rgb>& pixels)
{
    using namespace png_detail;
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < width; ++x) {
            const Rgb& p = pixels[static_cast<size_t>(y * width + x)];
            raw.push_back(static_cast<char>(p.r));
            raw.push_back(static_cast<char>(p.g));
            raw.push_back(static_cast<char>(p.b));
        }
    }
    std::string zlib = "\x78\x01";
    for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        zlib.push_back(at + n >= raw.size() ? 1 : 0);
        zlib.push_back(static_cast<char>(n & 0xFF));
        zlib.push_back(static_cast<char>(n >> 8));
        zlib.push_back(static_cast<char>(~n & 0xFF));
        zlib.push_back(static_cast<char>((~n >> 8) & 0xFF));
        zlib.append(raw, at, n);
        if (raw.empty()) {
            break;
        }
    }
    uint32_t a = 1, b = 0;
    for (const char c : raw) {
        a = (a + static_cast<uint8_t>(c)) % 65521;
        b = (b + a) % 65521;
    }
    Put32(zlib, (b << 16) | a);

    std::string ihdr;
    Put32(ihdr, static_cast<uint32_t>(width));
    Put32(ihdr, static_cast<uint32_t>(height));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    std::string out = "\x89PNG\r\n\x1a\n";
    Chunk(out, "IHDR", ihdr);
    Chunk(out, "IDAT", zlib);
    Chunk(out, "IEND", "");
    return out;
}

} // namespace korveld
