// Scan codes of the main keyboard's character keys (US layout).
#include "console/key_codes.h"

#include <string_view>

namespace korveld {

namespace {

using namespace std::string_view_literals;

// Keys in scan-code order from 0x02, unshifted and shifted; '\0' where there is no key.
// The sv literals keep the embedded NULs (a plain literal would end at the first one).
constexpr std::string_view RowKeys = "1234567890-=\0\0qwertyuiop[]\0\0asdfghjkl;'`\0\\zxcvbnm,./"sv;
constexpr std::string_view RowKeysShifted =
    "!@#$%^&*()_+\0\0QWERTYUIOP{}\0\0ASDFGHJKL:\"~\0|ZXCVBNM<>?"sv;

} // namespace

uint8_t ScanCodeOfChar(uint8_t ch)
{
    switch (ch) {
    case 0x08: return scan::Backspace;
    case 0x09: return scan::Tab;
    case 0x0D: return scan::Enter;
    case 0x1B: return scan::Esc;
    case ' ': return scan::Space;
    default: break;
    }
    if (ch >= 1 && ch <= 26) {
        ch = static_cast<uint8_t>('a' + ch - 1); // Ctrl+letter
    }
    if (ch == 0 || ch >= 0x7F) {
        return 0;
    }
    for (size_t i = 0; i < RowKeys.size(); ++i) {
        if (RowKeys[i] != '\0' &&
            (RowKeys[i] == static_cast<char>(ch) || RowKeysShifted[i] == static_cast<char>(ch))) {
            return static_cast<uint8_t>(0x02 + i);
        }
    }
    return 0;
}

KeyEvent KeyOfChar(uint8_t ch)
{
    return {ch, ScanCodeOfChar(ch)};
}

} // namespace korveld
