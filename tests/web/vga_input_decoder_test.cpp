// The page's keys, text and pastes as the events of a character line: browser keys through the
// key table, typed text and pastes the same as the terminal's decoder makes of the same text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/vga_input_decoder.h"
#include "web/vga_protocol.h"

namespace korveld {
namespace {

std::string KeyMessage(uint8_t mods, std::string_view code, std::string_view key)
{
    std::string m;
    m += static_cast<char>(vga::tag::Key);
    m += static_cast<char>(mods);
    m += static_cast<char>(code.size());
    m += code;
    m += key;
    return m;
}

// "K 1E61" is the key (0x61, scan 0x1E) as a keyboard BIOS writes it, "+xy" text typed with
// it, "B" the break key, "P" a paste; events are joined by spaces.
std::string Written(const std::vector<TermEvent>& events)
{
    std::string s;
    for (const auto& e : events) {
        char buf[16];
        switch (e.type) {
        case TermEvent::Type::Key:
            std::snprintf(buf, sizeof buf, "K%02X%02X", e.key.scan, e.key.ch);
            s += buf;
            if (!e.text.empty()) {
                s += "+" + e.text;
            }
            break;
        case TermEvent::Type::Break: s += "B"; break;
        case TermEvent::Type::Paste: s += "P" + e.paste; break;
        default: s += "?"; break;
        }
        s += ' ';
    }
    return s;
}

std::string Decoded(const std::string& message)
{
    std::vector<TermEvent> out;
    DecodeVgaInput(message, out);
    return Written(out);
}

TEST(VgaInput, BrowserKeysBecomeEnhancedKeyboardPairs)
{
    using namespace vga::keymod;
    struct Case {
        uint8_t mods;
        std::string_view code, key;
        std::string events;
    };
    const Case cases[] = {
        {0, "KeyA", "a", "K1E61 "},
        {Shift, "KeyA", "A", "K1E41 "},
        {CapsLock, "KeyA", "A", "K1E41 "},
        {0, "KeyQ", "a", "K1E61 "},    // AZERTY: the character decides
        {Ctrl, "KeyQ", "a", "K1E01 "}, // and the layout's letter for Ctrl
        {Alt, "KeyX", "x", "K2D00 "},
        {Ctrl, "KeyC", "c", "B "},         // the break key
        {Ctrl, "Pause", "Pause", "B "},    // Ctrl+Break
        {Ctrl, "Pause", "Cancel", "B "},   // Ctrl+Break as Windows names it
        {Ctrl, "KeyZ", "z", "K2C1A "},     // Ctrl+Z is a key here, as on a PC
        {0, "Escape", "Escape", "K011B "}, // Esc at once, no wait
        {0, "Enter", "Enter", "K1C0D "},
        {0, "NumpadEnter", "Enter", "KE00D "},
        {0, "Backspace", "Backspace", "K0E08 "},
        {Ctrl, "Backspace", "Backspace", "K0E7F "},
        {Shift, "Tab", "Tab", "K0F00 "},
        {0, "ArrowUp", "ArrowUp", "K48E0 "},
        {0, "ArrowDown", "ArrowDown", "K50E0 "},
        {Ctrl, "ArrowLeft", "ArrowLeft", "K73E0 "},
        {0, "F1", "F1", "K3B00 "},
        {Shift, "F12", "F12", "K8800 "},
        {NumLock, "Numpad8", "8", "K4838 "}, // keypad digits by the table, Num Lock on
        {0, "Numpad8", "ArrowUp", "K4800 "}, // and off
        {0, "Numpad2", "ArrowDown", "K5000 "},
        {0, "Space", " ", "K3920 "},
        {Shift, "Digit1", "!", "K0221 "},
        {AltGraph | Ctrl | Alt, "KeyQ", "@", "K0340 "}, // a third level types its character
        {0, "Digit2", "é", "K0082 "},                   // code page 437 0x82, scan 0 as typed
        {0, "KeyE", "€", "K1245+UR "},                  // the shared text rule's letters
        {0, "Digit5", "♥", ""},                         // a control glyph types nothing
        {0, "Quote", "Dead", ""},                       // a dead key waits for its text
        {0, "KeyA", "Process", ""},                     // an input method's key
        {Meta, "KeyA", "a", ""},                        // the system's
        {0, "ShiftLeft", "Shift", ""},
        {0, "IntlBackslash", "<", "K333C "}, // text without a key in the table
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decoded(KeyMessage(c.mods, c.code, c.key)), c.events) << c.code << " " << c.key;
    }
}

// The same text typed on a terminal and in the page gives the same events.
TEST(VgaInput, TextAndPastesAsTheCharacterLineDecodesThem)
{
    const std::string texts[] = {"aZ~ 1!", "é€ł…Œß", "aéü£ßØł“z", "x\x01y\x7f"};
    for (const auto& t : texts) {
        InputDecoder terminal;
        terminal.Feed(t, 0);
        std::vector<TermEvent> expected;
        while (auto e = terminal.Next(1000)) {
            if (e->type == TermEvent::Type::Key && e->key.ch < 0x20) {
                continue; // a terminal's control bytes are keys; text never types them
            }
            expected.push_back(*e);
        }
        EXPECT_EQ(Decoded("\x12" + t), Written(expected)) << t;
    }
    const std::string pastes[] = {"one\r\ntwo\nthree\rfour\n\n",
                                  "a\tb\x01"
                                  "c€",
                                  "Øre…"};
    for (const auto& p : pastes) {
        InputDecoder terminal;
        terminal.Feed("\x1b[200~" + p + "\x1b[201~", 0);
        std::vector<TermEvent> expected;
        while (auto e = terminal.Next(1000)) {
            expected.push_back(*e);
        }
        EXPECT_EQ(Decoded("\x13" + p), Written(expected)) << p;
    }
}

TEST(VgaInput, LongPastesComeInPiecesAndBadMessagesInNothing)
{
    std::vector<TermEvent> out;
    DecodeVgaInput("\x13" + std::string(150 * 1024, 'x'), out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].paste.size() + out[1].paste.size() + out[2].paste.size(), 150u * 1024);
    for (const std::string& bad :
         {std::string(), std::string("\x11"), std::string("\x11\x00\x09Key", 6),
          std::string("\x7f"
                      "abc"),
          std::string("\x13")}) {
        out.clear();
        DecodeVgaInput(bad, out);
        EXPECT_TRUE(out.empty()) << testing::PrintToString(bad);
    }
}

