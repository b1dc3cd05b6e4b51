#include "picsound/fast_sine.h"

#include <bit>
#include <cstdint>

#include "picsound/correct_sine.h"

RowSteps rowSteps(double frequency) {
  RowSteps steps;
  steps.frequency = frequency;
  // The high half keeps 26 significant bits and the low half holds at most
  // 27, so both products with a 25-bit n are exact.
  constexpr std::uint64_t LOW_BITS = (std::uint64_t{1} << 27) - 1;
  steps.frequencyHigh =
      std::bit_cast<double>(std::bit_cast<std::uint64_t>(steps.frequency) & ~LOW_BITS);
  steps.frequencyLow = steps.frequency - steps.frequencyHigh;
  // 4f and 16f are exact.
  steps.cos4 = correctlyRoundedCos(4 * steps.frequency);
  steps.sin4 = correctlyRoundedSin(4 * steps.frequency);
  steps.cos16 = correctlyRoundedCos(16 * steps.frequency);
  steps.sin16 = correctlyRoundedSin(16 * steps.frequency);
  return steps;
}
