// Terminal input decoding: byte sequences to enhanced-keyboard pairs and probe replies.
// Every key is first read as a Stroke (a named key, a keypad key or a character, plus the
// Shift/Alt/Ctrl state) whatever form the terminal used, and then given the pair an IBM
// enhanced keyboard reports for it, so all forms of one key agree by construction.
#include "terminal/terminal_input.h"

#include <algorithm>
#include <array>
#include <climits>

#include "console/cp437.h"
#include "console/key_codes.h"

namespace korveld {

namespace {

// Sequences the terminal sends:
//   ESC [ params intermediates final   CSI: keys, kitty keys "CSI 97;5u", most replies
//   ESC O [digits] final               SS3: application cursor keys, keypad, F1-F4
//   ESC ] payload (BEL | ESC \)        OSC: palette replies "ESC ]4;0;rgb:0000/0000/0000 BEL"
//   ESC P payload ESC \                DCS: terminal version "ESC P>|xterm(379) ESC \"
//   ESC key                            Alt+key; ESC ESC [ A is Alt+Up
// Modifier parameters are 1 + a bit set: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta, 64 Caps Lock,
// 128 Num Lock ("CSI 1;5A" is Ctrl+Up).
constexpr int ModShift = 1;
constexpr int ModAlt = 2;
constexpr int ModCtrl = 4;
constexpr int ModCaps = 64;
constexpr int ModNumLock = 128;

// A sequence that has begun beyond ESC and one byte is given this much idle time to complete
// (or the Esc timeout, if that is longer): it cannot be mistaken for a typed key, so only a
// slow link can stall it.
constexpr int LongIdleMs = 500;
// A bracketed paste whose end marker does not arrive within this idle time ends anyway.
constexpr int PasteIdleMs = 1000;
// A paste is delivered in pieces of at most this many bytes.
constexpr size_t PastePieceBytes = 64 * 1024;
// Longest CSI accepted; anything longer is skipped.
constexpr size_t MaxCsiBytes = 256;

constexpr uint8_t Esc = 0x1B;

// Keys with a name. The order of the navigation keys is that of DedicatedScans; F1-F12 run
// on without a gap.
enum class Named {
    // clang-format off
    Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Enter, Esc, Tab, Backspace,
    Pause,  // Ctrl+Pause is the break key
    // clang-format on
};

// Keypad keys: 0-9 the digit keys, then the others.
enum class Keypad { Dot = 10, Enter, Slash, Star, Minus, Plus };

struct Stroke {
    enum class Kind { Named, Keypad, Char };
    Kind kind = Kind::Char;
    int code = 0;         // Named, Keypad (0-9 or Keypad), or a Unicode code point
    int mods = 0;         // ModShift | ModAlt | ModCtrl
    bool num_lock = true; // Keypad: Num Lock was on
};

Stroke NamedKey(Named n, int mods = 0)
{
    return {Stroke::Kind::Named, static_cast<int>(n), mods};
}
Stroke KeypadKey(int k, bool num_lock, int mods = 0)
{
    return {Stroke::Kind::Keypad, k, mods, num_lock};
}
Stroke KeypadKey(Keypad k, int mods = 0)
{
    return KeypadKey(static_cast<int>(k), true, mods);
}
Stroke CharKey(int cp, int mods = 0)
{
    return {Stroke::Kind::Char, cp, mods};
}

// Scan codes of the navigation keys: plain (with character 0xE0 on the dedicated keys, 0x00
// on the keypad), with Ctrl, with Alt (dedicated keys only).
struct NavScans {
    uint8_t plain, ctrl, alt;
};
constexpr std::array<NavScans, 10> DedicatedScans = {{
    {0x48, 0x8D, 0x98}, // Up
    {0x50, 0x91, 0xA0}, // Down
    {0x4B, 0x73, 0x9B}, // Left
    {0x4D, 0x74, 0x9D}, // Right
    {0x47, 0x77, 0x97}, // Home
    {0x4F, 0x75, 0x9F}, // End
    {0x49, 0x84, 0x99}, // PgUp
    {0x51, 0x76, 0xA1}, // PgDn
    {0x52, 0x92, 0xA2}, // Ins
    {0x53, 0x93, 0xA3}, // Del
}};
// Keypad 0-9 and the dot: the scan code and the Ctrl scan code (keypad 5 is 0x4C / 0x8F).
constexpr std::array<NavScans, 11> KeypadScans = {{
    // clang-format off
    {0x52, 0x92, 0}, {0x4F, 0x75, 0}, {0x50, 0x91, 0}, {0x51, 0x76, 0},  // 0 1 2 3
    {0x4B, 0x73, 0}, {0x4C, 0x8F, 0}, {0x4D, 0x74, 0}, {0x47, 0x77, 0},  // 4 5 6 7
    {0x48, 0x8D, 0}, {0x49, 0x84, 0}, {0x53, 0x93, 0},                   // 8 9 .
    // clang-format on
}};
// Keypad / * - +: character and scan plain, scan with Ctrl, scan with Alt.
struct OperatorPair {
    uint8_t ch, scan, ctrl, alt;
};
constexpr std::array<OperatorPair, 4> KeypadOperators = {{
    {'/', 0xE0, 0x95, 0xA4},
    {'*', 0x37, 0x96, 0x37},
    {'-', 0x4A, 0x8E, 0x4A},
    {'+', 0x4E, 0x90, 0x4E},
}};

TermEvent KeyOf(int ch, int scan)
{
    TermEvent e;
    e.key = {static_cast<uint8_t>(ch), static_cast<uint8_t>(scan)};
    return e;
}
TermEvent EventOfType(TermEvent::Type type)
{
    TermEvent e;
    e.type = type;
    return e;
}

uint8_t FunctionScan(int f, int mods)
{
    if (f >= 10) { // F11, F12
        const int base = (mods & ModAlt)     ? 0x8B
                         : (mods & ModCtrl)  ? 0x89
                         : (mods & ModShift) ? 0x87
                                             : 0x85;
        return static_cast<uint8_t>(base + f - 10);
    }
    const int base = (mods & ModAlt)     ? 0x68
                     : (mods & ModCtrl)  ? 0x5E
                     : (mods & ModShift) ? 0x54
                                         : 0x3B;
    return static_cast<uint8_t>(base + f);
}

// Ctrl with the byte 1-26 of a letter: the break and suspend keys, or (byte, letter's scan).
TermEvent EventOfControlLetter(uint8_t code)
{
    if (code == 0x03) {
        return EventOfType(TermEvent::Type::Break);
    }
    if (code == 0x1A) {
        return EventOfType(TermEvent::Type::Suspend);
    }
    return KeyOf(code, ScanCodeOfChar(code));
}

// Ctrl with a key that is not a letter, as the keyboard reports it; nullopt when it reports
// nothing for that combination.
std::optional<TermEvent> EventOfControlPunct(int c)
{
    switch (c) {
    case 0x00:
    case '2':
    case '@': return KeyOf(0x00, 0x03);
    case 0x1B:
    case '[':
    case '{': return KeyOf(0x1B, 0x1A);
    case 0x1C:
    case '\\':
    case '|': return KeyOf(0x1C, 0x2B);
    case 0x1D:
    case ']':
    case '}': return KeyOf(0x1D, 0x1B);
    case 0x1E:
    case '6':
    case '^': return KeyOf(0x1E, 0x07);
    case 0x1F:
    case '-':
    case '_': return KeyOf(0x1F, 0x0C);
    case ' ': return KeyOf(' ', scan::Space);
    default: return std::nullopt;
    }
}

bool IsAsciiLetter(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::optional<TermEvent> EventOfChar(int c, int mods)
{
    if (mods & ModAlt) {
        // Alt gives (0x00, scan) on every main-keyboard key; the digit row has its own codes.
        if (c < 0 || c >= 0x7F) {
            return std::nullopt;
        }
        if (c == ' ') {
            return KeyOf(' ', scan::Space);
        }
        uint8_t s = ScanCodeOfChar(static_cast<uint8_t>(c));
        if (s == 0) {
            if (const auto punct = EventOfControlPunct(c); punct && c < 0x20) {
                s = punct->key.scan;
            }
        }
        if (s == 0) {
            return std::nullopt;
        }
        if (s >= 0x02 && s <= 0x0D) {
            s = static_cast<uint8_t>(s + 0x76); // Alt+1 is 0x78 ... Alt+= is 0x83
        }
        return KeyOf(0x00, s);
    }
    if (mods & ModCtrl) {
        if (IsAsciiLetter(c)) {
            return EventOfControlLetter(static_cast<uint8_t>(c & 0x1F));
        }
        return EventOfControlPunct(c);
    }
    if (c >= 1 && c <= 26) {
        return EventOfControlLetter(static_cast<uint8_t>(c));
    }
    if (c < 0x20) {
        return EventOfControlPunct(c);
    }
    if (c < 0x7F) {
        return KeyOf(c, ScanCodeOfChar(static_cast<uint8_t>(c)));
    }
    // Text beyond ASCII arrives as its code page 437 byte with scan code 0, as Alt+keypad
    // entry of that byte would; a glyph in the control range (a typed "♥" is byte 3) is such
    // a character too, never the key that byte stands for.
    const auto b = UnicodeToCp437(static_cast<char32_t>(c));
    if (!b) {
        return std::nullopt;
    }
    return KeyOf(*b, 0x00);
}

std::optional<TermEvent> EventOf(const Stroke& s)
{
    const int m = s.mods;
    const bool alt = m & ModAlt;
    const bool ctrl = m & ModCtrl;
    const bool shift = m & ModShift;
    switch (s.kind) {
    case Stroke::Kind::Named: {
        const auto n = static_cast<Named>(s.code);
        if (n <= Named::Del) {
            const NavScans& d = DedicatedScans[static_cast<size_t>(s.code)];
            return alt ? KeyOf(0x00, d.alt) : KeyOf(0xE0, ctrl ? d.ctrl : d.plain);
        }
        if (n <= Named::F12) {
            return KeyOf(0x00, FunctionScan(s.code - static_cast<int>(Named::F1), m));
        }
        switch (n) {
        case Named::Enter:
            return alt ? KeyOf(0x00, scan::Enter) : KeyOf(ctrl ? 0x0A : 0x0D, scan::Enter);
        case Named::Esc: return KeyOf(alt ? 0x00 : 0x1B, scan::Esc);
        case Named::Tab:
            return alt    ? KeyOf(0x00, 0xA5)
                   : ctrl ? KeyOf(0x00, 0x94)
                          : KeyOf(shift ? 0x00 : 0x09, scan::Tab);
        case Named::Backspace: return KeyOf(alt ? 0x00 : ctrl ? 0x7F : 0x08, scan::Backspace);
        case Named::Pause:
            if (ctrl) {
                return EventOfType(TermEvent::Type::Break);
            }
            return std::nullopt;
        default: return std::nullopt;
        }
    }
    case Stroke::Kind::Keypad: {
        if (s.code <= static_cast<int>(Keypad::Dot)) {
            if (alt) {
                return std::nullopt; // Alt+keypad digits enter character codes, not keys
            }
            const NavScans& k = KeypadScans[static_cast<size_t>(s.code)];
            if (ctrl) {
                return KeyOf(0x00, k.ctrl);
            }
            // Shift inverts Num Lock on the keypad.
            if (s.num_lock != shift) {
                const int ch = s.code == static_cast<int>(Keypad::Dot) ? '.' : '0' + s.code;
                return KeyOf(static_cast<uint8_t>(ch), k.plain);
            }
            return KeyOf(0x00, k.plain);
        }
        if (s.code == static_cast<int>(Keypad::Enter)) {
            return alt ? KeyOf(0x00, 0xA6) : KeyOf(ctrl ? 0x0A : 0x0D, scan::KeypadEnter);
        }
        const OperatorPair& o =
            KeypadOperators[static_cast<size_t>(s.code - static_cast<int>(Keypad::Slash))];
        return alt ? KeyOf(0x00, o.alt) : ctrl ? KeyOf(0x00, o.ctrl) : KeyOf(o.ch, o.scan);
    }
    case Stroke::Kind::Char: return EventOfChar(s.code, m);
    }
    return std::nullopt;
}

// One step of decoding, before strokes become pairs.
struct Step {
    Decode status = Decode::Skip;
    std::optional<Stroke> stroke; // Event: a key ...
    TermEvent reply;              // ... or, without a stroke, this reply
    int consumed = 0;
    int wait_ms = 0;
};

Step Skipped(size_t n)
{
    return {Decode::Skip, std::nullopt, {}, static_cast<int>(n)};
}
Step Pressed(const Stroke& s, size_t n)
{
    return {Decode::Event, s, {}, static_cast<int>(n)};
}
Step Replied(TermEvent e, size_t n)
{
    return {Decode::Event, std::nullopt, std::move(e), static_cast<int>(n)};
}
Step Waiting(int wait_ms)
{
    return {Decode::NeedMore, std::nullopt, {}, 0, wait_ms};
}

// An incomplete sequence of `n` bytes: wait while idle is short, else drop it whole.
Step Incomplete(size_t n, int idle_ms, const DecodeOptions& o)
{
    const int wait_ms = std::max(LongIdleMs, o.esc_timeout_ms);
    return idle_ms >= wait_ms ? Skipped(n) : Waiting(wait_ms);
}

uint8_t ByteAt(std::string_view s, size_t i)
{
    return static_cast<uint8_t>(s[i]);
}

// UTF-8: the code point at the start of `s`, or how many bytes form a malformed prefix.
struct Utf8 {
    enum class Status { Ok, Partial, Bad } status = Status::Bad;
    char32_t cp = 0;
    size_t length = 1;
};
Utf8 DecodeUtf8(std::string_view s)
{
    const uint8_t lead = ByteAt(s, 0);
    size_t need = 0;
    uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
        lo = lead == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        hi = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07;
        lo = lead == 0xF0 ? 0x90 : 0x80;
        hi = lead == 0xF4 ? 0x8F : 0xBF; // nothing beyond U+10FFFF
    } else {
        return {};
    }
    for (size_t i = 1; i <= need; ++i) {
        if (i >= s.size()) {
            return {Utf8::Status::Partial, 0, i};
        }
        const uint8_t b = ByteAt(s, i);
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) {
            return {Utf8::Status::Bad, 0, i}; // the byte that broke it starts afresh
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    return {Utf8::Status::Ok, cp, need + 1};
}

// A character typed as UTF-8. xterm's default Alt sets bit 7 of the byte and sends the
// result as UTF-8: Alt+a arrives as "á" (U+00E1), Ctrl+Alt+a as U+0081, Alt+Esc as U+009B,
// Alt+Backspace as "ÿ". Those code points are read as the Alt keys they stand for, so the
// Latin-1 letters among them ("é" is Alt+i) cannot be typed as text; pastes keep them.
Step TypedChar(std::string_view bytes, int idle_ms, const DecodeOptions& o)
{
    const Utf8 u = DecodeUtf8(bytes);
    if (u.status == Utf8::Status::Partial) {
        return Incomplete(u.length, idle_ms, o);
    }
    if (u.status == Utf8::Status::Bad) {
        return Skipped(u.length);
    }
    const int cp = static_cast<int>(u.cp);
    if (cp == 0x9B) {
        return Pressed(NamedKey(Named::Esc, ModAlt), u.length);
    }
    if (cp == 0xFF) {
        return Pressed(NamedKey(Named::Backspace, ModAlt), u.length);
    }
    // xterm without its eight-bit-meta setting sends Ctrl+Alt+letter as a C1 control.
    // Latin-1 letters such as "á" are text: the host asks xterm to send Alt+letter as
    // ESC letter, and a name like "José" must reach the form.
    if (cp >= 0x81 && cp <= 0x9A) {
        return Pressed(CharKey(cp - 0x80, ModAlt), u.length);
    }
    if (cp < 0xA0) {
        return Skipped(u.length); // other C1 controls
    }
    return Pressed(CharKey(cp), u.length);
}

// A single byte below 0x80 typed on its own (or after ESC, with Alt added by the caller).
Stroke ByteStroke(uint8_t b, const DecodeOptions& o)
{
    switch (b) {
    case 0x7F: return NamedKey(Named::Backspace);
    case 0x08: return NamedKey(Named::Backspace, o.erase_is_ctrl_h ? 0 : ModCtrl);
    case 0x09: return NamedKey(Named::Tab);
    case 0x0D: return NamedKey(Named::Enter);
    // A lone LF is Ctrl+Enter. (tmux also sends keypad Enter as LF, but only while the
    // application keypad is off, and the host turns it on.)
    case 0x0A: return NamedKey(Named::Enter, ModCtrl);
    default: return CharKey(b);
    }
}

// Parameters of a CSI: an optional private prefix ('?', '>', '<', '='), then fields split
// by ';', each of sub-parameters split by ':'. A missing number is -1.
struct CsiParams {
    char prefix = 0;
    static constexpr size_t MaxFields = 8, MaxSubs = 8;
    std::array<std::array<int, MaxSubs>, MaxFields> values{};
    std::array<size_t, MaxFields> subs{};
    size_t fields = 0;

    int Get(size_t field, size_t sub = 0, int fallback = -1) const
    {
        if (field >= fields || sub >= subs[field] || values[field][sub] < 0) {
            return fallback;
        }
        return values[field][sub];
    }
};

std::optional<CsiParams> ParseParams(std::string_view p)
{
    CsiParams r;
    if (!p.empty() && p[0] >= '<' && p[0] <= '?') {
        r.prefix = p[0];
        p.remove_prefix(1);
    }
    if (p.empty()) {
        return r;
    }
    r.fields = 1;
    r.subs[0] = 1;
    r.values[0][0] = -1;
    for (const char c : p) {
        size_t& subs = r.subs[r.fields - 1];
        int& v = r.values[r.fields - 1][subs - 1];
        if (c >= '0' && c <= '9') {
            v = std::min((v < 0 ? 0 : v) * 10 + (c - '0'), 99'999'999);
        } else if (c == ';') {
            if (r.fields == CsiParams::MaxFields) {
                return std::nullopt;
            }
            ++r.fields;
            r.subs[r.fields - 1] = 1;
            r.values[r.fields - 1][0] = -1;
        } else if (c == ':') {
            if (subs == CsiParams::MaxSubs) {
                return std::nullopt;
            }
            r.values[r.fields - 1][subs++] = -1;
        } else {
            return std::nullopt; // a prefix character in the middle
        }
    }
    return r;
}

// Modifier bits of a "1 + bits" parameter (missing or 0 is none).
int ModsOf(int param)
{
    return param > 1 ? param - 1 : 0;
}

// The character Shift makes of a key of the US layout.
int ShiftedChar(int c)
{
    constexpr std::string_view Plain = "`1234567890-=[]\\;',./";
    constexpr std::string_view Shifted = "~!@#$%^&*()_+{}|:\"<>?";
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 'A';
    }
    if (c > 0 && c < 0x80) {
        if (const size_t i = Plain.find(static_cast<char>(c)); i != std::string_view::npos) {
            return Shifted[i];
        }
    }
    return c;
}

// A key given by its code, as kitty ("CSI code;mods;text u", the code being the key's unshifted
// character or a private-use number for keys without one) and xterm's modifyOtherKeys
// ("CSI 27;mods;char ~", the character as typed) report it. nullopt: a key to ignore.
std::optional<Stroke> CodedKey(int code, int mods_param, int text, bool code_is_unshifted)
{
    const int all = ModsOf(mods_param);
    const int mods = all & (ModShift | ModAlt | ModCtrl);
    const bool num_lock = all & ModNumLock;
    switch (code) {
    case 27: return NamedKey(Named::Esc, mods);
    case 13: return NamedKey(Named::Enter, mods);
    case 9: return NamedKey(Named::Tab, mods);
    case 8:
    case 127: return NamedKey(Named::Backspace, mods);
    case 57362: return NamedKey(Named::Pause, mods);
    default: break;
    }
    if (code >= 57399 && code <= 57408) { // keypad digits: Num Lock on
        return KeypadKey(code - 57399, true, mods);
    }
    if (code >= 57417 && code <= 57427) {
        // Keypad Left Right Up Down PgUp PgDn Home End Ins Del Begin: Num Lock off, or
        // reversed by Shift.
        constexpr std::array<int, 11> Digit = {4, 6, 8, 2, 9, 3, 7, 1, 0, 10, 5};
        return KeypadKey(Digit[static_cast<size_t>(code - 57417)], num_lock, mods);
    }
    switch (code) {
    case 57409: return KeypadKey(Keypad::Dot, mods);
    case 57410: return KeypadKey(Keypad::Slash, mods);
    case 57411: return KeypadKey(Keypad::Star, mods);
    case 57412: return KeypadKey(Keypad::Minus, mods);
    case 57413: return KeypadKey(Keypad::Plus, mods);
    case 57414: return KeypadKey(Keypad::Enter, mods);
    case 57415: return CharKey('=', mods);
    case 57416: return CharKey(',', mods);
    default: break;
    }
    // Other private-use codes (lock and modifier keys pressed alone, F13 and up, media keys)
    // and controls are not keys of the keyboard we report.
    if (code < 0x20 || (code >= 0xE000 && code <= 0xF8FF) || code > 0x10FFFF) {
        return std::nullopt;
    }
    if (mods & (ModAlt | ModCtrl)) {
        return CharKey(code, mods);
    }
    if (text >= 0x20) {
        return CharKey(text);
    }
    int c = code;
    if (code_is_unshifted) {
        const bool shift = mods & ModShift;
        const bool caps = all & ModCaps;
        if (IsAsciiLetter(c) ? shift != caps : shift) {
            c = ShiftedChar(c);
        }
    }
    return CharKey(c);
}

// Keys with a number before '~': "CSI 5~" PgUp, "CSI 15;5~" Ctrl+F5.
std::optional<Named> TildeKey(int n)
{
    switch (n) {
    case 1:
    case 7: return Named::Home;
    case 2: return Named::Ins;
    case 3: return Named::Del;
    case 4:
    case 8: return Named::End;
    case 5: return Named::PgUp;
    case 6: return Named::PgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return static_cast<Named>(static_cast<int>(Named::F1) + n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return static_cast<Named>(static_cast<int>(Named::F6) + n - 17);
    case 23: return Named::F11;
    case 24: return Named::F12;
    default: return std::nullopt;
    }
}

// Final letters shared by CSI and SS3: cursor keys, Home, End, keypad 5, F1-F4.
std::optional<Stroke> LetterKey(char final, int mods)
{
    switch (final) {
    case 'A': return NamedKey(Named::Up, mods);
    case 'B': return NamedKey(Named::Down, mods);
    case 'C': return NamedKey(Named::Right, mods);
    case 'D': return NamedKey(Named::Left, mods);
    case 'H': return NamedKey(Named::Home, mods);
    case 'F': return NamedKey(Named::End, mods);
    case 'E': return KeypadKey(5, false, mods); // keypad 5 with Num Lock off
    case 'P': return NamedKey(Named::F1, mods);
    case 'Q': return NamedKey(Named::F2, mods);
    case 'R': return NamedKey(Named::F3, mods);
    case 'S': return NamedKey(Named::F4, mods);
    default: return std::nullopt;
    }
}

Step KeyStep(const std::optional<Stroke>& s, size_t n)
{
    return s ? Pressed(*s, n) : Skipped(n);
}

Step InterpretCsi(std::string_view params, std::string_view inter, char final, size_t n,
                  const DecodeOptions& o)
{
    const auto parsed = ParseParams(params);
    if (!parsed) {
        return Skipped(n);
    }
    const CsiParams& p = *parsed;
    if (inter == "$" && final == 'y' && (p.prefix == '?' || p.prefix == 0)) {
        TermEvent e = EventOfType(TermEvent::Type::ModeReport);
        e.row = p.Get(0, 0, 0);
        e.value = p.Get(1, 0, 0);
        return Replied(std::move(e), n);
    }
    if (!inter.empty()) {
        return Skipped(n);
    }
    if (p.prefix == '?') {
        if (final == 'c') {
            TermEvent e = EventOfType(TermEvent::Type::DeviceAttributes);
            e.text = std::string(params.substr(1));
            return Replied(std::move(e), n);
        }
        if (final == 'u') {
            TermEvent e = EventOfType(TermEvent::Type::KittyFlags);
            e.value = p.Get(0, 0, 0);
            return Replied(std::move(e), n);
        }
        return Skipped(n);
    }
    if (p.prefix != 0) {
        return Skipped(n); // secondary attributes, mouse reports
    }
    const int mods = ModsOf(p.Get(1)) & (ModShift | ModAlt | ModCtrl);
    switch (final) {
    case 'R':
        if (o.cursor_report && p.fields == 2) {
            TermEvent e = EventOfType(TermEvent::Type::CursorReport);
            e.row = p.Get(0, 0, 1);
            e.col = p.Get(1, 0, 1);
            return Replied(std::move(e), n);
        }
        break;
    case 'u':
        if (p.Get(1, 1) == 3) {
            return Skipped(n); // a key released
        }
        return KeyStep(CodedKey(p.Get(0), p.Get(1), p.Get(2), true), n);
    case 'Z': return Pressed(NamedKey(Named::Tab, mods | ModShift), n);
    case '~': {
        const int k = p.Get(0);
        if (k == 200) {
            return {Decode::PasteStart, std::nullopt, {}, static_cast<int>(n)};
        }
        if (k == 27) {
            return KeyStep(CodedKey(p.Get(2), p.Get(1), -1, false), n);
        }
        const auto named = TildeKey(k);
        return named ? Pressed(NamedKey(*named, mods), n) : Skipped(n);
    }
    default: break;
    }
    return KeyStep(LetterKey(final, mods), n);
}

// ESC [ ... : `allow_alt` lets a bare "ESC [" that timed out be Alt+[.
Step DecodeCsi(std::string_view b, int idle_ms, const DecodeOptions& o, bool allow_alt)
{
    if (b.size() == 2) {
        if (idle_ms < o.esc_timeout_ms) {
            return Waiting(o.esc_timeout_ms);
        }
        return allow_alt ? Pressed(CharKey('[', ModAlt), 2) : Skipped(2);
    }
    if (b[2] == '[') { // the Linux console's F1-F5: ESC [ [ A .. E
        if (b.size() == 3) {
            return Incomplete(3, idle_ms, o);
        }
        const char f = b[3];
        if (f >= 'A' && f <= 'E') {
            return Pressed(NamedKey(static_cast<Named>(static_cast<int>(Named::F1) + f - 'A')), 4);
        }
        return Skipped(f >= 0x20 && f < 0x7F ? 4 : 3);
    }
    size_t i = 2;
    while (i < b.size() && ByteAt(b, i) >= 0x30 && ByteAt(b, i) <= 0x3F) {
        ++i;
    }
    const size_t params_end = i;
    while (i < b.size() && ByteAt(b, i) >= 0x20 && ByteAt(b, i) <= 0x2F) {
        ++i;
    }
    if (i > MaxCsiBytes) {
        return Skipped(i);
    }
    if (i == b.size()) {
        return Incomplete(i, idle_ms, o);
    }
    const uint8_t final = ByteAt(b, i);
    if (final < 0x40 || final > 0x7E) {
        return Skipped(i); // broken off: the stray byte starts afresh
    }
    const std::string_view params = b.substr(2, params_end - 2);
    const std::string_view inter = b.substr(params_end, i - params_end);
    if (final == 'M' && params.empty() && inter.empty()) {
        // An old-style mouse report: three raw bytes follow.
        return b.size() < i + 4 ? Incomplete(b.size(), idle_ms, o) : Skipped(i + 4);
    }
    return InterpretCsi(params, inter, static_cast<char>(final), i + 1, o);
}

// ESC O [modifier digits] final.
Step DecodeSs3(std::string_view b, int idle_ms, const DecodeOptions& o, bool allow_alt)
{
    if (b.size() == 2) {
        if (idle_ms < o.esc_timeout_ms) {
            return Waiting(o.esc_timeout_ms);
        }
        return allow_alt ? Pressed(CharKey('O', ModAlt), 2) : Skipped(2);
    }
    size_t i = 2;
    int number = -1;
    while (i < b.size() && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';')) {
        number = b[i] == ';' ? -1 : std::min((number < 0 ? 0 : number) * 10 + (b[i] - '0'), 999);
        ++i;
    }
    if (i == b.size()) {
        return Incomplete(i, idle_ms, o);
    }
    const char final = b[i];
    const size_t n = i + 1;
    if (ByteAt(b, i) < 0x40 || ByteAt(b, i) > 0x7E) {
        return Skipped(i);
    }
    const int mods = ModsOf(number) & (ModShift | ModAlt | ModCtrl);
    if (final >= 'p' && final <= 'y') { // keypad digits in application keypad mode
        return Pressed(KeypadKey(final - 'p', true, mods), n);
    }
    switch (final) {
    case 'n': return Pressed(KeypadKey(Keypad::Dot, mods), n);
    case 'M': return Pressed(KeypadKey(Keypad::Enter, mods), n);
    case 'o': return Pressed(KeypadKey(Keypad::Slash, mods), n);
    case 'j': return Pressed(KeypadKey(Keypad::Star, mods), n);
    case 'm': return Pressed(KeypadKey(Keypad::Minus, mods), n);
    case 'k': return Pressed(KeypadKey(Keypad::Plus, mods), n);
    case 'X': return Pressed(CharKey('=', mods), n);
    default: return KeyStep(LetterKey(final, mods), n);
    }
}

// ESC ] ... and ESC P ...: a string ended by ST (ESC \), or for OSC also by BEL. An ESC that
// does not begin ST breaks the string off; it then starts the next sequence.
Step DecodeString(std::string_view b, int idle_ms, const DecodeOptions& o, bool allow_alt)
{
    const bool osc = b[1] == ']';
    if (b.size() == 2) {
        if (idle_ms < o.esc_timeout_ms) {
            return Waiting(o.esc_timeout_ms);
        }
        return allow_alt ? Pressed(CharKey(b[1], ModAlt), 2) : Skipped(2);
    }
    size_t end = 0, n = 0;
    for (size_t i = 2; i < b.size() && n == 0; ++i) {
        if (osc && ByteAt(b, i) == 0x07) {
            end = i;
            n = i + 1;
        } else if (ByteAt(b, i) == Esc) {
            if (i + 1 == b.size()) {
                break;
            }
            if (b[i + 1] != '\\') {
                return Skipped(i);
            }
            end = i;
            n = i + 2;
        }
    }
    if (n == 0) {
        return Incomplete(b.size(), idle_ms, o);
    }
    const std::string_view payload = b.substr(2, end - 2);
    if (osc && payload.substr(0, 2) == "4;") {
        TermEvent e = EventOfType(TermEvent::Type::PaletteReply);
        e.text = std::string(payload);
        return Replied(std::move(e), n);
    }
    if (!osc && payload.substr(0, 2) == ">|") {
        TermEvent e = EventOfType(TermEvent::Type::TerminalVersion);
        e.text = std::string(payload.substr(2));
        return Replied(std::move(e), n);
    }
    return Skipped(n);
}

// Sequences that start with ESC. `nested`: this ESC follows another one, which will add Alt;
// here only a cursor or keypad sequence or the Esc key itself may follow.
Step DecodeEscape(std::string_view b, int idle_ms, const DecodeOptions& o, bool nested)
{
    if (b.size() == 1) {
        if (idle_ms < o.esc_timeout_ms) {
            return Waiting(o.esc_timeout_ms);
        }
        return Pressed(NamedKey(Named::Esc), 1);
    }
    const uint8_t c1 = ByteAt(b, 1);
    if (c1 == '[') {
        return DecodeCsi(b, idle_ms, o, !nested);
    }
    if (c1 == 'O') {
        return DecodeSs3(b, idle_ms, o, !nested);
    }
    if (nested) {
        return Pressed(NamedKey(Named::Esc), 1);
    }
    if (c1 == ']' || c1 == 'P') {
        return DecodeString(b, idle_ms, o, true);
    }
    if (c1 == Esc) {
        // ESC ESC [ A: Alt+Up; ESC ESC alone: Alt+Esc.
        const Step inner = DecodeEscape(b.substr(1), idle_ms, o, true);
        if (inner.status == Decode::NeedMore) {
            return inner;
        }
        if (inner.status == Decode::Skip) {
            return Skipped(static_cast<size_t>(inner.consumed) + 1);
        }
        if (!inner.stroke) {
            return Skipped(1); // a reply or a paste after a stray ESC
        }
        Stroke s = *inner.stroke;
        s.mods |= ModAlt;
        return Pressed(s, static_cast<size_t>(inner.consumed) + 1);
    }
    if (c1 < 0x80) {
        Stroke s = ByteStroke(c1, o);
        s.mods |= ModAlt;
        return Pressed(s, 2);
    }
    // ESC and a character beyond ASCII: no Alt key of the keyboard; dropped together.
    const Utf8 u = DecodeUtf8(b.substr(1));
    if (u.status == Utf8::Status::Partial) {
        return Incomplete(b.size(), idle_ms, o);
    }
    return Skipped(1 + u.length);
}

Step Decode1(std::string_view b, int idle_ms, const DecodeOptions& o, bool nested)
{
    const uint8_t c0 = ByteAt(b, 0);
    if (c0 == Esc) {
        return DecodeEscape(b, idle_ms, o, nested);
    }
    if (c0 < 0x80) {
        return Pressed(ByteStroke(c0, o), 1);
    }
    return TypedChar(b, idle_ms, o);
}

int PasteIdleMsFor(const InputOptions& o)
{
    return std::max(PasteIdleMs, o.esc_timeout_ms);
}

int ClampMs(int64_t ms)
{
    return static_cast<int>(std::clamp<int64_t>(ms, 0, INT_MAX));
}

} // namespace

Decoded DecodeInput(std::string_view bytes, int idle_ms, const DecodeOptions& options)
{
    if (bytes.empty()) {
        return {Decode::NeedMore, {}, 0, options.esc_timeout_ms};
    }
    Step s = Decode1(bytes, idle_ms, options, false);
    Decoded d;
    d.status = s.status;
    d.consumed = s.consumed;
    d.wait_ms = s.wait_ms;
    if (s.status != Decode::Event) {
        return d;
    }
    if (!s.stroke) {
        d.event = std::move(s.reply);
        return d;
    }
    if (auto e = EventOf(*s.stroke)) {
        d.event = std::move(*e);
    } else {
        d.status = Decode::Skip; // a combination the keyboard reports nothing for
    }
    return d;
}

InputDecoder::InputDecoder(InputOptions options) : options_(options) {}

void InputDecoder::Feed(std::string_view bytes, int64_t now_ms)
{
    if (bytes.empty()) {
        return;
    }
    buffer_.append(bytes);
    last_feed_ms_ = now_ms;
    drained_ = false;
}

DecodeOptions InputDecoder::DecodeOptionsNow() const
{
    return {options_.erase_is_ctrl_h, expect_cursor_report_, options_.esc_timeout_ms};
}

void InputDecoder::ExpectCursorReport(bool on)
{
    expect_cursor_report_ = on;
}

void InputDecoder::Compact()
{
    if (pos_ == buffer_.size()) {
        buffer_.clear();
        pos_ = 0;
    } else if (pos_ > 4096 && pos_ * 2 > buffer_.size()) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
}

std::optional<TermEvent> InputDecoder::Next(int64_t now_ms)
{
    const int idle_ms = ClampMs(now_ms - last_feed_ms_);
    for (;;) {
        if (in_paste_) {
            if (auto e = NextPasted(now_ms)) {
                return e;
            }
            if (in_paste_) {
                break;
            }
            continue;
        }
        if (pos_ >= buffer_.size()) {
            break;
        }
        Decoded d =
            DecodeInput(std::string_view(buffer_).substr(pos_), idle_ms, DecodeOptionsNow());
        if (d.status == Decode::NeedMore) {
            break;
        }
        pos_ += static_cast<size_t>(d.consumed);
        if (d.status == Decode::PasteStart) {
            in_paste_ = true;
            paste_after_cr_ = false;
            paste_.clear();
        } else if (d.status == Decode::Event) {
            Compact();
            return std::move(d.event);
        }
    }
    Compact();
    drained_ = true;
    return std::nullopt;
}

// Pasted text is taken as it is: no sequence inside means a key. Line ends (CR, LF, CR LF)
// become one 0x0D each, tabs stay, other control bytes are dropped, and characters are
// mapped to code page 437. Glyphs whose byte is a control code are left out too: typed as
// keys they would act as Enter, Backspace or Esc.
std::optional<TermEvent> InputDecoder::NextPasted(int64_t now_ms)
{
    constexpr std::string_view EndMarker = "\x1b[201~";
    const auto piece = [this] {
        TermEvent e = EventOfType(TermEvent::Type::Paste);
        e.paste.swap(paste_);
        return e;
    };
    const std::string_view all(buffer_);
    while (pos_ < buffer_.size()) {
        const std::string_view rest = all.substr(pos_);
        const uint8_t b = ByteAt(rest, 0);
        if (b == Esc) {
            if (rest.substr(0, EndMarker.size()) == EndMarker) {
                pos_ += EndMarker.size();
                in_paste_ = false;
                if (paste_.empty()) {
                    return std::nullopt;
                }
                return piece();
            }
            if (EndMarker.substr(0, rest.size()) == rest) {
                break; // perhaps the end marker, not all here yet
            }
            ++pos_;
            continue;
        }
        size_t length = 1;
        const bool cr = paste_after_cr_;
        paste_after_cr_ = b == '\r';
        if (b == '\r' || (b == '\n' && !cr)) {
            paste_ += '\r';
        } else if (b == '\t' || (b >= 0x20 && b < 0x7F)) {
            paste_ += static_cast<char>(b);
        } else if (b >= 0x80) {
            const Utf8 u = DecodeUtf8(rest);
            if (u.status == Utf8::Status::Partial) {
                paste_after_cr_ = cr;
                break;
            }
            length = u.length;
            if (u.status == Utf8::Status::Ok) {
                if (const auto m = UnicodeToCp437(u.cp); m && *m >= 0x20 && *m != 0x7F) {
                    paste_ += static_cast<char>(*m);
                }
            }
        }
        pos_ += length;
        if (paste_.size() >= PastePieceBytes) {
            return piece();
        }
    }
    if (ClampMs(now_ms - last_feed_ms_) >= PasteIdleMsFor(options_)) {
        // The end marker never came: end the paste with what arrived, drop a broken tail.
        in_paste_ = false;
        pos_ = buffer_.size();
        if (!paste_.empty()) {
            return piece();
        }
    }
    return std::nullopt;
}

int InputDecoder::MsUntilTimeout(int64_t now_ms) const
{
    if (!in_paste_ && pos_ >= buffer_.size()) {
        return -1;
    }
    if (!drained_) {
        return 0;
    }
    const int idle_ms = ClampMs(now_ms - last_feed_ms_);
    if (in_paste_) {
        return std::max(0, PasteIdleMsFor(options_) - idle_ms);
    }
    const Decoded d =
        DecodeInput(std::string_view(buffer_).substr(pos_), idle_ms, DecodeOptionsNow());
    if (d.status != Decode::NeedMore) {
        return 0;
    }
    return std::max(0, d.wait_ms - idle_ms);
}

} // namespace korveld
