// The `vga` subprotocol between the program and its page: binary WebSocket messages, each a
// sequence of records. A record is a tag byte and a payload whose length the tag fixes or the
// payload says. All numbers are little-endian. The program sends:
//   0x01 Size     cols u8, rows u8                                  (always 80, 25)
//   0x02 Colours  mask u16, then r g b (6-bit, 0-63) for each set bit, lowest first: the DAC
//                 entries the 16 text colours are shown through (bit c: text colour c)
//   0x03 Cells    first u16 (cell index, row * 80 + column, 0-based), count u16 (>= 1),
//                 count pairs of (character, attribute)
//   0x04 Cursor   column u8 (1-80), row u8 (1-25), shape u16 (the cursor shape word)
//   0x05 Bell     nothing
//   0x06 Glyphs   256 glyphs of 16 row bytes (bit 7 the leftmost dot), then 256 code points
//                 u16 (the Unicode character of each byte, for the page's text)
//   0x07 Sound    first u32 (the stream's number of the first frame), count u8 (>= 1), then
//                 count times: length u16, one Opus packet of 20 ms (length 0: a frame lost)
//   0x08 SoundStart  rate u32 (Hz), channels u8, frame length u8 (ms): a new stream, whose
//                 frames are numbered from 0; the page drops what it holds of the old one
//   0x09 SoundStop   nothing: the stream has ended; the page falls silent at once
// The page sends one record per message:
//   0x11 Key      mods u8 (KeyMod bits), code length u8, KeyboardEvent.code (ASCII), then
//                 KeyboardEvent.key (UTF-8) to the end of the message
//   0x12 Text     UTF-8 text an input method or an on-screen keyboard typed
//   0x13 Paste    UTF-8 text pasted from the clipboard
//   0x14 Motion   reduced u8: 1 when the page's reader wants no fades, blinking or flashes
//                 (fades then show their end state at once), 0 when they are welcome
//   0x15 Listen   on u8: 1 when the page plays sound (music on and sound allowed), 0 when not
#pragma once

#include <cstdint>

namespace korveld::vga {

namespace tag {
inline constexpr uint8_t Size = 0x01;
inline constexpr uint8_t Colours = 0x02;
inline constexpr uint8_t Cells = 0x03;
inline constexpr uint8_t Cursor = 0x04;
inline constexpr uint8_t Bell = 0x05;
inline constexpr uint8_t Glyphs = 0x06;
inline constexpr uint8_t Sound = 0x07;
inline constexpr uint8_t SoundStart = 0x08;
inline constexpr uint8_t SoundStop = 0x09;
inline constexpr uint8_t Key = 0x11;
inline constexpr uint8_t Text = 0x12;
inline constexpr uint8_t Paste = 0x13;
inline constexpr uint8_t Motion = 0x14;
inline constexpr uint8_t Listen = 0x15;
} // namespace tag

// Modifier bits of a Key record, as the page reads them from the KeyboardEvent.
namespace keymod {
inline constexpr uint8_t Shift = 0x01;
inline constexpr uint8_t Ctrl = 0x02;
inline constexpr uint8_t Alt = 0x04;
inline constexpr uint8_t Meta = 0x08;
inline constexpr uint8_t NumLock = 0x10;
inline constexpr uint8_t CapsLock = 0x20;
inline constexpr uint8_t AltGraph = 0x40; // the layout's third level: Ctrl and Alt mean none
} // namespace keymod

// The largest message the page may send; longer ones end the connection.
inline constexpr size_t MaxPageMessageBytes = 256 * 1024;

} // namespace korveld::vga
