/*
 * Turns a picture into one whose pixel bytes are brightnesses, with its rows resampled by area and
 * optionally negated. transformRows first has brightnessRows flatten palette and row order into
 * plain bytes from the top, and the later steps work on that copy. Each target row is then a
 * weighted sum of the source rows it overlaps, rounded once at the end.
 */
#include "picsound/picture_rows.h"

#include <algorithm>
#include <vector>

namespace {

// The brightness of every pixel, rows from the top.
std::vector<std::uint8_t> brightnessRows(const PaletteImage& image) {
  // Widened before multiplying, since 65535 × 65535 does not fit an int.
  std::vector<std::uint8_t> rows(std::size_t{image.width} * image.height);
  for (std::size_t r = 0; r < image.height; ++r)
    for (std::size_t c = 0; c < image.width; ++c)
      rows[r * image.width + c] = image.brightness[pixelAt(image, c, r)];
  return rows;
}

}  // namespace

PaletteImage transformRows(const PaletteImage& image, const RowSettings& settings) {
  PaletteImage out;
  out.width = image.width;
  out.height = settings.rows.value_or(image.height);
  out.rowsBottomUp = false;
  for (std::size_t v = 0; v < out.brightness.size(); ++v)
    out.brightness[v] = static_cast<std::uint8_t>(v);
  const std::vector<std::uint8_t> source = brightnessRows(image);
  const std::size_t width = image.width;
  const std::uint64_t sourceRows = image.height;
  const std::uint64_t targetRows = out.height;
  // A picture without rows must leave here: the rounding below divides by sourceRows. Its height
  // goes back to 0 whatever count was asked for.
  if (sourceRows == 0 || !settings.rows) {
    out.height = static_cast<std::uint16_t>(sourceRows);
    out.pixels = source;
  } else {
    out.pixels.assign(width * targetRows, 0);
    std::vector<std::uint64_t> sums(width);
    for (std::uint64_t r = 0; r < targetRows; ++r) {
      std::fill(sums.begin(), sums.end(), 0);
      // The source rows whose span [y N, (y + 1) N) meets [r H, (r + 1) H).
      const std::uint64_t first = r * sourceRows / targetRows;
      // The end is rounded up to take in a partly covered last row. For 7 rows to 3, target row 1
      // takes rows 2 to 4 with overlaps 2, 3 and 2, which add up to 7.
      const std::uint64_t end =
          std::min(sourceRows, ((r + 1) * sourceRows + targetRows - 1) / targetRows);
      for (std::uint64_t y = first; y < end; ++y) {
        const std::uint64_t from = std::max(y * targetRows, r * sourceRows);
        const std::uint64_t to = std::min((y + 1) * targetRows, (r + 1) * sourceRows);
        if (to <= from) continue;
        const std::uint64_t overlap = to - from;
        const std::uint8_t* row = source.data() + y * width;
        for (std::size_t c = 0; c < width; ++c) sums[c] += overlap * row[c];
      }
      std::uint8_t* target = out.pixels.data() + r * width;
      // Adding half the divisor rounds halves up: 10 and 11 merged into one row give (42 + 2) / 4
      // = 11.
      for (std::size_t c = 0; c < width; ++c)
        target[c] = static_cast<std::uint8_t>((2 * sums[c] + sourceRows) / (2 * sourceRows));
    }
  }
  // Negating must come last, as halves round up: that 11 becomes 244, while negating first would
  // give 245.
  if (settings.negate)
    for (std::uint8_t& b : out.pixels) b = static_cast<std::uint8_t>(255 - b);
  return out;
}
