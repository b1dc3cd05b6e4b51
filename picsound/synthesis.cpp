/*
 * Sums a column's sines as doubles and converts them only afterwards: synthesizeColumn fills the
 * accumulator, then encodeColumn passes each value through toSample, so clipping and truncation
 * happen once per sample, after the rows are added. PercentDisplay stands apart and remembers the
 * last percentage between calls.
 */
#include "picsound/synthesis.h"

#include <cmath>

#include "picsound/correct_sine.h"

void synthesizeColumn(const PaletteImage& image, double amplification, std::size_t column,
                      ColumnAccumulator& accumulator) {
  accumulator.fill(0.0);
  const std::int64_t columnStart = static_cast<std::int64_t>(SAMPLES_PER_COLUMN * column);
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::uint8_t v = image.brightness[pixelAt(image, column, y)];
    if (v == 0) continue;
    const double f = static_cast<double>(y) / static_cast<double>(image.height);
    const double a = static_cast<double>(v) * amplification;
    // Each row starts two samples later than the row above: column 1, row 3 starts at 256 + 6 =
    // 262.
    const std::int64_t rowStart = columnStart + 2 * static_cast<std::int64_t>(y);
    for (std::size_t i = 0; i < SAMPLES_PER_COLUMN; ++i) {
      const std::int64_t n = rowStart + static_cast<std::int64_t>(i);
      accumulator[i] = correctlyRoundedSin(static_cast<double>(n) * f) * a + accumulator[i];
    }
  }
}

std::int16_t toSample(double value) {
  // Not-a-number fails both comparisons below, and converting it to an integer is undefined, so it
  // is caught first.
  if (std::isnan(value)) return static_cast<std::int16_t>(-CLIP_LIMIT);
  if (value > CLIP_LIMIT) return static_cast<std::int16_t>(CLIP_LIMIT);
  if (value < -CLIP_LIMIT) return static_cast<std::int16_t>(-CLIP_LIMIT);
  return static_cast<std::int16_t>(value);  // truncates towards zero
}

void encodeColumn(const ColumnAccumulator& accumulator,
                  std::span<std::uint8_t, COLUMN_BYTES> bytes) {
  for (std::size_t i = 0; i < SAMPLES_PER_COLUMN; ++i) {
    const auto sample = static_cast<std::uint16_t>(toSample(accumulator[i]));
    bytes[2 * i] = static_cast<std::uint8_t>(sample & 0xFF);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
  }
}

std::optional<unsigned> PercentDisplay::before(std::size_t column) {
  const auto percent = static_cast<unsigned>((column * 100) / width_);
  // With 3 columns the values are 0, 33 and 66, so column 0 shows nothing.
  if (percent <= lastShown_) return std::nullopt;
  lastShown_ = percent;
  return percent;
}
