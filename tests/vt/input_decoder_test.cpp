#include "vt/input_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace korveld {
namespace {

using Type = TermEvent::Type;

// One event as a short text, so tables state expectations compactly and failures print them:
// "61:1E" is the key (0x61, 0x1E).
std::string Describe(const TermEvent& e)
{
    char buf[32];
    switch (e.type) {
    case Type::Key:
        std::snprintf(buf, sizeof buf, "%02X:%02X", e.key.ch, e.key.scan);
        return e.text.empty() ? std::string(buf) : buf + ("+" + e.text);
    case Type::Break: return "break";
    case Type::Suspend: return "suspend";
    case Type::Paste: {
        std::string s = "paste:";
        for (const char c : e.paste) {
            const auto b = static_cast<unsigned char>(c);
            if (b >= 0x20 && b < 0x7F) {
                s += c;
            } else {
                std::snprintf(buf, sizeof buf, "\\x%02X", b);
                s += buf;
            }
        }
        return s;
    }
    case Type::CursorReport: return "cursor " + std::to_string(e.row) + "," + std::to_string(e.col);
    case Type::DeviceAttributes: return "da " + e.text;
    case Type::PaletteReply: return "palette " + e.text;
    case Type::KittyFlags: return "kitty " + std::to_string(e.value);
    case Type::TerminalVersion: return "version " + e.text;
    case Type::ModeReport: return "mode " + std::to_string(e.mode) + "=" + std::to_string(e.value);
    case Type::CursorStyle: return "cursor style " + std::to_string(e.value);
    }
    return "?";
}

std::string Join(const std::vector<std::string>& parts)
{
    std::string s;
    for (const auto& p : parts) {
        s += (s.empty() ? "" : " ") + p;
    }
    return s;
}

// Every event `d` yields for `bytes` fed in pieces of `chunk` bytes at time 0, then whatever
// is still pending once every timeout has passed.
std::vector<std::string> EventList(InputDecoder& d, std::string_view bytes, size_t chunk)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < bytes.size(); i += chunk) {
        d.Feed(bytes.substr(i, chunk), 0);
        while (auto e = d.Next(0)) {
            out.push_back(Describe(*e));
        }
    }
    while (auto e = d.Next(60'000)) {
        out.push_back(Describe(*e));
    }
    return out;
}
std::string EventsOf(InputDecoder& d, std::string_view bytes, size_t chunk = SIZE_MAX)
{
    return Join(EventList(d, bytes, chunk));
}
std::string EventsOf(std::string_view bytes, size_t chunk = SIZE_MAX)
{
    InputDecoder d;
    return EventsOf(d, bytes, chunk);
}

// Bytes and the events they must decode to.
struct BytesCase {
    std::string_view bytes;
    std::string_view expect; // as Describe() prints it
};

// The next event `d` has at `now_ms`, as Describe() prints it; "none" when it has none.
std::string NextAt(InputDecoder& d, int64_t now_ms)
{
    const auto e = d.Next(now_ms);
    return e ? Describe(*e) : "none";
}

// DecodeInput takes all of `c.bytes` as one event, `c.expect`.
void ExpectOneEvent(const BytesCase& c)
{
    const Decoded d = DecodeInput(c.bytes, 0);
    const auto at = testing::PrintToString(std::string(c.bytes));
    ASSERT_EQ(d.status, Decode::Event) << at;
    EXPECT_EQ(Describe(d.event), c.expect) << at;
    EXPECT_EQ(d.consumed, static_cast<int>(c.bytes.size())) << at;
}

// `c.bytes` decode to `c.expect` whole and fed in pieces of each of `chunks` bytes.
void ExpectDecodes(const BytesCase& c, std::initializer_list<size_t> chunks)
{
    const auto at = testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(EventsOf(c.bytes), c.expect) << at;
    for (const size_t chunk : chunks) {
        EXPECT_EQ(EventsOf(c.bytes, chunk), c.expect) << at << " in pieces of " << chunk;
    }
}

