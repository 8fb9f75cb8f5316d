// What a line's far end sends, decoded: a key, the break key, a paste, or the answer to one
// of the probes a line host sends at start-up.
#pragma once

#include <string>

#include "console/text_screen.h"

namespace korveld {

struct TermEvent {
    enum class Type {
        Key,
        Break,            // Ctrl-C
        Suspend,          // Ctrl-Z, where it suspends
        Paste,            // a bracketed paste, or one 64 KiB piece of a longer one
        CursorReport,     // answer to CSI 6n
        DeviceAttributes, // answer to CSI c
        PaletteReply,     // answer to OSC 4;n;?
        KittyFlags,       // answer to CSI ? u
        TerminalVersion,  // answer to CSI > 0 q
        ModeReport,       // answer to CSI ? mode $ p
        CursorStyle,      // answer to DCS $ q SP q ST (DECRQSS for DECSCUSR): style in `value`
    };
    Type type = Type::Key;
    KeyEvent key{};       // Key
    std::string paste;    // Paste: code page 437 bytes of the pasted text, line ends as 0x0D
    int row = 0, col = 0; // CursorReport (1-based)
    int mode = 0;         // ModeReport: the mode's number
    int value = 0;        // KittyFlags: the flags; ModeReport: the mode's state (0-4)
    std::string text;     // TerminalVersion: the name; PaletteReply: the OSC payload
                          // ("4;0;rgb:0000/0000/0000"); DeviceAttributes: the parameters;
                          // Key: code page 437 characters typed after `key` with it ("…"
                          // is typed as "...")
};

} // namespace korveld
