// One frame as a PNG file: 160 × 100 pixels, 8-bit indexed, with all 256
// display colours in its palette, encoded by libspng in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "aniunpack/frame_image.h"

// The bytes of a PNG file of `pixels` (rows from the top) in `colours`.
// Returns nullopt, with the encoder's reason in `error`, when it fails;
// throws std::bad_alloc when memory runs out.
std::optional<std::vector<std::uint8_t>> encodePngFrame(const FrameBlock& pixels,
                                                        const DisplayPalette& colours,
                                                        std::string& error);
