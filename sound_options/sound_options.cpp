/*
 * Turns the range options into a complete frequency range, gives the upper frequency of the
 * spectrogram preset, and refuses ranges that cannot work. frequencyRange only fills in numbers;
 * limits are tested when its result goes to checkRange.
 */
#include "sound_options/sound_options.h"

#include <cmath>
#include <string>

namespace {

Refusal usage(std::string message) { return Refusal{RefusalKind::Usage, std::move(message)}; }

}  // namespace

std::optional<FrequencyRange> frequencyRange(const RangeOptions& options, std::uint32_t rate) {
  if (!options.low && !options.high && !options.logScale) return std::nullopt;
  // At rate 44100, --high=8000 alone gives 0 to 8000, and --log alone gives 40 to 19845.
  return FrequencyRange{options.low.value_or(options.logScale ? LOG_SCALE_LOW : 0.0),
                        options.high.value_or(HIGH_OF_RATE * static_cast<double>(rate)),
                        options.logScale, rate};
}

double spectrogramHigh(std::uint32_t rate) {
  const double r = static_cast<double>(rate);
  // At 44100 half the rate is 22050, so 12000 stands; at 16000 it is 8000, so 7200 is returned.
  return r / 2.0 < SPECTROGRAM_HIGH ? HIGH_OF_RATE * r : SPECTROGRAM_HIGH;
}

Done checkRange(const FrequencyRange& range) {
  const double halfRate = static_cast<double>(range.rate) / 2.0;
  if (range.high > halfRate)
    return usage("--high must be at most half the rate, " + numberText(halfRate) + " Hz, not " +
                 numberText(range.high));
  if (range.logScale && range.low == 0.0) return usage("--low must be above 0 with --log");
  // Negated so that a NaN at either end is refused too.
  if (!(range.low < range.high))
    return usage("the low frequency (" + numberText(range.low) +
                 " Hz) must be below the high frequency (" + numberText(range.high) + " Hz)");
  // Every row's frequency on a log scale is L times a power of U / L.
  if (range.logScale && !std::isfinite(range.high / range.low))
    return usage("the range from " + numberText(range.low) + " to " + numberText(range.high) +
                 " Hz is too wide for a log scale");
  return {};
}