// What each form of each key means. Comments name the key and the terminal form.
const BytesCase KeyCases[] = {
    // Dedicated cursor keys: normal, application mode, modified.
    {"\x1b[A", "E0:48"},
    {"\x1bOA", "E0:48"},
    {"\x1b[B", "E0:50"},
    {"\x1bOB", "E0:50"},
    {"\x1b[D", "E0:4B"},
    {"\x1bOD", "E0:4B"},
    {"\x1b[C", "E0:4D"},
    {"\x1bOC", "E0:4D"},
    {"\x1b[1;2A", "E0:48"}, // Shift+Up
    {"\x1b[1;5A", "E0:8D"},
    {"\x1b[1;5B", "E0:91"},
    {"\x1b[1;5D", "E0:73"},
    {"\x1b[1;5C", "E0:74"},
    {"\x1b[1;3A", "00:98"},
    {"\x1b[1;3B", "00:A0"},
    {"\x1b[1;3D", "00:9B"},
    {"\x1b[1;3C", "00:9D"},
    {"\x1b[1;6C", "E0:74"}, // Ctrl+Shift+Right
    {"\x1b\x1b[A", "00:98"},
    {"\x1b\x1bOB", "00:A0"}, // Alt+Up, Alt+Down, rxvt style
    // Home, End, Ins, Del, PgUp, PgDn in their forms (tmux: CSI 1~ / 4~; rxvt 7~ / 8~).
    {"\x1b[H", "E0:47"},
    {"\x1bOH", "E0:47"},
    {"\x1b[1~", "E0:47"},
    {"\x1b[7~", "E0:47"},
    {"\x1b[F", "E0:4F"},
    {"\x1bOF", "E0:4F"},
    {"\x1b[4~", "E0:4F"},
    {"\x1b[8~", "E0:4F"},
    {"\x1b[2~", "E0:52"},
    {"\x1b[3~", "E0:53"},
    {"\x1b[5~", "E0:49"},
    {"\x1b[6~", "E0:51"},
    {"\x1b[1;5H", "E0:77"},
    {"\x1b[1;5F", "E0:75"},
    {"\x1b[5;5~", "E0:84"},
    {"\x1b[6;5~", "E0:76"},
    {"\x1b[2;5~", "E0:92"},
    {"\x1b[3;5~", "E0:93"},
    {"\x1b[3;2~", "E0:53"},
    {"\x1b[1;3H", "00:97"},
    {"\x1b[1;3F", "00:9F"},
    {"\x1b[5;3~", "00:99"},
    {"\x1b[6;3~", "00:A1"},
    {"\x1b[2;3~", "00:A2"},
    {"\x1b[3;3~", "00:A3"},
    // Function keys: SS3 and kitty's CSI P..S, the tilde forms, modifiers, Linux console.
    {"\x1bOP", "00:3B"},
    {"\x1bOQ", "00:3C"},
    {"\x1bOR", "00:3D"},
    {"\x1bOS", "00:3E"},
    {"\x1b[P", "00:3B"},
    {"\x1b[Q", "00:3C"},
    {"\x1b[R", "00:3D"},
    {"\x1b[S", "00:3E"},
    {"\x1b[15~", "00:3F"},
    {"\x1b[17~", "00:40"},
    {"\x1b[18~", "00:41"},
    {"\x1b[19~", "00:42"},
    {"\x1b[20~", "00:43"},
    {"\x1b[21~", "00:44"},
    {"\x1b[23~", "00:85"},
    {"\x1b[24~", "00:86"},
    {"\x1b[11~", "00:3B"},
    {"\x1b[[A", "00:3B"},
    {"\x1b[[E", "00:3F"},
    {"\x1b[1;2P", "00:54"},
    {"\x1b[15;5~", "00:62"},
    {"\x1b[1;3S", "00:6B"},
    {"\x1b[21;3~", "00:71"},
    {"\x1b[1;5R", "00:60"}, // Ctrl+F3 while no cursor report is expected
    {"\x1b[24;2~", "00:88"},
    {"\x1b[23;5~", "00:89"},
    {"\x1b[24;3~", "00:8C"},
    // Characters, Ctrl and Alt.
    {"a", "61:1E"},
    {"A", "41:1E"},
    {"z", "7A:2C"},
    {"1", "31:02"},
    {" ", "20:39"},
    {"/", "2F:35"},
    {"\x01", "01:1E"},
    {"\x11", "11:10"},
    {"\x1d", "1D:1B"},
    {"\x1f", "1F:0C"},
    {std::string_view("\0", 1), "00:03"},
    {"\x1b[97u", "61:1E"},
    {"\x1b[97;5u", "01:1E"},
    {"\x1b[93;5u", "1D:1B"},
    {"\x1b[50;5u", "00:03"},
    {"\x1b[97;2u", "41:1E"},
    {"\x1b[49;2u", "21:02"},
    {"\x1b[97;65u", "41:1E"}, // Shift, Caps Lock
    {"\x1b[97;2;65u", "41:1E"},
    {"\x1b[233u", "82:00"}, // kitty text field, a non-US key
    {"\x1b"
     "a",
     "00:1E"},
    {"\x1b"
     "A",
     "00:1E"},
    {"\x1b\x01", "00:1E"},
    {"\x1b"
     "1",
     "00:78"},
    {"\x1b=", "00:83"},
    {"\x1b\x03", "00:2E"}, // Ctrl+Alt+C is no break
    // Latin-1 letters are text in code page 437; xterm's 8-bit Ctrl+Alt is a C1 control.
    {"\xc3\xa1", "A0:00"},
    {"\xc3\xa9", "82:00"},
    {"\xc2\x81", "00:1E"},
    {"\x1b[97;3u", "00:1E"},
    {"\x1b[97;4u", "00:1E"},
    {"\x1b[97;7u", "00:1E"},
    {"\x1b[27;5;97~", "01:1E"},
    {"\x1b[27;3;97~", "00:1E"},
    {"\x1b[27;2;65~", "41:1E"}, // tmux 3.5
    // Esc, Backspace, Tab, Enter in every form.
    {"\x1b[27u", "1B:01"},
    {"\x1b[27;3u", "00:01"},
    {"\xc2\x9b", "00:01"},
    {"\x7f", "08:0E"},
    {"\x08", "7F:0E"},
    {"\x1b[127u", "08:0E"},
    {"\x1b[127;2u", "08:0E"},
    {"\x1b[127;5u", "7F:0E"},
    {"\x1b[127;3u", "00:0E"},
    {"\x1b\x7f", "00:0E"},
    {"\xc3\xbf", "00:0E"},
    {"\t", "09:0F"},
    {"\x1b[9u", "09:0F"},
    {"\x1b[Z", "00:0F"},
    {"\x1b[9;2u", "00:0F"},
    {"\x1b[9;5u", "00:94"},
    {"\x1b\t", "00:A5"},
    {"\r", "0D:1C"},
    {"\x1b[13u", "0D:1C"},
    {"\x1b[13;2u", "0D:1C"},
    {"\n", "0A:1C"},
    {"\x1b[13;5u", "0A:1C"},
    {"\x1b[27;5;13~", "0A:1C"},
    {"\x1b[13;3u", "00:1C"},
    {"\x1b\r", "00:1C"},
    // Keypad, Num Lock off: only kitty tells it from the dedicated keys; 5 is unambiguous.
    {"\x1b[E", "00:4C"},
    {"\x1bOE", "00:4C"},
    {"\x1b[1;5E", "00:8F"},
    {"\x1b[57423u", "00:47"},
    {"\x1b[57419u", "00:48"},
    {"\x1b[57421u", "00:49"},
    {"\x1b[57417u", "00:4B"},
    {"\x1b[57418u", "00:4D"},
    {"\x1b[57424u", "00:4F"},
    {"\x1b[57420u", "00:50"},
    {"\x1b[57422u", "00:51"},
    {"\x1b[57425u", "00:52"},
    {"\x1b[57426u", "00:53"},
    {"\x1b[57427u", "00:4C"},
    {"\x1b[57419;2u", "38:48"},
    {"\x1b[57419;130u", "00:48"}, // Shift reverses Num Lock
    {"\x1b[57419;5u", "00:8D"},
    {"\x1b[57420;5u", "00:91"},
    {"\x1b[57417;5u", "00:73"},
    // Keypad, Num Lock on: xterm's SS3 p..y with ?1035l, kitty's keypad code points.
    {"\x1bOp", "30:52"},
    {"\x1bOq", "31:4F"},
    {"\x1bOr", "32:50"},
    {"\x1bOs", "33:51"},
    {"\x1bOt", "34:4B"},
    {"\x1bOu", "35:4C"},
    {"\x1bOv", "36:4D"},
    {"\x1bOw", "37:47"},
    {"\x1bOx", "38:48"},
    {"\x1bOy", "39:49"},
    {"\x1bOn", "2E:53"},
    {"\x1b[57399;129u", "30:52"},
    {"\x1b[57400;129u", "31:4F"},
    {"\x1b[57401;129u", "32:50"},
    {"\x1b[57402;129u", "33:51"},
    {"\x1b[57403;129u", "34:4B"},
    {"\x1b[57404;129u", "35:4C"},
    {"\x1b[57405;129u", "36:4D"},
    {"\x1b[57406;129u", "37:47"},
    {"\x1b[57407;129u", "38:48"},
    {"\x1b[57408;129u", "39:49"},
    {"\x1b[57409;129u", "2E:53"},
    {"\x1bO5x", "00:8D"},
    {"\x1b[57407;5u", "00:8D"},
    {"\x1b[57407;133u", "00:8D"}, // Ctrl+8
    // Keypad Enter and operators.
    {"\x1bOM", "0D:E0"},
    {"\x1bO2M", "0D:E0"},
    {"\x1b[57414u", "0D:E0"},
    {"\x1b[57414;129u", "0D:E0"},
    {"\x1bO5M", "0A:E0"},
    {"\x1b[57414;5u", "0A:E0"},
    {"\x1b[57414;133u", "0A:E0"},
    {"\x1b[57414;3u", "00:A6"},
    {"\x1bOo", "2F:E0"},
    {"\x1bOj", "2A:37"},
    {"\x1bOm", "2D:4A"},
    {"\x1bOk", "2B:4E"},
    {"\x1b[57410u", "2F:E0"},
    {"\x1b[57411;129u", "2A:37"},
    {"\x1b[57412u", "2D:4A"},
    {"\x1b[57413u", "2B:4E"},
    {"\x1b[57410;5u", "00:95"},
    {"\x1b[57411;5u", "00:96"},
    {"\x1b[57412;5u", "00:8E"},
    {"\x1b[57413;5u", "00:90"},
    {"\x1b[57410;3u", "00:A4"},
    {"\x1b[57411;3u", "00:37"},
    // Text beyond ASCII: its code page 437 byte, scan code 0.
    {"\xc3\xbc", "81:00"},
    {"\xc3\x9f", "E1:00"},
    {"\xe2\x96\x91", "B0:00"},
    // Break and suspend.
    {"\x03", "break"},
    {"\x1b[99;5u", "break"},
    {"\x1b[27;5;99~", "break"},
    {"\x1b[57362;5u", "break"},
    {"\x1a", "suspend"},
    {"\x1b[122;5u", "suspend"},
};

