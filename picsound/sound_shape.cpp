/*
 * Computes the numbers that shape a picture's sound, from brightness levels, row frequencies and
 * phase offsets to ramps and data size, and words the advice on its amplification. The shaping
 * functions depend only on their arguments, and their powers go through shapePow so that results
 * agree between C libraries. For the advice, roundDown cuts a quotient to three digits on its
 * exact decimal text, clipFreeAmplification makes that a limit strictly below the quotient, and
 * clippingAdvice puts it into words.
 */
#include "picsound/sound_shape.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "picsound/correct_sine.h"
#include "picsound/synthesis.h"

namespace {

// Enough digits after the point for the exact decimal value of any double
// (at most 767 significant digits), so that nothing is rounded.
constexpr int EXACT_DIGITS = 770;

struct RoundedDown {
  ThreeDigits digits;
  bool exact = false;  // digits is the value itself
};

std::optional<RoundedDown> roundDown(double value) {
  // Infinity and NaN are written without an exponent, and a minus sign would shift the digit
  // positions read below.
  if (!(std::isfinite(value) && value > 0.0)) return std::nullopt;
  // "d.ddd…e±x" with every digit of the exact value: its first three digits
  // are the value rounded down, and they are the value itself when every
  // digit after them is 0.
  std::array<char, EXACT_DIGITS + 16> written{};
  const std::to_chars_result end =
      std::to_chars(written.data(), written.data() + written.size(), value,
                    std::chars_format::scientific, EXACT_DIGITS);
  const std::string_view exact(written.data(), end.ptr);
  const std::size_t e = exact.find('e');
  int exponent = 0;
  // from_chars accepts a minus sign but no plus sign, so a plus is stepped over.
  std::from_chars(exact.data() + e + 1 + (exact[e + 1] == '+' ? 1 : 0), exact.data() + exact.size(),
                  exponent);
  // The point sits at index 1. 65536 is written 6.5536…e+04, giving 655 and exponent 4 - 2 = 2,
  // that is 65500; the remaining digits 36 make it inexact.
  const ThreeDigits digits{(exact[0] - '0') * 100 + (exact[2] - '0') * 10 + (exact[3] - '0'),
                           exponent - 2};
  return RoundedDown{digits,
                     exact.substr(4, e - 4).find_first_not_of('0') == std::string_view::npos};
}

}  // namespace

// C libraries differ in the last bit of a power, as they do in a sine's.
double shapePow(double base, double exponent) { return correctlyRoundedPow(base, exponent); }

