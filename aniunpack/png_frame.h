// One frame as a PNG file: 160 × 100 pixels, 8-bit indexed, with all 256
// display colours in its palette, encoded by libspng in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aniunpack/frame_image.h"
#include "system/result.h"

// The bytes of the PNG file `name` of `pixels` (rows from the top) in
// `colours`. Refused (WriteError: "could not write NAME: the PNG encoder
// failed: REASON") when the encoder fails; throws std::bad_alloc when
// memory runs out.
Result<std::vector<std::uint8_t>> encodePngFrame(const FrameBlock& pixels,
                                                 const DisplayPalette& colours,
                                                 const std::string& name);