TEST(DecodeInput, MapsEveryKeyFormToItsEnhancedKeyboardPair)
{
    for (const auto& c : KeyCases) {
        ExpectOneEvent(c);
    }
}

TEST(DecodeInput, CtrlWithTheLettersOfControlKeysKeepsTheLettersPairWhereItIsTold)
{
    // A plain terminal sends Ctrl+H, Ctrl+I, Ctrl+M as the bytes of Backspace, Tab and Enter;
    // kitty, modifyOtherKeys and xterm's 8-bit Ctrl+Alt tell the letter, as the keyboard does.
    const BytesCase cases[] = {
        {"\x1b[104;5u", "08:23"}, {"\x1b[105;5u", "09:17"},
        {"\x1b[109;5u", "0D:32"}, {"\x1b[27;5;109~", "0D:32"},
        {"\x1b[109;7u", "00:32"}, {"\xc2\x88", "00:23"},
        {"\xc2\x89", "00:17"},    {"\xc2\x8d", "00:32"},
        {"\x08", "7F:0E"},        {"\t", "09:0F"},
        {"\r", "0D:1C"},          {"\x1b[57362;7u", "break"},
    };
    for (const auto& c : cases) {
        ExpectOneEvent(c);
    }
}

TEST(DecodeInput, TypesLettersCodePage437LacksAsTheLettersThatStandForThem)
{
    // The first character is the key, the others come with it.
    const BytesCase cases[] = {
        {"\xc3\x98", "4F:18"},        // Ø: O
        {"\xc5\x82", "6C:26"},        // ł: l
        {"\xc3\x9f", "E1:00"},        // ß is in code page 437
        {"\xe2\x80\xa6", "2E:34+.."}, // …: ...
        {"\xc5\x92", "4F:18+E"},      // Œ: OE
        {"\xe2\x80\x94", "2D:0C"},    // —: -
        {"\x1b[248u", "6F:18"},       // ø in kitty's form
    };
    for (const auto& c : cases) {
        ExpectOneEvent(c);
    }
}

