// UTF-8 decoding and the code page 437 rules for typed and pasted text.
#include "window/text_input.h"

#include "console/cp437.h"

namespace korveld {

// Both converters walk the input one decoded character at a time. When the decoder reports length
// 0, they drop a single byte and try again, so a damaged sequence doesn't swallow the good text
// after it. Pasted line ends and tabs are written before AppendGlyph is reached, because its
// filter would drop them.
Utf8Char DecodeUtf8At(std::string_view s)
{
    if (s.empty()) {
        return {};
    }
    const auto b = static_cast<uint8_t>(s[0]);
    const int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || static_cast<size_t>(n) > s.size()) {
        return {};
    }
    // The shift leaves the lead byte's payload bits: for 0xC3 0xA9, n is 2, the mask 0x1F gives 3,
    // and the loop makes (3 << 6) | 0x29 = 0xE9.
    char32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (int i = 1; i < n; ++i) {
        const auto c = static_cast<uint8_t>(s[static_cast<size_t>(i)]);
        if ((c & 0xC0) != 0x80) {
            return {};
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < Least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return {}; // overlong, out of range or a surrogate
    }
    return {cp, n};
}

namespace {

// Appends the byte of `cp` if it is one the program can take as typed text.
void AppendGlyph(char32_t cp, std::string& out)
{
    if (const auto b = UnicodeToCp437(cp); b && *b >= 0x20 && *b != 0x7F) {
        out += static_cast<char>(*b);
    }
}

} // namespace

std::string TypedTextToCp437(std::string_view utf8)
{
    std::string out;
    while (!utf8.empty()) {
        const Utf8Char u = DecodeUtf8At(utf8);
        if (u.length == 0) {
            utf8.remove_prefix(1);
            continue;
        }
        AppendGlyph(u.cp, out);
        utf8.remove_prefix(static_cast<size_t>(u.length));
    }
    return out;
}

std::string PastedTextToCp437(std::string_view utf8)
{
    std::string out;
    bool after_cr = false;
    while (!utf8.empty()) {
        const Utf8Char u = DecodeUtf8At(utf8);
        if (u.length == 0) {
            utf8.remove_prefix(1);
            after_cr = false;
            continue;
        }
        utf8.remove_prefix(static_cast<size_t>(u.length));
        // The old flag is kept before it is overwritten: in CR LF the CR writes 0x0D, then the LF
        // finds `cr` true and falls through every branch, writing nothing.
        const bool cr = after_cr;
        after_cr = u.cp == '\r';
        if (u.cp == '\r' || (u.cp == '\n' && !cr)) {
            out += '\r';
        } else if (u.cp == '\t') {
            out += '\t';
        } else if (u.cp >= 0x20 && u.cp != 0x7F && !(u.cp >= 0x80 && u.cp < 0xA0)) {
            AppendGlyph(u.cp, out);
        }
    }
    return out;
}

} // namespace korveld
