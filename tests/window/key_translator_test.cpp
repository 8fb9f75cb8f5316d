// Window keys to enhanced-keyboard pairs: physical keys with their layout's text, the
// keypad with Num Lock on and off against the grey keys, Ctrl and Alt combinations, dead
// keys, AltGr, input-method text, the break key and the window's own keys.
#include <gtest/gtest.h>

#include <SDL2/SDL_scancode.h>

#include <string>
#include <vector>

#include "console/typed_text.h"
#include "window/key_translator.h"

namespace korveld {
namespace {

using T = WindowInput::Type;
// The cases join these bits with |, so Shift | Num means Shift held while the Num Lock state is
// on.
constexpr uint16_t Shift = keymod::Shift, Ctrl = keymod::Ctrl, Alt = keymod::Alt,
                   AltGr = keymod::AltGr, Num = keymod::NumLock;

// One press and the text the window sends after it ("" for none), as one batch of events.
std::vector<WindowInput> Press(KeyTranslator& t, int scancode, uint16_t mods, std::string_view text,
                               char32_t letter = 0)
{
    // The order of the three calls matters. What AltGr+q means depends on text arriving after the
    // press: with "@" it is a typed character, without text it is the Alt key. Only EndOfEvents
    // tells the translator that no text is coming, so a press left without it could stay
    // undecided.
    std::vector<WindowInput> out;
    t.KeyDown({scancode, letter, mods}, out);
    if (!text.empty()) {
        t.Text(text, out);
    }
    t.EndOfEvents(out);
    return out;
}

// Builds the expected output of ordinary keys. Each KeyEvent is a pair, the character byte first
// and the scan code second, so {'a', 0x1E} reads as the letter a from the key with scan code 0x1E.
// Results that are not keys, such as the break key, are written out in the table instead.
std::vector<WindowInput> Keys(std::initializer_list<KeyEvent> keys)
{
    std::vector<WindowInput> out;
    for (const KeyEvent k : keys) {
        out.push_back({T::Key, k});
    }
    return out;
}

// Runs each row through Press as a batch of its own and compares the whole output, so an extra
// pair fails as surely as a wrong one.
TEST(KeyTranslator, PressesBecomePairs)
{
    struct Case {
        const char* what;
        int scancode;
        uint16_t mods;
        const char* text;
        // The letter the layout puts on the key, or 0 where the row gives none. Control codes
        // follow this letter and the scan code follows the physical key: Ctrl with letter 'a' on
        // physical Q gives 0x01 with 0x10, not 0x11 with 0x10.
        char32_t letter;
        // An empty list means the press must produce nothing at all.
        std::vector<WindowInput> want;
    };
    // Character bytes are in code page 437, so the UTF-8 bytes C3 A9 become 0x82. A first byte of
    // 0x00, or 0xE0 for the grey keys, means the scan code carries the meaning. Shift reverses Num
    // Lock on the keypad: with both on, keypad 8 gives {0x00, 0x48}, and with Shift alone it gives
    // '8'.
    const Case cases[] = {
        {"a", SDL_SCANCODE_A, 0, "a", 'a', Keys({{'a', 0x1E}})},
        {"Shift+a", SDL_SCANCODE_A, Shift, "A", 'a', Keys({{'A', 0x1E}})},
        {"Ctrl+a", SDL_SCANCODE_A, Ctrl, "", 'a', Keys({{0x01, 0x1E}})},
        {"Alt+a (text dropped)", SDL_SCANCODE_A, Alt, "a", 'a', Keys({{0x00, 0x1E}})},
        {"Ctrl+A on AZERTY (physical Q)", SDL_SCANCODE_Q, Ctrl, "", 'a', Keys({{0x01, 0x10}})},
        {"z on QWERTZ (physical Y)", SDL_SCANCODE_Y, 0, "z", 'z', Keys({{'z', 0x15}})},
        {"e acute on a French key 2", SDL_SCANCODE_2, 0, "\xc3\xa9", 0, Keys({{0x82, 0x03}})},
        {"euro sign: the letters that stand for it", SDL_SCANCODE_E, AltGr, "\xe2\x82\xac", 'e',
         Keys({{'E', 0x12}, {'U', 0x16}, {'R', 0x13}})},
        {"AltGr+q types @", SDL_SCANCODE_Q, AltGr, "@", 'q', Keys({{'@', 0x10}})},
        {"AltGr+a without text is Alt+a", SDL_SCANCODE_A, AltGr, "", 'a', Keys({{0x00, 0x1E}})},
        {"space", SDL_SCANCODE_SPACE, 0, " ", 0, Keys({{' ', 0x39}})},
        {"1", SDL_SCANCODE_1, 0, "1", 0, Keys({{'1', 0x02}})},
        {"Alt+1", SDL_SCANCODE_1, Alt, "1", 0, Keys({{0x00, 0x78}})},
        {"Enter", SDL_SCANCODE_RETURN, 0, "", 0, Keys({{0x0D, 0x1C}})},
        {"Ctrl+Enter", SDL_SCANCODE_RETURN, Ctrl, "", 0, Keys({{0x0A, 0x1C}})},
        {"Esc", SDL_SCANCODE_ESCAPE, 0, "", 0, Keys({{0x1B, 0x01}})},
        {"Backspace", SDL_SCANCODE_BACKSPACE, 0, "", 0, Keys({{0x08, 0x0E}})},
        {"Tab", SDL_SCANCODE_TAB, 0, "", 0, Keys({{0x09, 0x0F}})},
        {"Shift+Tab", SDL_SCANCODE_TAB, Shift, "", 0, Keys({{0x00, 0x0F}})},
        {"F1", SDL_SCANCODE_F1, 0, "", 0, Keys({{0x00, 0x3B}})},
        {"Shift+F10", SDL_SCANCODE_F10, Shift, "", 0, Keys({{0x00, 0x5D}})},
        {"Alt+F12", SDL_SCANCODE_F12, Alt, "", 0, Keys({{0x00, 0x8C}})},
        {"grey Up", SDL_SCANCODE_UP, 0, "", 0, Keys({{0xE0, 0x48}})},
        {"grey Down, Num Lock on", SDL_SCANCODE_DOWN, Num, "", 0, Keys({{0xE0, 0x50}})},
        {"Ctrl+grey Left", SDL_SCANCODE_LEFT, Ctrl, "", 0, Keys({{0xE0, 0x73}})},
        {"Alt+grey Home", SDL_SCANCODE_HOME, Alt, "", 0, Keys({{0x00, 0x97}})},
        {"grey Del", SDL_SCANCODE_DELETE, 0, "", 0, Keys({{0xE0, 0x53}})},
        {"keypad 8, Num Lock on", SDL_SCANCODE_KP_8, Num, "8", 0, Keys({{'8', 0x48}})},
        {"keypad 8, Num Lock off", SDL_SCANCODE_KP_8, 0, "", 0, Keys({{0x00, 0x48}})},
        {"Shift+keypad 8, Num Lock on", SDL_SCANCODE_KP_8, Shift | Num, "", 0,
         Keys({{0x00, 0x48}})},
        {"Shift+keypad 8, Num Lock off", SDL_SCANCODE_KP_8, Shift, "8", 0, Keys({{'8', 0x48}})},
        {"Ctrl+keypad 8", SDL_SCANCODE_KP_8, Ctrl | Num, "", 0, Keys({{0x00, 0x8D}})},
        {"keypad 5, Num Lock off", SDL_SCANCODE_KP_5, 0, "", 0, Keys({{0x00, 0x4C}})},
        {"keypad 2, Num Lock on", SDL_SCANCODE_KP_2, Num, "2", 0, Keys({{'2', 0x50}})},
        {"keypad 2, Num Lock off", SDL_SCANCODE_KP_2, 0, "", 0, Keys({{0x00, 0x50}})},
        {"keypad .", SDL_SCANCODE_KP_PERIOD, Num, ".", 0, Keys({{'.', 0x53}})},
        {"keypad Enter", SDL_SCANCODE_KP_ENTER, Num, "", 0, Keys({{0x0D, 0xE0}})},
        {"keypad /", SDL_SCANCODE_KP_DIVIDE, Num, "/", 0, Keys({{'/', 0xE0}})},
        {"keypad *", SDL_SCANCODE_KP_MULTIPLY, Num, "*", 0, Keys({{'*', 0x37}})},
        {"keypad -", SDL_SCANCODE_KP_MINUS, Num, "-", 0, Keys({{'-', 0x4A}})},
        {"keypad +", SDL_SCANCODE_KP_PLUS, Num, "+", 0, Keys({{'+', 0x4E}})},
        {"Alt+keypad 7 (dropped)", SDL_SCANCODE_KP_7, Alt | Num, "", 0, {}},
        {"Ctrl+C is the break key", SDL_SCANCODE_C, Ctrl, "", 'c', {{T::Break, {}}}},
        {"Ctrl+Pause is the break key", SDL_SCANCODE_PAUSE, Ctrl, "", 0, {{T::Break, {}}}},
        {"Pause alone", SDL_SCANCODE_PAUSE, 0, "", 0, {}},
        {"Alt+Enter", SDL_SCANCODE_RETURN, Alt, "", 0, {{T::ToggleFullscreen, {}}}},
        {"F11", SDL_SCANCODE_F11, 0, "", 0, {{T::ToggleFullscreen, {}}}},
        {"Shift+F11 stays a key", SDL_SCANCODE_F11, Shift, "", 0, Keys({{0x00, 0x87}})},
        {"Shift+Insert pastes", SDL_SCANCODE_INSERT, Shift, "", 0, {{T::PasteClipboard, {}}}},
        {"Insert", SDL_SCANCODE_INSERT, 0, "", 0, Keys({{0xE0, 0x52}})},
        {"left Shift alone", SDL_SCANCODE_LSHIFT, Shift, "", 0, {}},
        {"Num Lock", SDL_SCANCODE_NUMLOCKCLEAR, Num, "", 0, {}},
    };
    for (const Case& c : cases) {
        // A new translator for each row keeps a press that is still waiting for text from leaking
        // into the next row.
        KeyTranslator t;
        EXPECT_EQ(Press(t, c.scancode, c.mods, c.text, c.letter), c.want) << c.what;
    }
}

TEST(KeyTranslator, DeadKeysAndInputMethodText)
{
    // One translator serves the whole test, so anything left over from a dead key would show up in
    // the steps after it.
    KeyTranslator t;
    // A dead circumflex types nothing; the next key brings "ê" with its own scan code.
    EXPECT_TRUE(Press(t, SDL_SCANCODE_LEFTBRACKET, 0, "").empty());
    // C3 AA is one character, 0x88 in code page 437, and it takes 0x12 from the E key just
    // pressed.
    EXPECT_EQ(Press(t, SDL_SCANCODE_E, 0, "\xc3\xaa", 'e'), Keys({{0x88, 0x12}}));
    // A dead key followed by a key that does not combine: both characters, the first on
    // the key that brought them, the second on its usual key.
    EXPECT_TRUE(Press(t, SDL_SCANCODE_LEFTBRACKET, 0, "").empty());
    // The caret carries 0x10 because the Q key brought it. The q has the same code because Q is
    // also its usual key.
    EXPECT_EQ(Press(t, SDL_SCANCODE_Q, 0, "^q", 'q'), Keys({{'^', 0x10}, {'q', 0x10}}));
    // Text with no key before it (an input method): the usual scan codes.
    std::vector<WindowInput> out;
    // The pairs are expected straight from Text, with no EndOfEvents. CE B2 becomes 0xE1 with scan
    // code 0, as no usual key types it, while '!' gets 0x02, the code of the 1 key.
    t.Text("Hi \xce\xb2!", out);
    EXPECT_EQ(out, Keys({{'H', 0x23}, {'i', 0x17}, {' ', 0x39}, {0xE1, 0x00}, {'!', 0x02}}));
    // The text of a key whose pair came from the table is dropped, but only that text.
    out.clear();
    // The keypad press already gives {'4', 0x4B}, so letting its text through would type a second
    // 4. The batch is closed before "x" arrives, and that text must then count as typed.
    t.KeyDown({SDL_SCANCODE_KP_4, 0, Num}, out);
    t.Text("4", out);
    t.EndOfEvents(out);
    t.Text("x", out);
    EXPECT_EQ(out, Keys({{'4', 0x4B}, {'x', 0x2D}}));
}

// Checks the two text conversions directly, without a translator or scan codes.
TEST(TextInput, PasteFollowsTheTerminalRules)
{
    struct Case {
        const char* what;
        std::string_view in;
        std::string_view out;
    };
    // CR LF, a lone LF and a lone CR each become one CR, so "\n\n" stays two line ends. Only the
    // escape byte of "\x1b[A" is dropped and "[A" remains as text. A broken sequence loses its own
    // bytes but not the next good character: C3 before "(" goes, "(" stays. Some literals are
    // split because a hex escape takes in every hex digit after it, and "\x9bb" would be read as
    // one escape.
    const Case cases[] = {
        {"plain", "Zyx/Korveld", "Zyx/Korveld"},
        {"line ends", "a\r\nb\nc\rd\n\ne", "a\rb\rc\rd\r\re"},
        {"tab stays", "a\tb", "a\tb"},
        {"controls dropped", "a\x01\x1b[Ab\x7f", "a[Ab"},
        {"C1 controls dropped",
         "a\xc2\x9b"
         "b",
         "ab"},
        {"code page 437", "\xc3\xa9\xe2\x96\x91\xce\xb2", "\x82\xb0\xe1"},
        {"letters that stand for it, else nothing", "\xe2\x82\xac\xf0\x9f\x98\x80x", "EURx"},
        {"control glyph left out", "\xe2\x98\xba\xe2\x99\xaa", ""},
        {"broken UTF-8 skipped", "a\xc3(b\xe2\x82", "a(b"},
        {"overlong",
         "\xc0\xaf"
         "a",
         "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PastedTextToCp437(c.in), c.out) << c.what;
    }
    // Typed text differs from pasted text in the tab, which is dropped here and kept above. The
    // smiling face goes in both, and C3 B1 becomes 0xA4.
    EXPECT_EQ(TypedTextToCp437("a\tb\xe2\x98\xba\xc3\xb1"), "ab\xa4");
}

} // namespace
} // namespace korveld
