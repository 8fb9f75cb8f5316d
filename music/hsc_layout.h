// The byte layout of an HSC-Tracker module, for everything that writes or reads one: the
// song composer, the player, the analyser and the tests. Offsets from the start of the file:
//   0x000  128 instrument records of 12 bytes
//   0x600  51-byte order list: pattern numbers; 0x80|k jumps to position k; 0xB2 and above
//          end the song (play resumes at position 0); position 50 is never played
//   0x633  patterns of 64 rows x 9 channels x (note byte, effect byte), 1152 bytes each
// Example: the effect byte of pattern 2, row 5, channel 3 (counting from 0) is at
// 0x633 + 2*1152 + 5*18 + 3*2 + 1 = 0xF94. A module of P patterns is 1587 + 1152*P bytes
// (a stray byte after the last pattern is tolerated).
#pragma once

#include <cstddef>
#include <cstdint>

namespace korveld::hsc {

inline constexpr size_t Rows = 64;
inline constexpr size_t Channels = 9;
inline constexpr size_t InstrumentCount = 128;
inline constexpr size_t InstrumentBytes = 12;
inline constexpr size_t OrderOffset = InstrumentCount * InstrumentBytes; // 0x600
inline constexpr size_t OrderBytes = 51;
inline constexpr size_t Positions = 50;                           // positions that are played: 0-49
inline constexpr size_t PatternOffset = OrderOffset + OrderBytes; // 0x633
inline constexpr size_t CellBytes = 2;                            // note byte, effect byte
inline constexpr size_t RowBytes = Channels * CellBytes;          // 18
inline constexpr size_t PatternBytes = Rows * RowBytes;           // 1152
// AdPlug's player reads no more patterns than these, and loads only files of a size in
// [MinLength, MaxLength].
inline constexpr size_t MaxPatterns = 25;
inline constexpr size_t MinLength = 2739;
inline constexpr size_t MaxLength = 59188;

// Order list entries.
inline constexpr uint8_t JumpBit = 0x80;  // 0x80|k: continue at position k
inline constexpr uint8_t FirstEnd = 0xB2; // this and above: end of song
inline constexpr uint8_t EndOfSong = 0xFF;

// Note bytes: 1-96 a note (byte = MIDI note - 12), 0x7F key off, bit 7 an instrument change.
inline constexpr uint8_t KeyOff = 0x7F;
inline constexpr uint8_t InstrumentChange = 0x80;

// Offset of the note byte of a cell; its effect byte follows.
constexpr size_t CellOffset(size_t pattern, size_t row, size_t channel)
{
    return PatternOffset + pattern * PatternBytes + row * RowBytes + channel * CellBytes;
}

static_assert(OrderOffset == 0x600 && PatternOffset == 0x633 && PatternBytes == 1152);
static_assert(CellOffset(2, 5, 3) + 1 == 0xF94);

} // namespace korveld::hsc
