// What --rows and --negate make of a picture before it sounds: its rows
// resampled by area to another count, then each brightness negated. In
// integers only, so that every machine and kernel gives the same bytes.
#pragma once

#include <cstdint>
#include <optional>

#include "picture/palette_picture.h"

struct RowSettings {
  std::optional<std::uint16_t> rows;  // --rows=N, 1..65535
  bool negate = false;                // --negate

  bool changesPicture() const { return rows.has_value() || negate; }
};

// `image` as --rows and --negate make it, its rows from the top and each
// byte its own brightness. With b_y the brightness of row y's pixel (rows
// from the top) and H the image's height, target row r of N takes
//   ⌊(2 × Σ_y o(y, r) × b_y + H) / (2H)⌋,
//   o(y, r) = max(0, min((y + 1) × N, (r + 1) × H) − max(y × N, r × H)),
// the overlap in 1/N-row units; then --negate makes each b 255 − b. An
// image without rows keeps none.
// Throws std::bad_alloc when the new image's memory cannot be had.
PaletteImage transformRows(const PaletteImage& image, const RowSettings& settings);
