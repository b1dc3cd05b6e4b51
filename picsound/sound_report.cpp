#include "picsound/sound_report.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "synthesis/limits.h"
#include "tool/option_table.h"

namespace {

// Enough digits after the point for the exact decimal value of any double
// (at most 767 significant digits), so that nothing is rounded.
constexpr int EXACT_DIGITS = 770;

struct RoundedDown {
  ThreeDigits digits;
  bool exact = false;  // digits is the value itself
};

std::optional<RoundedDown> roundDown(double value) {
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
  std::from_chars(exact.data() + e + 1 + (exact[e + 1] == '+' ? 1 : 0), exact.data() + exact.size(),
                  exponent);
  const ThreeDigits digits{(exact[0] - '0') * 100 + (exact[2] - '0') * 10 + (exact[3] - '0'),
                           exponent - 2};
  return RoundedDown{digits,
                     exact.substr(4, e - 4).find_first_not_of('0') == std::string_view::npos};
}

}  // namespace

std::optional<unsigned> PercentDisplay::before(std::size_t column) {
  const auto percent = static_cast<unsigned>((column * 100) / width_);
  if (percent <= lastShown_) return std::nullopt;
  lastShown_ = percent;
  return percent;
}

double ThreeDigits::value() const {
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
  if (rounded->exact) --rounded->digits.digits;
  return rounded->digits;
}

std::string clippingAdvice(double amplification, double peak) {
  const std::optional<ThreeDigits> below = clipFreeAmplification(amplification, peak);
  if (!below) {
    return "at amplification " + numberText(amplification) +
           " the sums overflow: give a smaller one";
  }
  std::string advice = "amplifications up to " + below->text() + " clip nothing";
  if (below->value() >= 1.0) return advice;
  return advice + "; --amplification=" + below->text() + " or --normalize go below 1";
}

namespace {

// `value` as printf's %.17g writes it.
std::string allDigits(double value) {
  std::array<char, 32> written{};
  const std::to_chars_result end = std::to_chars(written.data(), written.data() + written.size(),
                                                 value, std::chars_format::general, 17);
  return std::string(written.data(), end.ptr);
}

}  // namespace

std::string normalizedText(double amplification) {
  return "normalized to amplification " + allDigits(amplification);
}

std::string tooSmallToNormalize(double peak) {
  return "the sound's peak, " + allDigits(peak) +
         ", is too small to normalize; give --amplification";
}