TEST(InputDecoder, TakesBytesAsCodePage437WhereTheTerminalSpeaksIt)
{
    InputDecoder d({.cp437 = true});
    // é ░ typed, Esc and é (no Alt key for it), a paste with é and a line end, a key after.
    EXPECT_EQ(EventsOf(d, "\x82\xb0\x1b\x82\x1b[200~\x82\r\n\x1b[201~\x1b[A"),
              "82:00 B0:00 paste:\\x82\\x0D E0:48");
    // Every byte from 0x80 up is its own character.
    for (int b = 0x80; b <= 0xFF; ++b) {
        const char byte = static_cast<char>(b);
        InputDecoder each({.cp437 = true});
        char want[8];
        std::snprintf(want, sizeof want, "%02X:00", b);
        EXPECT_EQ(EventsOf(each, std::string_view(&byte, 1)), want) << b;
    }
}

TEST(InputDecoder, DecodesTheSameHoweverTheInputIsSplit)
{
    std::string all;
    for (const auto& c : KeyCases) {
        const auto at = testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(EventsOf(c.bytes, 1), c.expect) << at << " fed byte by byte";
        all += c.bytes;
    }
    // The whole table as one stream, at once and in pieces that cut it at every offset; each
    // case gives one event.
    for (const size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{6},
                               size_t{7}, size_t{8}, all.size()}) {
        InputDecoder d;
        const auto got = EventList(d, all, chunk);
        for (size_t i = 0; i < std::size(KeyCases); ++i) {
            const auto at = testing::PrintToString(std::string(KeyCases[i].bytes));
            ASSERT_LT(i, got.size()) << "pieces of " << chunk;
            ASSERT_EQ(got[i], KeyCases[i].expect) << at << " in pieces of " << chunk;
        }
        EXPECT_EQ(got.size(), std::size(KeyCases)) << "pieces of " << chunk;
    }
}

