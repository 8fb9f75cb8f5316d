// The enhanced-keyboard table: the pairs of each key with each modifier, the lock keys, and
// the key that types each character.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/key_table.h"

namespace korveld {
namespace {

// "1E61" is (0x61, scan 0x1E), as a keyboard BIOS writes it; "-" is no pair.
std::string Written(const std::optional<KeyEvent>& pair)
{
    if (!pair) {
        return "-";
    }
    // Zero padding keeps the columns apart: Esc, scan 0x01 with character 0x1B, prints as "011B"
    // and not "11B". Four digits and the terminator take five of the eight bytes.
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X%02X", pair->scan, pair->ch);
    return buf;
}

// Each row gives one key's pair for four modifier states, and each is compared as text, so a
// missing pair and a wrong one both show plainly in the failure message.
TEST(KeyTable, PairsOfEachKeyPlainShiftCtrlAlt)
{
    struct Case {
        KeyId key;
        const char *plain, *shift, *ctrl, *alt;
    };
    // "0300" and "-" are different results: Ctrl+2 yields a pair whose character is 0, while
    // Ctrl+1 yields no pair at all. The character byte also tells twin keys apart: Up is "48E0"
    // and Keypad8 is "4800" under the same scan code. Shift turns Keypad8 into the digit, "4838",
    // but leaves Up as it was.
    const Case cases[] = {
        {KeyId::A, "1E61", "1E41", "1E01", "1E00"},
        {KeyId::Z, "2C7A", "2C5A", "2C1A", "2C00"},
        {KeyId::Digit1, "0231", "0221", "-", "7800"},
        {KeyId::Digit2, "0332", "0340", "0300", "7900"},
        {KeyId::Equals, "0D3D", "0D2B", "-", "8300"},
        {KeyId::LeftBracket, "1A5B", "1A7B", "1A1B", "1A00"},
        {KeyId::Backslash, "2B5C", "2B7C", "2B1C", "2B00"},
        {KeyId::Slash, "352F", "353F", "-", "3500"},
        {KeyId::Space, "3920", "3920", "3920", "3920"},
        {KeyId::Enter, "1C0D", "1C0D", "1C0A", "1C00"},
        {KeyId::Esc, "011B", "011B", "011B", "0100"},
        {KeyId::Tab, "0F09", "0F00", "9400", "A500"},
        {KeyId::Backspace, "0E08", "0E08", "0E7F", "0E00"},
        {KeyId::F1, "3B00", "5400", "5E00", "6800"},
        {KeyId::F10, "4400", "5D00", "6700", "7100"},
        {KeyId::F11, "8500", "8700", "8900", "8B00"},
        {KeyId::F12, "8600", "8800", "8A00", "8C00"},
        {KeyId::Up, "48E0", "48E0", "8DE0", "9800"},
        {KeyId::Down, "50E0", "50E0", "91E0", "A000"},
        {KeyId::Left, "4BE0", "4BE0", "73E0", "9B00"},
        {KeyId::Right, "4DE0", "4DE0", "74E0", "9D00"},
        {KeyId::Home, "47E0", "47E0", "77E0", "9700"},
        {KeyId::End, "4FE0", "4FE0", "75E0", "9F00"},
        {KeyId::PgUp, "49E0", "49E0", "84E0", "9900"},
        {KeyId::PgDn, "51E0", "51E0", "76E0", "A100"},
        {KeyId::Ins, "52E0", "52E0", "92E0", "A200"},
        {KeyId::Del, "53E0", "53E0", "93E0", "A300"},
        {KeyId::Keypad8, "4800", "4838", "8D00", "-"},
        {KeyId::Keypad5, "4C00", "4C35", "8F00", "-"},
        {KeyId::KeypadDot, "5300", "532E", "9300", "-"},
        {KeyId::KeypadEnter, "E00D", "E00D", "E00A", "A600"},
        {KeyId::KeypadSlash, "E02F", "E02F", "9500", "A400"},
        {KeyId::KeypadStar, "372A", "372A", "9600", "3700"},
        {KeyId::KeypadMinus, "4A2D", "4A2D", "8E00", "4A00"},
        {KeyId::KeypadPlus, "4E2B", "4E2B", "9000", "4E00"},
        {KeyId::Pause, "-", "-", "-", "-"},
    };
    for (const auto& c : cases) {
        // The key's number in the enum labels each failure, since one loop checks all the rows and
        // the compared text does not name the key.
        const auto at = "key " + std::to_string(static_cast<int>(c.key));
        EXPECT_EQ(Written(PairOf(c.key)), c.plain) << at;
        EXPECT_EQ(Written(PairOf(c.key, {.shift = true})), c.shift) << at;
        EXPECT_EQ(Written(PairOf(c.key, {.ctrl = true})), c.ctrl) << at;
        EXPECT_EQ(Written(PairOf(c.key, {.alt = true})), c.alt) << at;
        // Alt outranks Ctrl, Ctrl outranks Shift.
        EXPECT_EQ(Written(PairOf(c.key, {.shift = true, .ctrl = true, .alt = true})), c.alt) << at;
        // With Shift and Ctrl both down the Ctrl column must win: A gives "1E01", not "1E41". For
        // Digit1 the result is "-", so a key without a Ctrl pair does not fall back to its Shift
        // pair.
        EXPECT_EQ(Written(PairOf(c.key, {.shift = true, .ctrl = true})), c.ctrl) << at;
    }
}

// A lock acts like a held Shift on the keys it governs, and a real Shift cancels it: Keypad8 gives
// "4838" with NumLock and "4800" with NumLock and Shift. Ctrl still outranks both, so the lock
// makes no difference to "8D00" or "1E01".
TEST(KeyTable, NumLockSwapsKeypadDigitsCapsLockSwapsLetters)
{
    struct Case {
        KeyId key;
        KeyMods mods;
        const char* pair;
    };
    const Case cases[] = {
        {KeyId::Keypad8, {.num_lock = true}, "4838"},
        {KeyId::Keypad8, {.shift = true, .num_lock = true}, "4800"},
        {KeyId::KeypadDot, {.num_lock = true}, "532E"},
        {KeyId::Keypad8, {.ctrl = true, .num_lock = true}, "8D00"},
        {KeyId::Up, {.num_lock = true}, "48E0"},         // the dedicated keys ignore it
        {KeyId::KeypadPlus, {.num_lock = true}, "4E2B"}, // so do the keypad operators
        {KeyId::A, {.caps_lock = true}, "1E41"},
        {KeyId::A, {.shift = true, .caps_lock = true}, "1E61"},
        {KeyId::A, {.ctrl = true, .caps_lock = true}, "1E01"},
        {KeyId::Digit1, {.caps_lock = true}, "0231"}, // not a letter
        {KeyId::Keypad8, {.caps_lock = true}, "4800"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Written(PairOf(c.key, c.mods)), c.pair) << static_cast<int>(c.key);
    }
}

TEST(KeyTable, EveryAsciiCharacterHasTheKeyThatTypesIt)
{
    // Whatever key the table names, its pair with the Shift or Ctrl it needs carries the
    // character back.
    for (int ch = 1; ch < 0x7F; ++ch) {
        // The range starts at 1 and stops before 0x7F, so it takes in the control characters as
        // well as the printable ones.
        const auto typed = KeyTyping(static_cast<uint8_t>(ch));
        // An assertion and not an expectation, because the next line dereferences the optional;
        // the same holds for the pair below.
        ASSERT_TRUE(typed) << ch;
        const auto pair = PairOf(typed->key, {.shift = typed->shift, .ctrl = typed->ctrl});
        ASSERT_TRUE(pair) << ch;
        // The character alone is compared, not the scan code, because two keys may carry the same
        // one: '/' is "352F" on the main key and "E02F" on the keypad.
        EXPECT_EQ(pair->ch, ch) << ch;
    }
    // These have no typing key even where some pair carries the value: Ctrl+2 gives character
    // 0x00, Ctrl+Backspace gives 0x7F and the arrows give 0xE0. A caller of KeyTyping must
    // therefore expect an empty result.
    for (const int ch : {0x00, 0x7F, 0x80, 0xE0, 0xFF}) {
        EXPECT_FALSE(KeyTyping(static_cast<uint8_t>(ch))) << ch;
    }
    struct Case {
        uint8_t ch;
        KeyId key;
        bool shift, ctrl;
    };
    // Where more than one key could produce a character, these rows pin the choice. 0x1B comes
    // from Esc though Ctrl+LeftBracket gives it too, 0x0A comes from Ctrl+J though Ctrl+Enter
    // gives it too, and '/' comes from the main key, not the keypad.
    const Case cases[] = {
        {'a', KeyId::A, false, false},          {'A', KeyId::A, true, false},
        {'!', KeyId::Digit1, true, false},      {'~', KeyId::Backquote, true, false},
        {' ', KeyId::Space, false, false},      {0x01, KeyId::A, false, true},
        {0x08, KeyId::Backspace, false, false}, {0x09, KeyId::Tab, false, false},
        {0x0D, KeyId::Enter, false, false},     {0x1B, KeyId::Esc, false, false},
        {0x0A, KeyId::J, false, true},          {0x1C, KeyId::Backslash, false, true},
        {0x1F, KeyId::Minus, false, true},      {'/', KeyId::Slash, false, false},
    };
    for (const auto& c : cases) {
        const auto typed = KeyTyping(c.ch);
        ASSERT_TRUE(typed) << int{c.ch};
        EXPECT_EQ(typed->key, c.key) << int{c.ch};
        EXPECT_EQ(typed->shift, c.shift) << int{c.ch};
        EXPECT_EQ(typed->ctrl, c.ctrl) << int{c.ch};
    }
}

// Runs the two lookups against each other for the whole enum, then checks chosen codes by hand,
// among them some that must name no key.
TEST(KeyTable, BrowserCodesNameEveryKeyOnce)
{
    // Every key has a code that leads back to it, so no two keys share one.
    for (int i = 0; i <= static_cast<int>(KeyId::Pause); ++i) {
        // The cast relies on the enum running from 0 to Pause without gaps. A key added after
        // Pause would not be visited until the loop's bound is moved.
        const auto key = static_cast<KeyId>(i);
        const auto code = BrowserCodeOf(key);
        // If two keys shared a code, the reverse lookup could return just one of them and the
        // other would fail here. An empty optional is unequal to a key, so an unknown code fails
        // too.
        EXPECT_EQ(KeyOfBrowserCode(code), key) << code;
    }
    struct Case {
        std::string_view code;
        std::optional<KeyId> key;
    };
    // Modifier and lock keys have no KeyId of their own, so their codes give nothing. Matching is
    // case-sensitive: "KeyA" is found and "keya" is not.
    const Case cases[] = {
        {"KeyA", KeyId::A},          {"Equal", KeyId::Equals},
        {"Escape", KeyId::Esc},      {"ArrowUp", KeyId::Up},
        {"Numpad8", KeyId::Keypad8}, {"NumpadEnter", KeyId::KeypadEnter},
        {"PageDown", KeyId::PgDn},   {"Delete", KeyId::Del},
        {"Pause", KeyId::Pause},     {"ShiftLeft", std::nullopt},
        {"NumLock", std::nullopt},   {"IntlBackslash", std::nullopt},
        {"keya", std::nullopt},      {"", std::nullopt},
    };
    // The expected value is itself an optional, so one comparison serves both the found and the
    // not-found rows.
    for (const auto& c : cases) {
        EXPECT_EQ(KeyOfBrowserCode(c.code), c.key) << c.code;
    }
}

} // namespace
} // namespace korveld
