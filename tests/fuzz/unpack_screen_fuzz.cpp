// Expands arbitrary bytes with UnpackScreen into screens of any size at any destination. The
// bytes and the screen are copied into allocations of exactly their size, so the sanitizer
// sees any read or write past them. Besides that it checks that no cell before the
// destination changes (the position only moves forward) and that a length shorter than the
// bytes hides the rest of them.
// Input: 4 bytes destination, 2 bytes length, 2 bytes screen size, then the image bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "stage/unpack_screen.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using korveld::fuzz::Require;

constexpr korveld::Cell Untouched{0xFE, 0x5A};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8) {
        return 0;
    }
    int32_t destination = 0;
    std::memcpy(&destination, data, sizeof destination);
    const auto length = static_cast<uint16_t>(data[4] | data[5] << 8);
    // Screens from empty to a little more than 80 x 25, sometimes exactly that.
    const size_t cells = (data[7] & 0x80) ? size_t{korveld::ScreenCells}
                                          : static_cast<size_t>(data[6] | (data[7] & 0x0F) << 8);
    // A destination near the screen most of the time, anything at all otherwise.
    if (!(data[7] & 0x40)) {
        destination %= 2200;
    }
    const std::vector<uint8_t> image(data + 8, data + size);

    std::vector<korveld::Cell> screen(cells, Untouched);
    korveld::UnpackScreen(std::span<const uint8_t>(image), screen, destination, length);
    const int64_t before = std::clamp<int64_t>(destination, 0, static_cast<int64_t>(cells));
    for (int64_t i = 0; i < before; ++i) {
        Require(screen[static_cast<size_t>(i)] == Untouched);
    }

    // The bytes past `length` must not matter.
    if (length < image.size()) {
        const std::vector<uint8_t> cut(image.begin(), image.begin() + length);
        std::vector<korveld::Cell> again(cells, Untouched);
        korveld::UnpackScreen(std::span<const uint8_t>(cut), again, destination, length);
        Require(again == screen);
    }
    return 0;
}