TEST(InputDecoder, EraseCharacterCtrlHMakesByte8Backspace)
{
    InputDecoder d({.bs_is_backspace = true});
    EXPECT_EQ(EventsOf(d, "\x08\x7f\x1b[127;5u"), "08:0E 08:0E 7F:0E");
}

TEST(DecodeInput, ResolvesPendingEscapesWhenIdleTimeRunsOut)
{
    struct Case {
        std::string_view bytes;
        int idle_ms;
        Decode status;
        std::string_view expect; // Event: the event; Skip: empty
        int consumed;
    };
    const Case cases[] = {
        {"\x1b", 0, Decode::NeedMore, "", 0},
        {"\x1b", 29, Decode::NeedMore, "", 0},
        {"\x1b", 30, Decode::Event, "1B:01", 1},
        {"\x1b\x1b", 29, Decode::NeedMore, "", 0},
        {"\x1b\x1b", 30, Decode::Event, "00:01", 2}, // Alt+Esc
        {"\x1b[", 30, Decode::Event, "00:1A", 2},    // Alt+[
        {"\x1bO", 30, Decode::Event, "00:18", 2},    // Alt+O
        {"\x1b]", 30, Decode::Event, "00:1B", 2},    // Alt+]
        {"\x1bP", 30, Decode::Event, "00:19", 2},    // Alt+P
        {"\x1b_", 30, Decode::Event, "00:82", 2},    // Alt+_ (Shift+Alt+-)
        {"\x1bX", 30, Decode::Event, "00:2D", 2},    // Alt+X
        // A sequence well begun waits longer, then is dropped whole.
        {"\x1b[1;5", 30, Decode::NeedMore, "", 0},
        {"\x1b[1;5", 500, Decode::Skip, "", 5},
        {"\x1b]4;0;rgb:00", 499, Decode::NeedMore, "", 0},
        {"\x1b]4;0;rgb:00", 500, Decode::Skip, "", 12},
        {"\x1b\x1b[", 30, Decode::Skip, "", 3},
        {"\xe2\x96", 500, Decode::Skip, "", 2},
    };
    for (const auto& c : cases) {
        const Decoded d = DecodeInput(c.bytes, c.idle_ms);
        const auto at =
            testing::PrintToString(std::string(c.bytes)) + " idle " + std::to_string(c.idle_ms);
        ASSERT_EQ(d.status, c.status) << at;
        EXPECT_EQ(d.consumed, c.consumed) << at;
        if (c.status == Decode::Event) {
            EXPECT_EQ(Describe(d.event), c.expect) << at;
        }
        if (c.status == Decode::NeedMore) {
            EXPECT_GT(d.wait_ms, c.idle_ms) << at;
        }
    }
}

TEST(InputDecoder, LoneEscIsTheEscKeyAfterItsTimeout)
{
    InputDecoder d({.esc_timeout_ms = 50});
    EXPECT_EQ(d.MsUntilTimeout(0), -1);
    d.Feed("\x1b", 1000);
    EXPECT_EQ(d.MsUntilTimeout(1000), 0); // not yet looked at
    EXPECT_FALSE(d.Next(1000));
    EXPECT_EQ(d.MsUntilTimeout(1000), 50);
    EXPECT_EQ(d.MsUntilTimeout(1030), 20);
    EXPECT_FALSE(d.Next(1049));
    EXPECT_EQ(d.MsUntilTimeout(1050), 0);
    EXPECT_EQ(NextAt(d, 1050), "1B:01");
    EXPECT_FALSE(d.Next(1050));
    EXPECT_EQ(d.MsUntilTimeout(1050), -1);

    // The rest of a sequence arriving within the timeout completes it: no Esc key.
    d.Feed("\x1b", 2000);
    EXPECT_FALSE(d.Next(2000));
    d.Feed("[B", 2040);
    EXPECT_EQ(NextAt(d, 2100), "E0:50");
    EXPECT_FALSE(d.Next(3000));
}

