#include "synthesis/fast_sine.h"

#include <bit>
#include <cstdint>

#include "synthesis/correct_sine.h"

namespace {

// `value` with the lowest `bits` bits of its representation cleared: its
// leading 53 − `bits` significant bits.
double cutLowBits(double value, int bits) {
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(value) & ~mask);
}

}  // namespace

RowSteps rowSteps(double frequency, std::int64_t offset) {
  RowSteps steps;
  steps.frequency = frequency;
  steps.offset = offset;
  // The high half keeps 26 significant bits and the low half holds at most
  // 27, so both products with an n below 2^26 are exact.
  steps.frequencyHigh = cutLowBits(frequency, 27);
  steps.frequencyLow = frequency - steps.frequencyHigh;
  // Thirds of 20, 20 and 13 bits by their places in the significand: each
  // difference is exact, and each product with an n below 2^33 too.
  const double upperTwo = cutLowBits(frequency, 13);
  steps.frequencyThirds[0] = cutLowBits(frequency, 33);
  steps.frequencyThirds[1] = upperTwo - steps.frequencyThirds[0];
  steps.frequencyThirds[2] = frequency - upperTwo;
  // 4ω and 16ω are exact.
  steps.cos4 = correctlyRoundedCos(4 * frequency);
  steps.sin4 = correctlyRoundedSin(4 * frequency);
  steps.cos16 = correctlyRoundedCos(16 * frequency);
  steps.sin16 = correctlyRoundedSin(16 * frequency);
  return steps;
}
