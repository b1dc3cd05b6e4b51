// Turning a palette picture into sound, one column at a time: the formulas
// as written, which every kernel's bytes must equal.
//
// Every column becomes S samples (256 unless the run asks for another
// length). Each row y is a sine oscillator of ω_y radians per sample, y / H
// unless the run lays the rows on a range of frequencies; the level of the
// pixel's brightness times the amplification is its amplitude within the
// column, moving there from the column before over the first half of the
// column when the run asks for smooth edges. The phase counts samples from
// the start of the whole sound, offset by k_y per row, so an oscillator runs
// on across column borders without a jump.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "picture/palette_picture.h"
#include "synthesis/limits.h"
#include "synthesis/sound_shape.h"

// What shapes a run's sound besides the picture: each field one option's
// value, the defaults those of a run without options.
struct SoundShape {
  double amplification = 1.0;                           // A
  std::uint32_t samplesPerColumn = SAMPLES_PER_COLUMN;  // S, 1..65536
  std::optional<double> decibels = std::nullopt;        // D: brightness on a decibel scale
  std::optional<FrequencyRange> range = std::nullopt;   // rows on a range in hertz
  bool upright = false;                                 // the rows mirrored first
  bool smooth = false;                                  // amplitudes ramp over half a column
  bool scatter = false;                                 // scattered phase offsets
};

// The tables of one run's formulas for a picture of a given height,
// computed once: the operations of the formulas that depend on a row or a
// brightness alone, rounded as the formulas round them.
struct SynthesisPlan {
  std::uint32_t samplesPerColumn = SAMPLES_PER_COLUMN;
  bool upright = false;
  bool smooth = false;
  bool plainFrequencies = true;          // ω_y = y / H
  bool plainOffsets = true;              // k_y = 2y
  std::array<double, 256> levels{};      // ℓ(v)
  std::array<double, 256> amplitudes{};  // ℓ(v) × A
  std::vector<double> frequencies;       // ω_y, top row first
  std::vector<std::int64_t> offsets;     // k_y
  std::size_t ramp = 0;                  // h = ⌊S / 2⌋ with smooth edges, else 0
};

// The plan of `shape` for a picture `height` rows high. Throws
// std::bad_alloc.
SynthesisPlan planSynthesis(const SoundShape& shape, std::size_t height);

// `plan` with the amplitudes of another amplification.
void setAmplification(SynthesisPlan& plan, double amplification);

// b(x, y): the brightness of column `column`, row `row` counted from the top,
// of the picture mirrored top to bottom when the plan is upright.
inline std::uint8_t brightnessAt(const PaletteImage& image, const SynthesisPlan& plan,
                                 std::size_t column, std::size_t row) {
  const std::size_t y = plan.upright ? image.height - 1 - row : row;
  return image.brightness[pixelAt(image, column, y)];
}

// The sums acc_i of column `column` into `sums` (S of them, cleared first),
// evaluated as the formulas are written: for each sample, the rows that sound
// added in increasing y, each as sin(n × ω_y) × a + acc with the correctly
// rounded sine and n = i + S × column + k_y. The exact order of the
// floating-point operations is part of the sound.
void synthesizeColumn(const PaletteImage& image, const SynthesisPlan& plan, std::size_t column,
                      std::span<double> sums);

// One accumulated value as a sample: clipped to ±CLIP_LIMIT (infinities
// included), not-a-number as -CLIP_LIMIT, anything else truncated towards 0.
inline std::int16_t toSample(double value) {
  if (std::isnan(value)) return static_cast<std::int16_t>(-CLIP_LIMIT);
  if (value > CLIP_LIMIT) return static_cast<std::int16_t>(CLIP_LIMIT);
  if (value < -CLIP_LIMIT) return static_cast<std::int16_t>(-CLIP_LIMIT);
  return static_cast<std::int16_t>(value);  // truncates towards zero
}

// The samples of `sums` as little-endian 16-bit integers into `bytes`, two
// bytes per sum.
void encodeSamples(std::span<const double> sums, std::span<std::uint8_t> bytes);