TEST(InputDecoder, PasteIsOneEventOfMappedTextWithoutKeyDecoding)
{
    const BytesCase cases[] = {
        {"\x1b[200~one\r\ntwo\nthree\rfour\x1b[201~", "paste:one\\x0Dtwo\\x0Dthree\\x0Dfour"},
        {"\x1b[200~\r\r\n\n\x1b[201~", "paste:\\x0D\\x0D\\x0D"},
        // Escape and control bytes are not keys inside a paste: no Up, no break.
        {"\x1b[200~a\x1b[Ab\x03"
         "c\td\x1b[200~\x1b[201~x",
         "paste:a[Abc\\x09d[200~ 78:2D"},
        // Code page 437 bytes; no glyph nor stand-in ("中"), malformed UTF-8 and the control-code
        // glyph "♥" are left out.
        {"\x1b[200~\xc3\xa9\xe4\xb8\xad\xff\xe2\x99\xa5\xe2\x94\x80\x1b[201~", "paste:\\x82\\xC4"},
        // Letters code page 437 lacks, as the letters that stand for them.
        {"\x1b[200~N\xc3\xb8rdlicht \xc5\x81\xc3\xb3"
         "d\xc5\xba "
         "\xe2\x80\x9cok\xe2\x80\x9d\xe2\x80\xa6\x1b[201~",
         "paste:Nordlicht L\\xA2dz \"ok\"..."},
        // Bytes that only begin the end marker are text.
        {"\x1b[200~x\x1b[20y\x1b[201~", "paste:x[20y"},
        {"\x1b[200~\x1b[201~a", "61:1E"},
        {"a\x1b[200~b\x1b[201~\x1b[A", "61:1E paste:b E0:48"},
    };
    for (const auto& c : cases) {
        ExpectDecodes(c, {1, 5});
    }
}

TEST(InputDecoder, LargePasteArrivesInBoundedPiecesAndLosesNothing)
{
    std::string text;
    for (int i = 0; text.size() < 200'000; ++i) {
        text += "line " + std::to_string(i) + "\r\n";
    }
    InputDecoder d;
    d.Feed("\x1b[200~", 0);
    for (size_t i = 0; i < text.size(); i += 4093) {
        d.Feed(std::string_view(text).substr(i, 4093), 0);
    }
    d.Feed("\x1b[201~q", 0);
    std::string pasted;
    std::vector<TermEvent> events;
    while (auto e = d.Next(0)) {
        events.push_back(*e);
    }
    ASSERT_GE(events.size(), 2u);
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        ASSERT_EQ(events[i].type, Type::Paste) << i;
        EXPECT_LE(events[i].paste.size(), 64u * 1024) << i;
        EXPECT_FALSE(events[i].paste.empty()) << i;
        pasted += events[i].paste;
    }
    EXPECT_EQ(Describe(events.back()), "71:10");
    std::string want;
    for (const char c : text) {
        if (c != '\n') {
            want += c;
        }
    }
    EXPECT_EQ(pasted, want);
}

TEST(InputDecoder, PasteWithoutEndMarkerEndsAfterIdleTime)
{
    InputDecoder d;
    d.Feed("\x1b[200~abc\x1b[20", 0);
    EXPECT_FALSE(d.Next(0));
    EXPECT_EQ(d.MsUntilTimeout(0), 1000);
    EXPECT_FALSE(d.Next(999));
    EXPECT_EQ(d.MsUntilTimeout(1000), 0);
    EXPECT_EQ(NextAt(d, 1000), "paste:abc");
    d.Feed("\x1b[B", 1500); // keys decode again
    EXPECT_EQ(NextAt(d, 1500), "E0:50");
}

