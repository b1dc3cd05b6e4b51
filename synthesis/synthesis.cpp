/*
 * Computes a run's tables once, then renders columns from them. Each column can be rendered
 * independently and in any order, since its phase comes from the column number and its ramp's
 * starting amplitude is read again from the picture. The resulting sums are then encoded as bytes.
 */
#include "synthesis/synthesis.h"

#include <algorithm>
#include <cmath>

#include "synthesis/correct_sine.h"

SynthesisPlan planSynthesis(const SoundShape& shape, std::size_t height) {
  SynthesisPlan plan;
  plan.samplesPerColumn = shape.samplesPerColumn;
  plan.upright = shape.upright;
  plan.smooth = shape.smooth;
  plan.levels = levelTable(shape.decibels);
  // Needs plan.levels filled first. It multiplies the levels, not the old amplitudes, so a later
  // call replaces the gain instead of compounding it.
  setAmplification(plan, shape.amplification);
  plan.frequencies = rowFrequencies(height, shape.range);
  plan.offsets.resize(height);
  for (std::size_t y = 0; y < height; ++y) plan.offsets[y] = phaseOffset(y, shape.scatter);
  plan.ramp = shape.smooth ? rampSamples(shape.samplesPerColumn) : 0;
  return plan;
}

void setAmplification(SynthesisPlan& plan, double amplification) {
  for (std::size_t v = 0; v < plan.levels.size(); ++v)
    plan.amplitudes[v] = plan.levels[v] * amplification;
}

void synthesizeColumn(const PaletteImage& image, const SynthesisPlan& plan, std::size_t column,
                      std::span<double> sums) {
  std::fill(sums.begin(), sums.end(), 0.0);
  const std::int64_t columnStart = std::int64_t{plan.samplesPerColumn} * std::int64_t(column);
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::uint8_t v = brightnessAt(image, plan, column, y);
    const std::uint8_t before =
        plan.smooth && column > 0 ? brightnessAt(image, plan, column - 1, y) : 0;
    // A row that has just gone dark is still rendered with smooth edges, because it must fade out
    // from the earlier amplitude.
    if (v == 0 && before == 0) continue;
    const double omega = plan.frequencies[y];
    const double current = plan.amplitudes[v];
    // p = ℓ(b(x − 1, y)) × A, 0 in the first column.
    const double previous = plan.smooth && column > 0 ? plan.amplitudes[before] : 0.0;
    const std::int64_t rowStart = columnStart + plan.offsets[y];
    for (std::size_t i = 0; i < sums.size(); ++i) {
      const double a = plan.smooth ? rampAmplitude(previous, current, i, plan.ramp) : current;
      const std::int64_t n = rowStart + static_cast<std::int64_t>(i);
      sums[i] = correctlyRoundedSin(static_cast<double>(n) * omega) * a + sums[i];
    }
  }
}

void encodeSamples(std::span<const double> sums, std::span<std::uint8_t> bytes) {
  for (std::size_t i = 0; i < sums.size(); ++i) {
    const auto sample = static_cast<std::uint16_t>(toSample(sums[i]));
    bytes[2 * i] = static_cast<std::uint8_t>(sample & 0xFF);
    // Negative samples keep their two's complement bits: -2 becomes 0xFFFE, stored as FE then FF.
    bytes[2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
  }
}
