// Parses arbitrary text as the source of a screen image. A source that parses must pack into
// a valid image that UnpackScreen expands into exactly the cells the source writes, leaving
// every other cell as it was.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "stage/unpack_screen.h"
#include "tests/fuzz/fuzz_check.h"
#include "tools/pack_image_core.h"

namespace {

using korveld::fuzz::Require;

constexpr korveld::Cell Untouched{0xFE, 0x5A};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = korveld::ParseScreenSource(text);
    if (const auto* error = std::get_if<korveld::SourceError>(&parsed)) {
        Require(error->line >= 1 && !error->message.empty());
        return 0;
    }
    const auto& source = std::get<korveld::ScreenSource>(parsed);
    const std::vector<uint8_t> packed = korveld::PackScreen(source);
    Require(packed.size() <= UINT16_MAX && !packed.empty() && packed.back() == 0x18);

    std::vector<korveld::Cell> screen(korveld::ScreenCells, Untouched);
    korveld::UnpackScreen(korveld::PackedImage{packed.data(), static_cast<uint16_t>(packed.size())},
                          screen);
    for (size_t r = 0; r < korveld::ScreenRows; ++r) {
        const auto& row = source.rows[r];
        Require(row.size() <= korveld::ScreenCols);
        for (size_t c = 0; c < korveld::ScreenCols; ++c) {
            const korveld::Cell want = c < row.size() ? row[c] : Untouched;
            Require(screen[r * korveld::ScreenCols + c] == want);
        }
    }
    return 0;
}