TEST(VgaInput, MotionMessagesCarryTheSettingAndNoKeys)
{
    struct Case {
        std::string message;
        std::optional<bool> reduced;
    };
    const Case cases[] = {
        {std::string("\x14\x01", 2), true},
        {std::string("\x14\x00", 2), false},
        {std::string("\x14\x02", 2), std::nullopt},
        {std::string("\x14"), std::nullopt},
        {std::string("\x14\x01\x01", 3), std::nullopt},
        {std::string("\x12\x01", 2), std::nullopt},
        {std::string("\x15\x01", 2), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeMotion(c.message), c.reduced) << testing::PrintToString(c.message);
        // The Listen switch reads the same way under its own tag, and never a Motion record.
        std::string listen = c.message;
        if (listen[0] == '\x14') {
            listen[0] = '\x15';
            EXPECT_EQ(DecodeListen(listen), c.reduced) << testing::PrintToString(listen);
            EXPECT_EQ(DecodeListen(c.message), std::nullopt) << testing::PrintToString(c.message);
        }
        std::vector<TermEvent> out;
        if (c.message[0] == '\x14') {
            DecodeVgaInput(c.message, out);
            EXPECT_TRUE(out.empty()) << testing::PrintToString(c.message);
        }
    }
}

} // namespace
} // namespace korveld
