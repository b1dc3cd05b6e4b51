/*
 * Turns the settings of a run into numbers for the synthesis: levels, row frequencies, phase
 * offsets, ramped amplitudes, data size and normalising factor. The functions share no state, and
 * only mirrorRows changes its argument. Both levelTable and the log scale of rowFrequency take
 * their powers from shapePow.
 */
#include "synthesis/sound_shape.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "synthesis/correct_sine.h"
#include "synthesis/synthesis.h"

// C libraries differ in the last bit of a power, as they do in a sine's.
double shapePow(double base, double exponent) { return correctlyRoundedPow(base, exponent); }

LevelTable levelTable(std::optional<double> decibels) {
  LevelTable levels{};
  for (std::size_t v = 0; v < levels.size(); ++v) {
    const double value = static_cast<double>(v);
    // Zero needs its own case below: at 60 decibels the power formula would give it 0.255, not
    // silence.
    if (!decibels)
      levels[v] = value;
    else if (v == 0)
      levels[v] = 0.0;
    else
      levels[v] = 255.0 * shapePow(10.0, (value - 255.0) / 255.0 * *decibels / 20.0);
  }
  return levels;
}

double rowFrequency(std::size_t y, std::size_t height, const std::optional<FrequencyRange>& range) {
  if (!range) return static_cast<double>(y) / static_cast<double>(height);
  // A single row would otherwise divide 0 by 0 and get a NaN frequency.
  const double t = height == 1 ? 0.0 : static_cast<double>(y) / static_cast<double>(height - 1);
  // Halfway from 200 to 3200 Hz, the log scale gives 800 and the even one 1700. The log scale
  // needs a nonzero low.
  const double f = range->logScale ? range->low * shapePow(range->high / range->low, t)
                                   : range->low + (range->high - range->low) * t;
  return f * (TWO_PI / static_cast<double>(range->rate));
}

std::vector<double> rowFrequencies(std::size_t height, const std::optional<FrequencyRange>& range) {
  std::vector<double> frequencies(height);
  for (std::size_t y = 0; y < height; ++y) frequencies[y] = rowFrequency(y, height, range);
  return frequencies;
}

std::int64_t phaseOffset(std::size_t y, bool scatter) {
  const auto row = static_cast<std::int64_t>(y);
  // Row 2 scatters to 81006 mod 65536 = 15470. Row 65535's product passes 2^31, hence the 64-bit
  // row.
  return scatter ? row * SCATTER_MULTIPLIER % SCATTER_MODULUS : 2 * row;
}

void mirrorRows(PaletteImage& image) { image.rowsBottomUp = !image.rowsBottomUp; }

double rampAmplitude(double previous, double current, std::size_t sample, std::size_t ramp) {
  // Also catches a ramp of 0 (one sample per column) before the division below.
  if (sample >= ramp) return current;
  const double r = static_cast<double>(sample + 1) / static_cast<double>(ramp);
  return previous + (current - previous) * r;
}

Result<std::uint64_t> soundDataSize(std::uint16_t width, std::uint32_t samplesPerColumn) {
  const std::uint64_t bytes = std::uint64_t{width} * samplesPerColumn * 2;  // below 2^49
  if (bytes > MAX_SOUND_DATA_BYTES)
    return Refusal{RefusalKind::Usage,
                   "a picture " + std::to_string(width) + " columns wide at " +
                       std::to_string(samplesPerColumn) + " samples per column makes " +
                       std::to_string(bytes) + " bytes of samples, more than the " +
                       std::to_string(MAX_SOUND_DATA_BYTES) + " a WAV file can hold"};
  return bytes;
}

double normalizedAmplification(double peak) { return peak == 0.0 ? 1.0 : CLIP_LIMIT / peak; }
