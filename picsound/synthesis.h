// Turning a palette picture into sound, one column at a time.
//
// Every column becomes SAMPLES_PER_COLUMN samples. Each row is a sine
// oscillator whose angular frequency is row / height radians per sample, so
// the top row is silent and the bottom row nears 1 radian per sample; the
// pixel's brightness times the amplification is its amplitude within the
// column. The phase counts samples from the start of the whole sound, so an
// oscillator runs on across column borders without a jump.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "picture/palette_picture.h"

constexpr std::size_t SAMPLES_PER_COLUMN = 256;
constexpr double CLIP_LIMIT = 32700.0;  // largest magnitude of a sample
constexpr std::size_t COLUMN_BYTES = SAMPLES_PER_COLUMN * 2;

using ColumnAccumulator = std::array<double, SAMPLES_PER_COLUMN>;

// Bytes of sample data for a picture `width` columns wide.
constexpr std::uint64_t soundDataBytes(std::uint64_t width) {
  return width * SAMPLES_PER_COLUMN * 2;
}

// Sums the oscillators of every non-black row of `column` into `accumulator`,
// which it clears first. Rows are added top to bottom; the exact order of the
// floating-point operations is part of the sound.
void synthesizeColumn(const PaletteImage& image, double amplification, std::size_t column,
                      ColumnAccumulator& accumulator);

// One accumulated value as a sample: clipped to ±CLIP_LIMIT (infinities
// included), not-a-number as -CLIP_LIMIT, anything else truncated towards 0.
std::int16_t toSample(double value);

// The column's samples as little-endian 16-bit integers.
void encodeColumn(const ColumnAccumulator& accumulator,
                  std::span<std::uint8_t, COLUMN_BYTES> bytes);

// The percent display: before each column, the percentage to show, if any.
class PercentDisplay {
 public:
  explicit PercentDisplay(std::size_t width) : width_(width) {}
  // The new percentage when (column × 100) / width has passed the last one
  // shown, else nullopt. 0% and 100% are never shown.
  std::optional<unsigned> before(std::size_t column);

 private:
  std::size_t width_;
  unsigned lastShown_ = 0;
};
