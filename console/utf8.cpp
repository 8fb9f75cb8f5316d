// UTF-8 decoding and encoding. A lead byte announces 1-3 continuation bytes (10xxxxxx):
//   0xxxxxxx                              U+0000-U+007F
//   110xxxxx 10xxxxxx                     U+0080-U+07FF     (lead C2-DF)
//   1110xxxx 10xxxxxx 10xxxxxx            U+0800-U+FFFF     (lead E0-EF)
//   11110xxx 10xxxxxx 10xxxxxx 10xxxxxx   U+10000-U+10FFFF  (lead F0-F4)
// Overlong forms, surrogates and code points past U+10FFFF are refused by narrowing the range
// of the second byte: E0 A0-BF, ED 80-9F, F0 90-BF, F4 80-8F. Example: "─" U+2500 is E2 94 80.
#include "console/utf8.h"

#include <cassert>
#include <cstdint>
#include <optional>

namespace korveld {

namespace {

// What a lead byte beyond ASCII announces: how many continuation bytes follow, the range
// allowed for the first of them, and the code point bits it carries.
struct Lead {
    size_t need = 0;
    uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
    char32_t cp = 0;
};

// nullopt for a byte that cannot lead: a continuation byte, C0, C1 or F5-FF.
std::optional<Lead> LeadOf(uint8_t lead)
{
    if (lead >= 0xC2 && lead <= 0xDF) {
        return Lead{1, 0x80, 0xBF, lead & 0x1Fu};
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return Lead{2, static_cast<uint8_t>(lead == 0xE0 ? 0xA0 : 0x80),
                    static_cast<uint8_t>(lead == 0xED ? 0x9F : 0xBF), lead & 0x0Fu};
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return Lead{3, static_cast<uint8_t>(lead == 0xF0 ? 0x90 : 0x80),
                    static_cast<uint8_t>(lead == 0xF4 ? 0x8F : 0xBF), lead & 0x07u};
    }
    return std::nullopt;
}

} // namespace

Utf8Char DecodeUtf8(std::string_view bytes)
{
    assert(!bytes.empty());
    const auto lead = static_cast<uint8_t>(bytes[0]);
    if (lead < 0x80) {
        return {Utf8Char::Status::Ok, lead, 1};
    }
    const std::optional<Lead> l = LeadOf(lead);
    if (!l) {
        return {};
    }
    char32_t cp = l->cp;
    for (size_t i = 1; i <= l->need; ++i) {
        if (i >= bytes.size()) {
            return {Utf8Char::Status::Partial, 0, i};
        }
        const auto b = static_cast<uint8_t>(bytes[i]);
        if (b < (i == 1 ? l->lo : 0x80) || b > (i == 1 ? l->hi : 0xBF)) {
            return {Utf8Char::Status::Bad, 0, i};
        }
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return {Utf8Char::Status::Ok, cp, l->need + 1};
}

int EncodeUtf8(char32_t cp, char* out)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

} // namespace korveld
