// The per-run tables and rules that shape picsound's sound beyond the plain
// formula: the level of each brightness, each row's frequency and phase
// offset, the upright picture, the smooth amplitude ramp, the size a WAV file
// can hold, and the words that choose an amplification.
//
// Every value is computed in IEEE double, each operation rounded and in the
// order the comments give (the build never contracts them), because the
// kernels and independent references compare the samples byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "picture/palette_picture.h"
#include "synthesis/limits.h"
#include "system/result.h"

// A scatter offset multiplies the row by an odd number, so the offsets of the
// rows of any picture (at most 65536 rows) are all different.
constexpr std::int64_t SCATTER_MULTIPLIER = 40503;
constexpr std::int64_t SCATTER_MODULUS = 65536;
// 2π as the double the formulas name; written out so that no library's
// constant can change it.
constexpr double TWO_PI = 6.283185307179586;

// pow as the sound's formulas evaluate it: correctly rounded, so that the
// levels and frequencies are the same on every machine. Every pow of this
// unit goes through here, so that its rounding is chosen in one place.
double shapePow(double base, double exponent);

// ℓ(v) for every brightness v: the level whose product with the
// amplification is the pixel's amplitude.
using LevelTable = std::array<double, 256>;

// Without `decibels`, ℓ(v) = v. With D = *decibels, ℓ(0) = 0 and for v ≥ 1,
// ℓ(v) = 255.0 × shapePow(10.0, ((v − 255.0) / 255.0) × D / 20.0), evaluated
// left to right, so 255 stays 255 and each step down is D / 255 dB quieter.
LevelTable levelTable(std::optional<double> decibels);

// Rows laid on a range of frequencies in hertz, from the top row (low) to
// the bottom row (high), evenly or on a log scale.
struct FrequencyRange {
  double low = 0.0;   // L, hertz
  double high = 0.0;  // U, hertz
  bool logScale = false;
  std::uint32_t rate = 0;  // R, samples per second

  bool operator==(const FrequencyRange&) const = default;
};

// ω_y, the angular frequency of row `y` of a picture `height` rows high in
// radians per sample. Without `range`, (double)y / (double)height, as the
// plain formula has it. With it, t = (double)y / (double)(height − 1) (0 when
// height is 1), f = L + (U − L) × t or, on a log scale, L × shapePow(U / L, t),
// and ω_y = f × (TWO_PI / R).
double rowFrequency(std::size_t y, std::size_t height, const std::optional<FrequencyRange>& range);

// rowFrequency of every row, top first.
std::vector<double> rowFrequencies(std::size_t height, const std::optional<FrequencyRange>& range);

// k_y, what row `y` adds to the sample number of its sine: 2y, or with
// `scatter` (y × SCATTER_MULTIPLIER) mod SCATTER_MODULUS.
std::int64_t phaseOffset(std::size_t y, bool scatter);

// Mirrors `image` top to bottom, so that row y reads what row height − 1 − y
// held: pixelAt follows the stored row order, so turning that order round
// mirrors the picture without moving a pixel.
void mirrorRows(PaletteImage& image);

// h = ⌊S / 2⌋, the samples over which a smooth column moves from its
// previous amplitude to its own.
constexpr std::size_t rampSamples(std::size_t samplesPerColumn) { return samplesPerColumn / 2; }

// The amplitude of sample `sample` of a smooth column, from `previous` (p,
// the amplitude in the column before, 0 in the first) to `current` (c):
// p + (c − p) × r with r = (double)(sample + 1) / (double)ramp while sample <
// ramp (ramp = rampSamples(S)), and c from then on.
double rampAmplitude(double previous, double current, std::size_t sample, std::size_t ramp);

// Bytes of sample data for a picture `width` columns wide at
// `samplesPerColumn` samples per column, W × S × 2. Refuses a sound whose data
// would pass MAX_SOUND_DATA_BYTES, which no WAV file can hold.
Result<std::uint64_t> soundDataSize(std::uint16_t width, std::uint32_t samplesPerColumn);

// The amplification that makes `peak`, the largest |acc_i| at amplification
// 1, reach the clipping limit: 32700 / peak, or 1 when peak is 0.
double normalizedAmplification(double peak);
