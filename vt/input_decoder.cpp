// Terminal input decoding: byte sequences to enhanced-keyboard pairs and probe replies.
// Every key is first read as a Stroke (a named key, a keypad key or a character, plus the
// Shift/Alt/Ctrl state) whatever form the terminal used, and then given the pair an IBM
// enhanced keyboard reports for it, so all forms of one key agree by construction.
#include "vt/input_decoder.h"

#include <algorithm>
#include <array>
#include <climits>

#include "console/cp437.h"
#include "console/key_codes.h"
#include "console/key_table.h"
#include "console/utf8.h"

namespace korveld {

namespace {

// Sequences the terminal sends:
//   ESC [ params intermediates final   CSI: keys, kitty keys "CSI 97;5u", most replies
//   ESC O [digits] final               SS3: application cursor keys, keypad, F1-F4
//   ESC ] payload (BEL | ESC \)        OSC: palette replies "ESC ]4;0;rgb:0000/0000/0000 BEL"
//   ESC P payload ESC \                DCS: terminal version "ESC P>|xterm(379) ESC \", cursor
//                                      style "ESC P1$r2 q ESC \" (steady block)
//   ESC _ / ESC ^ / ESC X payload ESC \ APC, PM, SOS: never a key (kitty's graphics answers
//                                      "ESC _Gi=1;OK ESC \"), skipped whole like DCS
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
// Longest CSI or SS3, and longest OSC or DCS string, accepted. A longer one is skipped whole:
// the bytes up to the limit at once, the rest as they arrive, up to its final byte.
constexpr size_t MaxCsiBytes = 256;
constexpr size_t MaxStringBytes = 512;

constexpr uint8_t Esc = 0x1B;

// The byte after ESC that opens a string ended by ST: OSC, DCS, APC, PM, SOS.
constexpr bool OpensString(uint8_t c)
{
    return c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X';
}

// A keystroke as the terminal reported it, before it becomes a pair: a key of the keyboard,
// or a character (whose key the table finds) with the modifiers held.
struct Stroke {
    enum class Kind { Key, Char };
    Kind kind = Kind::Char;
    KeyId key = KeyId::Space; // Key
    int cp = 0;               // Char: a Unicode code point, Shift already applied
    int mods = 0;             // ModShift | ModAlt | ModCtrl
    bool num_lock = true;     // keypad digits and dot: Num Lock was on
};

constexpr Stroke KeyStroke(KeyId key, int mods = 0, bool num_lock = true)
{
    return {Stroke::Kind::Key, key, 0, mods, num_lock};
}
constexpr Stroke CharStroke(int cp, int mods = 0)
{
    return {Stroke::Kind::Char, KeyId::Space, cp, mods, true};
}

// The key `n` places after `first` in the order of KeyId (F1 + 4 is F5).
KeyId KeyAfter(KeyId first, int n)
{
    return static_cast<KeyId>(static_cast<int>(first) + n);
}

TermEvent KeyOf(const KeyEvent& key)
{
    TermEvent e;
    e.key = key;
    return e;
}
TermEvent EventOfType(TermEvent::Type type)
{
    TermEvent e;
    e.type = type;
    return e;
}

// The event of a stroke; nullopt for a combination the keyboard reports nothing for.
std::optional<TermEvent> EventOf(const Stroke& s)
{
    const bool alt = s.mods & ModAlt;
    const bool ctrl = s.mods & ModCtrl;
    KeyId key = s.key;
    KeyMods mods{
        .shift = (s.mods & ModShift) != 0, .ctrl = ctrl, .alt = alt, .num_lock = s.num_lock};
    if (s.kind == Stroke::Kind::Char) {
        if (s.cp >= 0x7F) {
            // Text beyond ASCII arrives as its code page 437 byte with scan code 0, as
            // Alt+keypad entry of that byte would; no key of the keyboard types it with Ctrl
            // or Alt. A glyph in the control range (a typed "♥" is byte 3) is dropped, as in
            // a paste: it would act as the key that byte stands for.
            if (alt || ctrl) {
                return std::nullopt;
            }
            // A letter code page 437 lacks is typed as the letters that stand for it ("ł" as
            // "l"), the first as this key and the others after it.
            const std::string text = TextToCp437(static_cast<char32_t>(s.cp));
            if (text.empty()) {
                return std::nullopt;
            }
            TermEvent e = KeyOf(KeyOfChar(static_cast<uint8_t>(text[0])));
            e.text = text.substr(1);
            return e;
        }
        const auto typed = s.cp >= 0 ? KeyTyping(static_cast<uint8_t>(s.cp)) : std::nullopt;
        if (!typed) {
            return std::nullopt;
        }
        key = typed->key;
        mods.shift = typed->shift; // the character says whether Shift was held
        mods.ctrl = ctrl || typed->ctrl;
    }
    // Ctrl+Pause (Ctrl+Break) is the break key, and so is Ctrl+C in a terminal, where it is
    // the interrupt key; Ctrl+Z is the terminal's suspend key.
    if (mods.ctrl && key == KeyId::Pause) {
        return EventOfType(TermEvent::Type::Break);
    }
    if (mods.ctrl && !alt && (key == KeyId::C || key == KeyId::Z)) {
        return EventOfType(key == KeyId::C ? TermEvent::Type::Break : TermEvent::Type::Suspend);
    }
    const auto pair = PairOf(key, mods);
    if (!pair) {
        return std::nullopt;
    }
    return KeyOf(*pair);
}

// One step of decoding, before strokes become pairs.
struct Step {
    Decode status = Decode::Skip;
    std::optional<Stroke> stroke; // Event: a key ...
    TermEvent reply;              // ... or, without a stroke, this reply
    int consumed = 0;
    int wait_ms = 0;
    Unfinished unfinished = Unfinished::None; // Skip: the skipped sequence goes on
};

Step Skipped(size_t n)
{
    return {Decode::Skip, std::nullopt, {}, static_cast<int>(n)};
}
Step SkippedUnfinished(size_t n, Unfinished kind)
{
    Step s = Skipped(n);
    s.unfinished = kind;
    return s;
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

uint8_t ByteAt(std::string_view s, size_t i)
{
    return static_cast<uint8_t>(s[i]);
}

int LongWaitMs(const InputOptions& o)
{
    return std::max(LongIdleMs, o.esc_timeout_ms);
}

// An incomplete sequence of `n` bytes: wait while idle is short, else drop it whole.
Step Incomplete(size_t n, int idle_ms, const DecodeOptions& o)
{
    const int wait_ms = LongWaitMs(o.input);
    return idle_ms >= wait_ms ? Skipped(n) : Waiting(wait_ms);
}

bool IsFinalByte(uint8_t c)
{
    return c >= 0x40 && c <= 0x7E;
}

// The rest of an over-long CSI or SS3 at the start of `b`: bytes `in_sequence` accepts are
// skipped; the first other byte ends it, taken with it when it is a final byte and otherwise
// left to start afresh.
Step SkipRestOfControl(std::string_view b, Unfinished kind, bool (*in_sequence)(uint8_t))
{
    for (size_t i = 0; i < b.size(); ++i) {
        const uint8_t c = ByteAt(b, i);
        if (!in_sequence(c)) {
            return Skipped(IsFinalByte(c) ? i + 1 : i);
        }
    }
    return SkippedUnfinished(b.size(), kind);
}

bool IsCsiParamByte(uint8_t c)
{
    return c >= 0x20 && c <= 0x3F;
}

bool IsSs3ParamByte(uint8_t c)
{
    return (c >= '0' && c <= '9') || c == ';';
}

// The rest of an over-long OSC or DCS string at the start of `b`: skipped up to and including
// ST (or BEL, for OSC). An ESC that does not begin ST breaks the string off and starts afresh.
Step SkipRestOfString(std::string_view b, Unfinished kind, int idle_ms, const DecodeOptions& o)
{
    for (size_t i = 0; i < b.size(); ++i) {
        const uint8_t c = ByteAt(b, i);
        if (kind == Unfinished::Osc && c == 0x07) {
            return Skipped(i + 1);
        }
        if (c != Esc) {
            continue;
        }
        if (i + 1 < b.size()) {
            return Skipped(b[i + 1] == '\\' ? i + 2 : i);
        }
        if (i > 0) {
            return SkippedUnfinished(i, kind); // the ESC waits for its next byte
        }
        // An ESC alone that may begin ST: as in a short string, dropped once timed out.
        return Incomplete(1, idle_ms, o);
    }
    return SkippedUnfinished(b.size(), kind);
}

// The rest of an over-long sequence of `kind` at the start of `b`: its parameter bytes or
// string bytes are skipped up to and including the final byte (BEL or ST for a string). A
// byte that cannot belong to it breaks it off and starts afresh, as in a short one.
Step SkipRest(std::string_view b, Unfinished kind, int idle_ms, const DecodeOptions& o)
{
    switch (kind) {
    case Unfinished::Csi: return SkipRestOfControl(b, kind, IsCsiParamByte);
    case Unfinished::Ss3: return SkipRestOfControl(b, kind, IsSs3ParamByte);
    case Unfinished::Osc:
    case Unfinished::Dcs: return SkipRestOfString(b, kind, idle_ms, o);
    case Unfinished::None: break;
    }
    return SkippedUnfinished(b.size(), kind);
}

// A character typed as UTF-8. xterm's default Alt sets bit 7 of the byte and sends the
// result as UTF-8: Alt+a arrives as "á" (U+00E1), Ctrl+Alt+a as U+0081, Alt+Esc as U+009B,
// Alt+Backspace as "ÿ". Those code points are read as the Alt keys they stand for, so the
// Latin-1 letters among them ("é" is Alt+i) cannot be typed as text; pastes keep them.
Step TypedChar(std::string_view bytes, int idle_ms, const DecodeOptions& o)
{
    const Utf8Char u = DecodeUtf8(bytes);
    if (u.status == Utf8Char::Status::Partial) {
        return Incomplete(u.length, idle_ms, o);
    }
    if (u.status == Utf8Char::Status::Bad) {
        return Skipped(u.length);
    }
    const int cp = static_cast<int>(u.cp);
    if (cp == 0x9B) {
        return Pressed(KeyStroke(KeyId::Esc, ModAlt), u.length);
    }
    if (cp == 0xFF) {
        return Pressed(KeyStroke(KeyId::Backspace, ModAlt), u.length);
    }
    // xterm without its eight-bit-meta setting sends Ctrl+Alt+letter as a C1 control.
    // Latin-1 letters such as "á" are text: the host asks xterm to send Alt+letter as
    // ESC letter, and a name like "José" must reach the form.
    if (cp >= 0x81 && cp <= 0x9A) {
        return Pressed(CharStroke('a' + cp - 0x81, ModCtrl | ModAlt), u.length);
    }
    if (cp < 0xA0) {
        return Skipped(u.length); // other C1 controls
    }
    return Pressed(CharStroke(cp), u.length);
}

// A single byte below 0x80 typed on its own (or after ESC, with Alt added by the caller).
Stroke ByteStroke(uint8_t b, const DecodeOptions& o)
{
    switch (b) {
    case 0x00: return KeyStroke(KeyId::Digit2, ModCtrl); // Ctrl+2, Ctrl+@, Ctrl+Space
    case 0x7F: return KeyStroke(KeyId::Backspace);
    case 0x08: return KeyStroke(KeyId::Backspace, o.input.bs_is_backspace ? 0 : ModCtrl);
    case 0x09: return KeyStroke(KeyId::Tab);
    case 0x0D: return KeyStroke(KeyId::Enter);
    // A lone LF is Ctrl+Enter. (tmux also sends keypad Enter as LF, but only while the
    // application keypad is off, and the host turns it on.)
    case 0x0A: return KeyStroke(KeyId::Enter, ModCtrl);
    default: return CharStroke(b); // the other control bytes are Ctrl with their key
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

// Keys that kitty reports by a code of their own rather than their character: the keypad
// (private-use codes) and the keys whose character is a control code.
struct KittyKey {
    int code;
    Stroke stroke;
    bool num_lock_from_mods = false; // keypad navigation keys: Num Lock off unless reported
};
constexpr KittyKey KittyKeys[] = {
    {8, KeyStroke(KeyId::Backspace)},
    {9, KeyStroke(KeyId::Tab)},
    {13, KeyStroke(KeyId::Enter)},
    {27, KeyStroke(KeyId::Esc)},
    {127, KeyStroke(KeyId::Backspace)},
    {57362, KeyStroke(KeyId::Pause)},
    // Keypad digits and dot as Num Lock on sends them.
    {57399, KeyStroke(KeyId::Keypad0)},
    {57400, KeyStroke(KeyId::Keypad1)},
    {57401, KeyStroke(KeyId::Keypad2)},
    {57402, KeyStroke(KeyId::Keypad3)},
    {57403, KeyStroke(KeyId::Keypad4)},
    {57404, KeyStroke(KeyId::Keypad5)},
    {57405, KeyStroke(KeyId::Keypad6)},
    {57406, KeyStroke(KeyId::Keypad7)},
    {57407, KeyStroke(KeyId::Keypad8)},
    {57408, KeyStroke(KeyId::Keypad9)},
    {57409, KeyStroke(KeyId::KeypadDot)},
    {57410, KeyStroke(KeyId::KeypadSlash)},
    {57411, KeyStroke(KeyId::KeypadStar)},
    {57412, KeyStroke(KeyId::KeypadMinus)},
    {57413, KeyStroke(KeyId::KeypadPlus)},
    {57414, KeyStroke(KeyId::KeypadEnter)},
    {57415, CharStroke('=')},
    {57416, CharStroke(',')},
    // Keypad Left Right Up Down PgUp PgDn Home End Ins Del Begin: Num Lock off, or reversed
    // by Shift.
    {57417, KeyStroke(KeyId::Keypad4), true},
    {57418, KeyStroke(KeyId::Keypad6), true},
    {57419, KeyStroke(KeyId::Keypad8), true},
    {57420, KeyStroke(KeyId::Keypad2), true},
    {57421, KeyStroke(KeyId::Keypad9), true},
    {57422, KeyStroke(KeyId::Keypad3), true},
    {57423, KeyStroke(KeyId::Keypad7), true},
    {57424, KeyStroke(KeyId::Keypad1), true},
    {57425, KeyStroke(KeyId::Keypad0), true},
    {57426, KeyStroke(KeyId::KeypadDot), true},
    {57427, KeyStroke(KeyId::Keypad5), true},
};

// A key given by its code, as kitty ("CSI code;mods;text u", the code being the key's unshifted
// character or a private-use number for keys without one) and xterm's modifyOtherKeys
// ("CSI 27;mods;char ~", the character as typed) report it. nullopt: a key to ignore.
std::optional<Stroke> CodedKey(int code, int mods_param, int text, bool code_is_unshifted)
{
    const int all = ModsOf(mods_param);
    const int mods = all & (ModShift | ModAlt | ModCtrl);
    for (const KittyKey& k : KittyKeys) {
        if (k.code == code) {
            Stroke s = k.stroke;
            s.mods = mods;
            if (k.num_lock_from_mods) {
                s.num_lock = (all & ModNumLock) != 0;
            }
            return s;
        }
    }
    // Other private-use codes (lock and modifier keys pressed alone, F13 and up, media keys)
    // and controls are not keys of the keyboard we report.
    if (code < 0x20 || (code >= 0xE000 && code <= 0xF8FF) || code > 0x10FFFF) {
        return std::nullopt;
    }
    if (mods & (ModAlt | ModCtrl)) {
        return CharStroke(code, mods);
    }
    if (text >= 0x20) {
        return CharStroke(text);
    }
    int c = code;
    if (code_is_unshifted && c < 0x80) {
        // The character Shift (or Caps Lock, on letters) makes of the key.
        const auto typed = KeyTyping(static_cast<uint8_t>(c));
        if (typed && !typed->shift && !typed->ctrl) {
            const KeyMods held{.shift = (mods & ModShift) != 0, .caps_lock = (all & ModCaps) != 0};
            if (const auto pair = PairOf(typed->key, held)) {
                c = pair->ch;
            }
        }
    }
    return CharStroke(c);
}

// Keys with a number before '~': "CSI 5~" PgUp, "CSI 15;5~" Ctrl+F5.
std::optional<KeyId> TildeKey(int n)
{
    switch (n) {
    case 1:
    case 7: return KeyId::Home;
    case 2: return KeyId::Ins;
    case 3: return KeyId::Del;
    case 4:
    case 8: return KeyId::End;
    case 5: return KeyId::PgUp;
    case 6: return KeyId::PgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return KeyAfter(KeyId::F1, n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return KeyAfter(KeyId::F6, n - 17);
    case 23: return KeyId::F11;
    case 24: return KeyId::F12;
    default: return std::nullopt;
    }
}

// Final letters shared by CSI and SS3: cursor keys, Home, End, keypad 5, F1-F4.
std::optional<Stroke> LetterKey(char final, int mods)
{
    switch (final) {
    case 'A': return KeyStroke(KeyId::Up, mods);
    case 'B': return KeyStroke(KeyId::Down, mods);
    case 'C': return KeyStroke(KeyId::Right, mods);
    case 'D': return KeyStroke(KeyId::Left, mods);
    case 'H': return KeyStroke(KeyId::Home, mods);
    case 'F': return KeyStroke(KeyId::End, mods);
    case 'E': return KeyStroke(KeyId::Keypad5, mods, false); // keypad 5 with Num Lock off
    case 'P': return KeyStroke(KeyId::F1, mods);
    case 'Q': return KeyStroke(KeyId::F2, mods);
    case 'R': return KeyStroke(KeyId::F3, mods);
    case 'S': return KeyStroke(KeyId::F4, mods);
    default: return std::nullopt;
    }
}

Step KeyStep(const std::optional<Stroke>& s, size_t n)
{
    return s ? Pressed(*s, n) : Skipped(n);
}

// "CSI row;col R", taken as the cursor report asked for when it is one and lies in the area
// the report may come from; otherwise nullopt (F3 with modifiers ends in R too).
std::optional<Step> CursorReport(const CsiParams& p, size_t n, const DecodeOptions& o)
{
    if (!o.cursor_report || p.fields != 2) {
        return std::nullopt;
    }
    const int row = p.Get(0, 0, 1), col = p.Get(1, 0, 1);
    const CursorArea& a = o.cursor_area;
    if (row < a.first_row || row > a.last_row || col < a.first_col || col > a.last_col) {
        return std::nullopt;
    }
    TermEvent e = EventOfType(TermEvent::Type::CursorReport);
    e.row = row;
    e.col = col;
    return Replied(std::move(e), n);
}

// "CSI number;mods ~": a named key, the start of a paste, or a modifyOtherKeys key.
Step TildeStep(const CsiParams& p, int mods, size_t n)
{
    const int k = p.Get(0);
    if (k == 200) {
        return {Decode::PasteStart, std::nullopt, {}, static_cast<int>(n)};
    }
    if (k == 27) {
        return KeyStep(CodedKey(p.Get(2), p.Get(1), -1, false), n);
    }
    const auto named = TildeKey(k);
    return named ? Pressed(KeyStroke(*named, mods), n) : Skipped(n);
}

Step InterpretCsi(std::string_view params, std::string_view inter, char final, size_t n,
                  const DecodeOptions& o)
{
    if (params.starts_with('?') && inter.empty() && final == 'c') {
        // Device attributes, taken whole: xterm lists a dozen of them, more fields than
        // any key has.
        TermEvent e = EventOfType(TermEvent::Type::DeviceAttributes);
        e.text = std::string(params.substr(1));
        return Replied(std::move(e), n);
    }
    const auto parsed = ParseParams(params);
    if (!parsed) {
        return Skipped(n);
    }
    const CsiParams& p = *parsed;
    if (inter == "$" && final == 'y' && (p.prefix == '?' || p.prefix == 0)) {
        TermEvent e = EventOfType(TermEvent::Type::ModeReport);
        e.mode = p.Get(0, 0, 0);
        e.value = p.Get(1, 0, 0);
        return Replied(std::move(e), n);
    }
    if (!inter.empty()) {
        return Skipped(n);
    }
    if (p.prefix == '?') {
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
        if (auto report = CursorReport(p, n, o)) {
            return std::move(*report);
        }
        break;
    case 'u':
        if (p.Get(1, 1) == 3) {
            return Skipped(n); // a key released
        }
        return KeyStep(CodedKey(p.Get(0), p.Get(1), p.Get(2), true), n);
    case 'Z': return Pressed(KeyStroke(KeyId::Tab, mods | ModShift), n);
    case '~': return TildeStep(p, mods, n);
    default: break;
    }
    return KeyStep(LetterKey(final, mods), n);
}

// ESC [ ... (at least one byte after the introducer).
Step DecodeCsi(std::string_view b, int idle_ms, const DecodeOptions& o)
{
    if (b[2] == '[') { // the Linux console's F1-F5: ESC [ [ A .. E
        if (b.size() == 3) {
            return Incomplete(3, idle_ms, o);
        }
        const char f = b[3];
        if (f >= 'A' && f <= 'E') {
            return Pressed(KeyStroke(KeyAfter(KeyId::F1, f - 'A')), 4);
        }
        return Skipped(f >= 0x20 && f < 0x7F ? 4 : 3);
    }
    const size_t limit = std::min(b.size(), MaxCsiBytes + 1);
    size_t i = 2;
    while (i < limit && ByteAt(b, i) >= 0x30 && ByteAt(b, i) <= 0x3F) {
        ++i;
    }
    const size_t params_end = i;
    while (i < limit && ByteAt(b, i) >= 0x20 && ByteAt(b, i) <= 0x2F) {
        ++i;
    }
    if (i > MaxCsiBytes) {
        return SkippedUnfinished(i, Unfinished::Csi);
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

// ESC O [modifier digits] final (at least one byte after the introducer).
Step DecodeSs3(std::string_view b, int idle_ms, const DecodeOptions& o)
{
    const size_t limit = std::min(b.size(), MaxCsiBytes + 1);
    size_t i = 2;
    int number = -1;
    while (i < limit && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';')) {
        number = b[i] == ';' ? -1 : std::min((number < 0 ? 0 : number) * 10 + (b[i] - '0'), 999);
        ++i;
    }
    if (i > MaxCsiBytes) {
        return SkippedUnfinished(i, Unfinished::Ss3);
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
        return Pressed(KeyStroke(KeyAfter(KeyId::Keypad0, final - 'p'), mods), n);
    }
    switch (final) {
    case 'n': return Pressed(KeyStroke(KeyId::KeypadDot, mods), n);
    case 'M': return Pressed(KeyStroke(KeyId::KeypadEnter, mods), n);
    case 'o': return Pressed(KeyStroke(KeyId::KeypadSlash, mods), n);
    case 'j': return Pressed(KeyStroke(KeyId::KeypadStar, mods), n);
    case 'm': return Pressed(KeyStroke(KeyId::KeypadMinus, mods), n);
    case 'k': return Pressed(KeyStroke(KeyId::KeypadPlus, mods), n);
    case 'X': return Pressed(CharStroke('=', mods), n);
    default: return KeyStep(LetterKey(final, mods), n);
    }
}

// The reply a complete OSC (`osc`) or DCS (`dcs`) string of `n` bytes carries in `payload`;
// a string that is none of the replies we ask for is skipped.
Step StringReply(std::string_view payload, bool osc, bool dcs, size_t n)
{
    if (osc && payload.substr(0, 2) == "4;") {
        TermEvent e = EventOfType(TermEvent::Type::PaletteReply);
        e.text = std::string(payload);
        return Replied(std::move(e), n);
    }
    if (dcs && payload.size() > 5 && (payload[0] == '0' || payload[0] == '1') &&
        payload.substr(1, 2) == "$r" && payload.ends_with(" q")) {
        // The cursor style: "1$r2 q". Some xterms swap the 0 and 1 of valid and invalid;
        // only the style number counts.
        const std::string_view digits = payload.substr(3, payload.size() - 5);
        if (digits.size() == 1 && digits[0] >= '0' && digits[0] <= '6') {
            TermEvent e = EventOfType(TermEvent::Type::CursorStyle);
            e.value = digits[0] - '0';
            return Replied(std::move(e), n);
        }
    }
    if (dcs && payload.substr(0, 2) == ">|") {
        TermEvent e = EventOfType(TermEvent::Type::TerminalVersion);
        e.text = std::string(payload.substr(2));
        return Replied(std::move(e), n);
    }
    return Skipped(n);
}

// ESC ] ..., ESC P ..., ESC _ ..., ESC ^ ... and ESC X ...: a string ended by ST (ESC \), or
// for OSC also by BEL. An ESC that does not begin ST breaks the string off; it then starts the
// next sequence. Only OSC and DCS carry replies we ask for; the others are skipped.
Step DecodeString(std::string_view b, int idle_ms, const DecodeOptions& o)
{
    const bool osc = b[1] == ']';
    const bool dcs = b[1] == 'P';
    const size_t limit = std::min(b.size(), MaxStringBytes);
    size_t end = 0, n = 0;
    for (size_t i = 2; i < limit && n == 0; ++i) {
        if (osc && ByteAt(b, i) == 0x07) {
            end = i;
            n = i + 1;
        } else if (ByteAt(b, i) == Esc) {
            if (i + 1 == limit) {
                break; // ST or not: decided by a byte not looked at yet
            }
            if (b[i + 1] != '\\') {
                return Skipped(i);
            }
            end = i;
            n = i + 2;
        }
    }
    if (n == 0 && b.size() >= MaxStringBytes) {
        // Too long for any reply we ask for. An ESC at the limit may begin its ST: the rest
        // is skipped from there.
        const size_t skip =
            ByteAt(b, MaxStringBytes - 1) == Esc ? MaxStringBytes - 1 : MaxStringBytes;
        return SkippedUnfinished(skip, osc ? Unfinished::Osc : Unfinished::Dcs);
    }
    if (n == 0) {
        return Incomplete(b.size(), idle_ms, o);
    }
    return StringReply(b.substr(2, end - 2), osc, dcs, n);
}

// Sequences that start with ESC. `nested`: this ESC follows another one, which will add Alt;
// here only a cursor or keypad sequence or the Esc key itself may follow.
Step DecodeEscape(std::string_view b, int idle_ms, const DecodeOptions& o, bool nested)
{
    if (b.size() == 1) {
        if (idle_ms < o.input.esc_timeout_ms) {
            return Waiting(o.input.esc_timeout_ms);
        }
        return Pressed(KeyStroke(KeyId::Esc), 1);
    }
    const uint8_t c1 = ByteAt(b, 1);
    const bool introducer = c1 == '[' || c1 == 'O' || (!nested && OpensString(c1));
    if (introducer && b.size() == 2) {
        // ESC and an introducer alone: the start of a sequence, or after the Esc timeout
        // Alt with that key (not after a second ESC, which has no Alt+Alt+key).
        if (idle_ms < o.input.esc_timeout_ms) {
            return Waiting(o.input.esc_timeout_ms);
        }
        return nested ? Skipped(2) : Pressed(CharStroke(c1, ModAlt), 2);
    }
    if (c1 == '[') {
        return DecodeCsi(b, idle_ms, o);
    }
    if (c1 == 'O') {
        return DecodeSs3(b, idle_ms, o);
    }
    if (nested) {
        return Pressed(KeyStroke(KeyId::Esc), 1);
    }
    if (OpensString(c1)) {
        return DecodeString(b, idle_ms, o);
    }
    if (c1 == Esc) {
        // ESC ESC [ A: Alt+Up; ESC ESC alone: Alt+Esc.
        const Step inner = DecodeEscape(b.substr(1), idle_ms, o, true);
        if (inner.status == Decode::NeedMore) {
            return inner;
        }
        if (inner.status == Decode::Skip) {
            return SkippedUnfinished(static_cast<size_t>(inner.consumed) + 1, inner.unfinished);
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
    if (o.input.cp437) {
        return Skipped(2);
    }
    const Utf8Char u = DecodeUtf8(b.substr(1));
    if (u.status == Utf8Char::Status::Partial) {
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
    if (o.input.cp437) {
        return Pressed(CharStroke(static_cast<int>(Cp437ToUnicode[c0])), 1);
    }
    return TypedChar(b, idle_ms, o);
}

// Appends the pasted character at the start of `rest` (not ESC) to `paste` as code page 437
// and returns the bytes it took: 0 for a UTF-8 character not all here yet, which is left for
// later. `after_cr` says whether the paste's last line end was CR and follows the character.
size_t AppendPasted(std::string_view rest, bool cp437, bool& after_cr, std::string& paste)
{
    const uint8_t b = ByteAt(rest, 0);
    const bool cr = after_cr;
    after_cr = b == '\r';
    if (b == '\r' || (b == '\n' && !cr)) {
        paste += '\r';
        return 1;
    }
    if (b == '\t' || (b >= 0x20 && b < 0x7F)) {
        paste += static_cast<char>(b);
        return 1;
    }
    if (b < 0x80) {
        return 1; // another control byte
    }
    if (cp437) {
        paste += TextToCp437(Cp437ToUnicode[b]);
        return 1;
    }
    const Utf8Char u = DecodeUtf8(rest);
    if (u.status == Utf8Char::Status::Partial) {
        after_cr = cr;
        return 0;
    }
    if (u.status == Utf8Char::Status::Ok) {
        paste += TextToCp437(u.cp);
    }
    return u.length;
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
        return {Decode::NeedMore, {}, 0, options.input.esc_timeout_ms};
    }
    Step s = Decode1(bytes, idle_ms, options, false);
    Decoded d;
    d.status = s.status;
    d.consumed = s.consumed;
    d.wait_ms = s.wait_ms;
    d.unfinished = s.unfinished;
    if (s.status != Decode::Event) {
        return d;
    }
    if (!s.stroke) {
        d.event = std::move(s.reply);
        return d;
    }
    if (auto e = EventOf(*s.stroke)) {
        d.event = std::move(*e);
        if (d.event.type == TermEvent::Type::Suspend && !options.input.ctrl_z_suspends) {
            // Where nothing suspends, Ctrl-Z is the key the PC has for it: character 0x1A.
            d.event = TermEvent{};
            d.event.key = *PairOf(KeyId::Z, KeyMods{.ctrl = true});
        }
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
    if (unfinished_ != Unfinished::None && pos_ >= buffer_.size() &&
        now_ms - last_feed_ms_ >= LongWaitMs(options_)) {
        unfinished_ = Unfinished::None; // an over-long sequence that never ended is over
    }
    buffer_.append(bytes);
    last_feed_ms_ = now_ms;
    drained_ = false;
}

Decoded InputDecoder::DecodePending(int idle_ms) const
{
    const std::string_view rest = std::string_view(buffer_).substr(pos_);
    if (unfinished_ == Unfinished::None) {
        return DecodeInput(rest, idle_ms, DecodeOptionsNow());
    }
    const Step s = SkipRest(rest, unfinished_, idle_ms, DecodeOptionsNow());
    Decoded d;
    d.status = s.status;
    d.consumed = s.consumed;
    d.wait_ms = s.wait_ms;
    d.unfinished = s.unfinished;
    return d;
}

DecodeOptions InputDecoder::DecodeOptionsNow() const
{
    return {options_, expect_cursor_report_, cursor_area_};
}

void InputDecoder::ExpectCursorReport(bool on, CursorArea area)
{
    expect_cursor_report_ = on;
    cursor_area_ = area;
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
        Decoded d = DecodePending(idle_ms);
        if (d.status == Decode::NeedMore) {
            break;
        }
        pos_ += static_cast<size_t>(d.consumed);
        unfinished_ = d.unfinished;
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
        if (ByteAt(rest, 0) == Esc) {
            if (rest.starts_with(EndMarker)) {
                pos_ += EndMarker.size();
                in_paste_ = false;
                return paste_.empty() ? std::nullopt : std::optional(piece());
            }
            if (EndMarker.starts_with(rest)) {
                break; // perhaps the end marker, not all here yet
            }
            ++pos_;
            continue;
        }
        const size_t length = AppendPasted(rest, options_.cp437, paste_after_cr_, paste_);
        if (length == 0) {
            break; // a character not all here yet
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
    const Decoded d = DecodePending(idle_ms);
    if (d.status != Decode::NeedMore) {
        return 0;
    }
    return std::max(0, d.wait_ms - idle_ms);
}

} // namespace korveld
