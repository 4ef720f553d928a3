#pragma once
// Small real PNG pictures made in code, so the demo site needs no image files.
#include <cstdint>
#include <vector>

#include "common/value.h"

namespace kavix::admin::demo {

// 8-bit RGB, rows top to bottom; `rgb` holds width * height * 3 bytes.
Blob encodePng(int width, int height, const std::vector<std::uint8_t>& rgb);

Blob workerPortrait(std::uint64_t seed);       // 48 x 48 head and shoulders
Blob leafPhoto(std::uint64_t seed, int size);  // a leaf with spots, size x size
Blob siteLogo();                               // 96 x 32 greenhouse roofs

}  // namespace kavix::admin::demo
