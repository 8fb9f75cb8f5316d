// Screen images in the crunched run-length format, and the decoder that expands one into
// the cells of the text screen.
#pragma once

#include <cstdint>
#include <span>

#include "console/text_screen.h"

namespace korveld {

// A packed image: its bytes and their 16-bit count.
struct PackedImage {
    const uint8_t* bytes = nullptr;
    uint16_t length = 0;

    std::span<const uint8_t> span() const { return {bytes, length}; }
};

// Expands `length` bytes of `source` into `screen` with the image's top left corner at
// cell index `destination`. Reads no byte past min(length, source.size()) and writes no
// cell outside `screen`; a code cut short by the end of the bytes is dropped. Writes cells
// only: the cursor and TextAttr are not touched.
void UnpackScreen(std::span<const uint8_t> source, std::span<Cell> screen, int destination,
                  uint16_t length);

inline void UnpackScreen(const PackedImage& image, std::span<Cell> screen)
{
    UnpackScreen(image.span(), screen, 0, image.length);
}

} // namespace korveld
