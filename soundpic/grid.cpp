/*
 * Builds the per-row frequencies, phase offsets and levels from the options, and maps amplitudes
 * to brightness on that grid. The result of foundAmplification can serve as the divisor in
 * brightnessOf.
 */
#include "soundpic/grid.h"

#include <algorithm>
#include <cmath>

Result<SoundGrid> soundGrid(const SoundpicOptions& options, std::uint32_t rate,
                            std::uint32_t samplesPerColumn) {
  RangeOptions rangeOptions = options.range;
  // Filled in before frequencyRange, so that this default passes the same check as a given limit.
  if (options.spectrogram && !rangeOptions.high) rangeOptions.high = spectrogramHigh(rate);
  const std::optional<FrequencyRange> range = frequencyRange(rangeOptions, rate);
  if (range)
    if (Done works = checkRange(*range); !works) return works.takeRefusal();
  SoundGrid grid;
  grid.samplesPerColumn = samplesPerColumn;
  grid.height = options.height;
  grid.rate = rate;
  const std::vector<double> frequencies = rowFrequencies(options.height, range);
  grid.frequencies.resize(options.height);
  grid.offsets.resize(options.height);
  for (std::size_t y = 0; y < options.height; ++y) {
    // Frequency and offset share `row`, so they stay paired when flipped: with height 4, y = 0
    // takes row 3.
    const std::size_t row = options.upright ? options.height - 1 - y : y;
    grid.frequencies[y] = frequencies[row];
    grid.offsets[y] = phaseOffset(row, options.scatter);
  }
  grid.levels = levelTable(options.decibels);
  grid.decibels = options.decibels;
  grid.smooth = options.smooth;
  grid.negate = options.negate;
  return grid;
}

std::uint8_t brightnessOf(double amplitude, double amplification, const SoundGrid& grid) {
  const double x = amplitude / amplification;
  double b = x;
  // Zero is kept from log10, which would give minus infinity. With D = 60, x = 25.5 gives 255 − 85
  // = 170.
  if (grid.decibels)
    b = x == 0.0 ? 0.0 : 255.0 + (255.0 * 20.0 / *grid.decibels) * std::log10(x / 255.0);
  if (std::isnan(b)) b = 0.0;
  const auto v = static_cast<std::uint8_t>(std::round(std::clamp(b, 0.0, 255.0)));
  return grid.negate ? static_cast<std::uint8_t>(255 - v) : v;
}

double foundAmplification(double largest, const SoundGrid& grid) {
  // The negated comparison also catches a NaN.
  if (!(largest > 0.0) || !std::isfinite(largest)) return 1.0;
  return largest / grid.levels[255];
}