TEST(InputDecoder, DecodesProbeReplies)
{
    const BytesCase cases[] = {
        {"\x1b[?62;22c", "da 62;22"},
        {"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", "da 64;1;2;6;9;15;16;17;18;21;22;28"}, // xterm
        {"\x1b[?0u", "kitty 0"},
        {"\x1b[?25u", "kitty 25"},
        {"\x1b]4;0;rgb:0000/0000/0000\x07", "palette 4;0;rgb:0000/0000/0000"},
        {"\x1b]4;15;rgb:ffff/ffff/ffff\x1b\\", "palette 4;15;rgb:ffff/ffff/ffff"},
        {"\x1bP>|xterm(379)\x1b\\", "version xterm(379)"},
        {"\x1bP>|tmux 3.3a\x1b\\", "version tmux 3.3a"},
        {"\x1b[?2026;2$y", "mode 2026=2"},
        {"\x1b[?2026;0$y", "mode 2026=0"},
        {"\x1bP1$r2 q\x1b\\", "cursor style 2"}, // steady block
        {"\x1bP0$r6 q\x1b\\", "cursor style 6"}, // an xterm that swaps valid and invalid
        {"\x1bP0$r\x1b\\", ""},                  // not answered: nothing
        {"\x1bP1$r7 q\x1b\\", ""},               // no such style
        {"\x1bP1$r12 q\x1b\\", ""},              // nor a number of two digits
        {"\x1bP2$r2 q\x1b\\", ""},               // neither valid nor invalid
        {"\x1bP1$r1 q\x1b\\\x1b[?62;22c", "cursor style 1 da 62;22"}, // before the attributes
        // Kitty's answer before the attributes: the order is kept.
        {"\x1b[?0u\x1b[?62c", "kitty 0 da 62"},
        {"\x1b]4;0;rgb:0000/0000/0000\x07\x1b[?62;22c", "palette 4;0;rgb:0000/0000/0000 da 62;22"},
    };
    for (const auto& c : cases) {
        ExpectDecodes(c, {1});
    }
}

TEST(InputDecoder, CursorReportOnlyWhileOneIsExpected)
{
    InputDecoder d;
    EXPECT_EQ(EventsOf(d, "\x1b[1;5R"), "00:60"); // Ctrl+F3
    d.ExpectCursorReport(true);
    EXPECT_EQ(EventsOf(d, "\x1b[1;3R\x1b[R"), "cursor 1,3 00:3D"); // F3 has no position
    EXPECT_EQ(EventsOf(d, "\x1b[25;80R", 1), "cursor 25,80");
    d.ExpectCursorReport(false);
    EXPECT_EQ(EventsOf(d, "\x1b[1;3R"), "00:6A"); // Alt+F3
}

TEST(InputDecoder, CursorReportOnlyForAPositionTheProbeCanProduce)
{
    InputDecoder d;
    d.ExpectCursorReport(true, {.first_row = 1, .last_row = 1, .first_col = 2, .last_col = 3});
    EXPECT_EQ(EventsOf(d, "\x1b[1;5R"), "00:60"); // Ctrl+F3 stays a key
    EXPECT_EQ(EventsOf(d, "\x1b[2;3R"), "00:6A"); // row 2: Alt+F3
    EXPECT_EQ(EventsOf(d, "\x1b[1;3R", 1), "cursor 1,3");
    EXPECT_EQ(EventsOf(d, "\x1b[1;2R"), "cursor 1,2");
}

TEST(InputDecoder, SkipsOverLongSequencesWholeHoweverTheyAreSplit)
{
    const std::string digits(300, '7');
    const std::string text(2000, 'x');
    struct Case {
        std::string name;
        std::string bytes;
        std::string_view expect;
        InputOptions options = {};
    };
    const Case cases[] = {
        {"CSI", "\x1b[" + digits + "Aa", "61:1E"},
        {"CSI with intermediates", "\x1b[" + digits + "$ $pa", "61:1E"},
        {"CSI broken off by a control byte", "\x1b[" + digits + "\x01", "01:1E"},
        {"CSI broken off by a sequence", "\x1b[" + digits + "\x1b[B", "E0:50"},
        {"SS3", "\x1bO" + digits + "Pa", "61:1E"},
        {"Alt and a CSI", "\x1b\x1b[" + digits + "Aa", "61:1E"},
        {"OSC ended by BEL",
         "\x1b]4;" + text +
             "\x07"
             "a",
         "61:1E"},
        {"OSC ended by ST", "\x1b]4;" + text + "\x1b\\a", "61:1E"},
        {"DCS ended by ST", "\x1bP>|" + text + "\x1b\\a", "61:1E"},
        {"APC ended by ST", "\x1b_G" + text + "\x1b\\a", "61:1E"},
        {"DCS with ST across the limit", "\x1bP" + std::string(509, 'x') + "\x1b\\a", "61:1E"},
        {"DCS broken off at the limit", "\x1bP" + std::string(509, 'x') + "\x1b[Ba", "E0:50 61:1E"},
        {"palette reply with ST across the limit", "\x1b]4;" + std::string(507, 'x') + "\x1b\\a",
         "61:1E"},
        {"OSC broken off by a sequence", "\x1b]" + text + "\x1b[B", "E0:50"},
        // Enter, then an over-long CSI ended by "c", then a byte that is no UTF-8.
        {"fuzz input",
         "\r\x1b[2" + std::string(255, '7') + "c\xff",
         "0D:1C",
         {.bs_is_backspace = true}},
    };
    for (const auto& c : cases) {
        for (const size_t chunk : {c.bytes.size(), size_t{1}, size_t{7}, size_t{255}, size_t{256},
                                   size_t{257}, size_t{511}, size_t{512}}) {
            InputDecoder d(c.options);
            EXPECT_EQ(EventsOf(d, c.bytes, chunk), c.expect) << c.name << " in pieces of " << chunk;
        }
    }
    // An over-long sequence that never ends is over once the line has been idle: the next key
    // typed is a key.
    InputDecoder d;
    d.Feed("\x1b[" + digits, 0);
    EXPECT_FALSE(d.Next(0));
    EXPECT_EQ(d.MsUntilTimeout(0), -1);
    d.Feed("a", 5000);
    EXPECT_EQ(NextAt(d, 5000), "61:1E");
}