// With a decibel range, level 255 stays 255 and lower levels fall off exponentially. Level 0 is
// set to silence apart, since at 40 decibels the formula would still give it 2.55.
LevelTable levelTable(std::optional<double> decibels) {
  LevelTable levels{};
  for (std::size_t v = 0; v < levels.size(); ++v) {
    const double value = static_cast<double>(v);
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
  // A single row takes the low frequency; dividing by height - 1 would give 0 / 0.
  const double t = height == 1 ? 0.0 : static_cast<double>(y) / static_cast<double>(height - 1);
  // For three rows from 100 to 400, the log scale gives 100, 200, 400 and the linear one 100, 250,
  // 400. The log scale needs a low above 0, as it divides by it.
  const double f = range->logScale ? range->low * shapePow(range->high / range->low, t)
                                   : range->low + (range->high - range->low) * t;
  // Turns cycles per second into radians per sample.
  return f * (TWO_PI / static_cast<double>(range->rate));
}

std::vector<double> rowFrequencies(std::size_t height, const std::optional<FrequencyRange>& range) {
  std::vector<double> frequencies(height);
  for (std::size_t y = 0; y < height; ++y) frequencies[y] = rowFrequency(y, height, range);
  return frequencies;
}

std::int64_t phaseOffset(std::size_t y, bool scatter) {
  const auto row = static_cast<std::int64_t>(y);
  return scatter ? row * SCATTER_MULTIPLIER % SCATTER_MODULUS : 2 * row;
}

// Flips only the flag, leaving the pixels in place, so a second call undoes the first.
void mirrorRows(PaletteImage& image) { image.rowsBottomUp = !image.rowsBottomUp; }

double rampAmplitude(double previous, double current, std::size_t sample, std::size_t ramp) {
  // Also covers a ramp of 0, which would otherwise be a divisor.
  if (sample >= ramp) return current;
  // Counting from sample + 1 lets the last ramp sample reach the new amplitude: from 0 to 100 over
  // 4 samples gives 25, 50, 75, 100.
  const double r = static_cast<double>(sample + 1) / static_cast<double>(ramp);
  return previous + (current - previous) * r;
}

Result<std::uint64_t> soundDataSize(std::uint16_t width, std::uint32_t samplesPerColumn) {
  // Widening before multiplying matters: 65535 columns of 100000 samples would already wrap in 32
  // bits.
  const std::uint64_t bytes = std::uint64_t{width} * samplesPerColumn * 2;  // below 2^49
  if (bytes > MAX_SOUND_DATA_BYTES)
    return Refusal{RefusalKind::Usage,
                   "a picture " + std::to_string(width) + " columns wide at " +
                       std::to_string(samplesPerColumn) + " samples per column makes " +
                       std::to_string(bytes) + " bytes of samples, more than the " +
                       std::to_string(MAX_SOUND_DATA_BYTES) + " a WAV file can hold"};
  return bytes;
}

double ThreeDigits::value() const {
  // Parsing the decimal text rounds once, whereas multiplying by a power of ten could round twice.
  const std::string written = std::to_string(digits) + "e" + std::to_string(exponent);
  double result = 0.0;
  std::from_chars(written.data(), written.data() + written.size(), result);
  return result;
}

std::string ThreeDigits::text() const {
  // Six digits are more than three need, so %g writes the digits themselves.
  std::array<char, 32> written{};
  const std::to_chars_result end = std::to_chars(written.data(), written.data() + written.size(),
                                                 value(), std::chars_format::general, 6);
  return std::string(written.data(), end.ptr);
}

std::optional<ThreeDigits> roundedDownToThreeDigits(double value) {
  const std::optional<RoundedDown> rounded = roundDown(value);
  if (!rounded) return std::nullopt;
  return rounded->digits;
}

std::optional<ThreeDigits> clipFreeAmplification(double amplification, double peak) {
  std::optional<RoundedDown> rounded = roundDown(amplification * CLIP_LIMIT / peak);
  if (!rounded) return std::nullopt;
  // roundDown yields 100 to 999, so this leaves at least 99: a quotient of 1 is 100 × 10^-2 and
  // becomes 0.99.
  if (rounded->exact) --rounded->digits.digits;
  return rounded->digits;
}

std::string clippingAdvice(double amplification, double peak) {
  const std::optional<ThreeDigits> below = clipFreeAmplification(amplification, peak);
  if (!below) {
    // The shortest text that reads back as the amplification.
    std::array<char, 32> written{};
    const std::to_chars_result end =
        std::to_chars(written.data(), written.data() + written.size(), amplification);
    return "at amplification " + std::string(written.data(), end.ptr) +
           " the sums overflow: give a smaller one";
  }
  std::string advice = "amplifications up to " + below->text() + " clip nothing";
  if (below->value() >= 1.0) return advice;
  return advice + "; --amplification=" + below->text() + " or --normalize go below 1";
}

// Silence keeps amplification 1. A tiny peak such as 1e-305 makes the quotient infinite, so
// callers must check the result.
double normalizedAmplification(double peak) { return peak == 0.0 ? 1.0 : CLIP_LIMIT / peak; }

namespace {

// `value` as printf's %.17g writes it.
std::string allDigits(double value) {
  std::array<char, 32> written{};
  // Seventeen significant digits tell any two doubles apart, and the longest such text, 24
  // characters, fits the buffer.
  const std::to_chars_result end = std::to_chars(written.data(), written.data() + written.size(),
                                                 value, std::chars_format::general, 17);
  return std::string(written.data(), end.ptr);
}

}  // namespace

std::string normalizedText(double amplification) {
  return "normalized to amplification " + allDigits(amplification);
}

// Such a peak is tiny, so a fixed number of decimals would print it as 0.
std::string tooSmallToNormalize(double peak) {
  return "the sound's peak, " + allDigits(peak) +
         ", is too small to normalize; give --amplification";
}
