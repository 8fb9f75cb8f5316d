/*
 * Turns raw screen, file and module data into values a flow test can compare. The recording player
 * identifies a module by where it lies in memory, the harness reads back the application file and
 * screen text, and the typist scripts answers while building the screen they should produce. Rows
 * of that screen then serve as the expected file bytes.
 */
#include "harness.h"

#include <fstream>
#include <iterator>

#include "assets/songs.h"

namespace korveld::testing_support {

int RecordingPlayer::SongNumber(std::span<const uint8_t> module)
{
    for (size_t i = 0; i < SongModules.size(); ++i) {
        // Matches by address and length, so a copy with equal bytes gives -1.
        if (module.data() == SongModules[i].data() && module.size() == SongModules[i].size()) {
            return static_cast<int>(i + 1);
        }
    }
    return -1;
}

std::string Harness::FileBytes() const
{
    std::ifstream in(file.Path(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Harness::Text(int col, int row, int len) const
{
    std::string out;
    for (int i = 0; i < len; ++i) {
        out.push_back(static_cast<char>(Char(col + i, row)));
    }
    return out;
}

Typist::Typist(Harness& h, const PackedImage& image) : h_(h)
{
    // The image need not write every cell, so the blanks must be laid down first.
    expected_.cells.fill(Cell{' ', 0x07});
    UnpackScreen(image, expected_.cells);
}

void Typist::Expect(int col, int row, std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        expected_.At(col + static_cast<int>(i), row).ch = static_cast<uint8_t>(text[i]);
    }
}

void Typist::Field(int col, int row, std::string_view text)
{
    h_.Type(text);
    Expect(col, row, text);
}

std::string Typist::Rows(int first, int last, bool line_ends) const
{
    std::string out;
    for (int row = first; row <= last; ++row) {
        for (int col = 1; col <= ScreenCols; ++col) {
            out.push_back(static_cast<char>(expected_.At(col, row).ch));
        }
        if (line_ends) {
            out += "\r\n";
        }
    }
    return out;
}

} // namespace korveld::testing_support
