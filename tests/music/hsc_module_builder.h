// Builds small HSC-Tracker module images in memory for the player tests and the benchmark
// (layout in music/hsc_layout.h).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "music/hsc_layout.h"

namespace korveld::testing_support {

inline constexpr size_t HscInstrumentsAt = 0x000;
inline constexpr size_t HscOrdersAt = hsc::OrderOffset;
inline constexpr size_t HscPatternsAt = hsc::PatternOffset;
inline constexpr size_t HscPatternBytes = hsc::PatternBytes;

// Note byte of a MIDI note (byte 57 is A4).
constexpr uint8_t HscNote(int midi)
{
    return static_cast<uint8_t>(midi - 12);
}
inline constexpr uint8_t HscKeyOff = hsc::KeyOff;
inline constexpr uint8_t HscBreak = 0x01; // effect: next order position
constexpr uint8_t HscSpeed(int ticks_per_row)
{
    return static_cast<uint8_t>(0xF0 | (ticks_per_row - 1));
}

// A bright, fast-attack FM voice; the record bytes are in file order (carrier first).
inline constexpr std::array<uint8_t, 12> HscPluck = {
    0x01, 0x01, // carrier / modulator multiple 1
    0x00, 0x18, // carrier TL 0 (loudest), modulator TL 24
    0xF3, 0xF4, // attack 15, decay 3 / 4
    0x55, 0x46, // sustain level 5 / 4, release 5 / 6
    0x0A,       // feedback 5, frequency modulation
    0x00, 0x00, // sine waves
    0x00};      // no fine tune

class HscModuleBuilder {
  public:
    // A module of `patterns` empty patterns, an empty instrument bank and the order list
    // 0, 1, ..., patterns-1, 0xFF.
    explicit HscModuleBuilder(int patterns)
        : bytes_(HscPatternsAt + HscPatternBytes * static_cast<size_t>(patterns), 0)
    {
        std::vector<uint8_t> order;
        for (int p = 0; p < patterns; ++p) {
            order.push_back(static_cast<uint8_t>(p));
        }
        Order(order);
    }

    void Instrument(int n, const std::array<uint8_t, 12>& record)
    {
        for (size_t i = 0; i < record.size(); ++i) {
            bytes_[HscInstrumentsAt + static_cast<size_t>(n) * hsc::InstrumentBytes + i] =
                record[i];
        }
    }

    // Sets the positions from 0 on; every later position becomes 0xFF (end of song).
    void Order(const std::vector<uint8_t>& positions)
    {
        for (size_t i = 0; i < hsc::OrderBytes; ++i) {
            bytes_[HscOrdersAt + i] = i < positions.size() ? positions[i] : hsc::EndOfSong;
        }
    }

    void Cell(int pattern, int row, int channel, uint8_t note, uint8_t effect = 0)
    {
        const size_t at = hsc::CellOffset(static_cast<size_t>(pattern), static_cast<size_t>(row),
                                          static_cast<size_t>(channel));
        bytes_[at] = note;
        bytes_[at + 1] = effect;
    }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// Every channel plays instrument HscPluck; each row of every pattern strikes a note on all
// nine channels (a chord walking up and down), speed 2: the busiest ordinary load.
inline std::vector<uint8_t> BusyNineChannelModule(int patterns = 4)
{
    HscModuleBuilder m(patterns);
    for (int ch = 0; ch < 9; ++ch) {
        m.Instrument(ch, HscPluck);
    }
    for (int p = 0; p < patterns; ++p) {
        for (int row = 0; row < 64; ++row) {
            for (int ch = 0; ch < 9; ++ch) {
                const int midi = 36 + ch * 5 + (row * 7 + p * 3) % 12;
                m.Cell(p, row, ch, HscNote(midi));
            }
        }
    }
    return m.Bytes();
}

} // namespace korveld::testing_support