TEST(InputDecoder, SkipsUnknownAndMalformedInputWhole)
{
    // Each case ends in "a" or a key, which must come through alone.
    const BytesCase cases[] = {
        {"\x1b[99xa", "61:1E"},                            // unknown CSI
        {"\x1b[1;5\x01", "01:1E"},                         // broken off by a control byte
        {"\x1b[>1;4000;27ca", "61:1E"},                    // secondary attributes
        {"\x1b[<0;10;5Ma", "61:1E"},                       // mouse report
        {"\x1b[M !!a", "61:1E"},                           // old-style mouse report with raw bytes
        {"\x1b[57441u\x1b[57442;5u\x1b[57360ua", "61:1E"}, // modifier and lock keys
        {"\x1b[57376ua", "61:1E"},                         // F13
        {"\x1b[97;1:3ua", "61:1E"},                        // a key release
        {"\x1b[57419;3ua", "61:1E"},                       // Alt+keypad 8: no key
        {"\x1b[201~a", "61:1E"},                           // paste end without start
        {"\x1b]52;c;aGk=\x07"
         "a",
         "61:1E"},                                // other OSC
        {"\x1bP1$r0m\x1b\\a", "61:1E"},           // other DCS
        {"\x1b_Gi=1;OK\x1b\\a", "61:1E"},         // APC: a graphics answer
        {"\x1b^private\x1b\\a", "61:1E"},         // PM
        {"\x1bXstart of string\x1b\\a", "61:1E"}, // SOS
        {"\x1b_Gi=1;OK\x1b[A", "E0:48"},          // APC broken off by the next sequence
        {"\x1b]4;0;rgb:00\x1b[A", "E0:48"},       // string broken off by the next sequence
        {"\x1b\xc3\xa9"
         "a",
         "61:1E"},                             // Alt with a character beyond ASCII
        {"\x1b[1;2;3;4;5;6;7;8;9Aa", "61:1E"}, // too many parameters
        {"\xff\xfe"
         "a",
         "61:1E"},          // bytes that never start UTF-8
        {"\xc3(", "28:0A"}, // a lead byte without its continuation
        {"\xe2\x96"
         "a",
         "61:1E"},
        {"\xc0\xaf"
         "a",
         "61:1E"}, // overlong
        {"\xed\xa0\x80"
         "a",
         "61:1E"}, // surrogate
        {"\xf4\x90\x80\x80"
         "a",
         "61:1E"}, // beyond U+10FFFF
        {"\xe4\xb8\xad"
         "a",
         "61:1E"}, // "中" has no glyph and no stand-in
        {"\xc2\x9c"
         "a",
         "61:1E"}, // a C1 control
        // Glyphs of control bytes typed as text ("♪" is 0x0D, "◘" 0x08, "→" 0x1A, "♥" 0x03,
        // "☺" 0x01, "▶" 0x10, "⌂" 0x7F) would act as keys: dropped, as in a paste.
        {"\xe2\x99\xaa\xe2\x97\x98\xe2\x86\x92\xe2\x99\xa5\xe2\x98\xba\xe2\x96\xb6\xe2\x8c\x82"
         "a",
         "61:1E"},
        {"\x1b[9834u\x1b[97;1;9834ua", "61:1E"}, // the same in kitty's key and text fields
        {"\x1b[1;5", ""},                        // never completed
    };
    for (const auto& c : cases) {
        ExpectDecodes(c, {1});
    }
}

} // namespace
} // namespace korveld
