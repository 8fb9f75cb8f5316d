// The five screen images, packed at build time from assets/images/*.screen.
#pragma once

#include "stage/unpack_screen.h"

namespace korveld {

extern const PackedImage TitleImage;
extern const PackedImage InfoImage;
extern const PackedImage GeneralFormImage;
extern const PackedImage DistFormImage;
extern const PackedImage CourierFormImage;

} // namespace korveld
