// UTF-8 decoding and the code page 437 rules for typed and pasted text.
#include "console/typed_text.h"

#include <algorithm>

#include "console/cp437.h"
#include "console/key_codes.h"
#include "console/utf8.h"

namespace korveld {

namespace {

// Decodes UTF-8 one code point at a time into code page 437 bytes, then hands such bytes to a sink
// as keys. Typed and pasted text share this glyph step; pasting adds its own handling of control
// characters before it.
void AppendGlyph(char32_t cp, std::string& out)
{
    out += TextToCp437(cp);
}

} // namespace

std::string TypedTextToCp437(std::string_view utf8)
{
    std::string out;
    while (!utf8.empty()) {
        const Utf8Char u = DecodeUtf8(utf8);
        if (u.status == Utf8Char::Status::Ok) {
            AppendGlyph(u.cp, out);
        }
        // Malformed bytes are skipped without output: for C3 41, C3 is dropped and the next round
        // yields 'A'.
        utf8.remove_prefix(std::min(u.length, utf8.size()));
    }
    return out;
}

std::string PastedTextToCp437(std::string_view utf8)
{
    std::string out;
    bool after_cr = false;
    while (!utf8.empty()) {
        const Utf8Char u = DecodeUtf8(utf8);
        utf8.remove_prefix(std::min(u.length, utf8.size()));
        if (u.status != Utf8Char::Status::Ok) {
            after_cr = false;
            continue;
        }
        // Keeps what the previous character was before after_cr is overwritten. CR LF LF gives two
        // 0x0D: the first LF falls through every branch, the second finds cr false.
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

void KeysOfText(std::string_view text, uint32_t paste, KeySink& sink)
{
    for (const char c : text) {
        // Plain char may be signed, which would make bytes from 0x80 up negative.
        const auto b = static_cast<uint8_t>(c);
        if (paste == 0) {
            sink.Key(KeyOfChar(b));
        } else {
            sink.PastedKey(b == 0x0D ? KeyEnter : KeyOfChar(b), paste);
        }
    }
}

} // namespace korveld
