// picsound's words about the sound it made: the percent display, the
// clip-free amplification that ends the clipping line, and the lines that
// say a normalized run's amplification or why none can be had. The numbers
// they speak of come from the synthesis (synthesis/sound_shape.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The percent display: before each column, the percentage to show, if any.
class PercentDisplay {
 public:
  explicit PercentDisplay(std::size_t width) : width_(width) {}
  // The new percentage when (column × 100) / width has passed the last one
  // shown, else nullopt. 0% and 100% are never shown.
  std::optional<unsigned> before(std::size_t column);

 private:
  std::size_t width_;
  unsigned lastShown_ = 0;
};

// A number of at most three significant digits: digits × 10^exponent.
struct ThreeDigits {
  int digits = 0;  // 1..999
  int exponent = 0;

  // The nearest double.
  double value() const;
  // As printf's %g writes it: plain from 0.0001 to 999000 ("5.87", "0.5",
  // "120", "990000"), in exponent form beyond ("1.23e+06", "5e-05"), never
  // with a trailing zero.
  std::string text() const;
};

// `value`'s exact value rounded down to three significant digits; nullopt
// when `value` is not a finite number above 0.
std::optional<ThreeDigits> roundedDownToThreeDigits(double value);

// X, the amplification that clips nothing by the peak of a run: with
// q = (amplification × 32700) / peak, q's exact value rounded down to three
// significant digits and, when that is q itself, one step of the third digit
// lower (so 1 gives 0.99 and 100 gives 99), so that X < q. `peak` is the
// largest |acc_i| of the run at `amplification`, exact or an upper bound.
// Returns nullopt when q is not a finite number above 0.
std::optional<ThreeDigits> clipFreeAmplification(double amplification, double peak);

// The advice that ends the clipping line: "amplifications up to 5.87 clip
// nothing"; when X < 1, followed by "; --amplification=X or --normalize go
// below 1", since the prompt takes none below 1. Without an X (the sums
// were not all finite numbers, which only an amplification so large that a
// product overflows makes): "at amplification A the sums overflow: give a
// smaller one", A in the fewest digits that read back as it.
std::string clippingAdvice(double amplification, double peak);

// "normalized to amplification A", A as printf's %.17g writes it, so that the
// run can be repeated with --amplification=A.
std::string normalizedText(double amplification);

// "the sound's peak, P, is too small to normalize; give --amplification", P
// written as normalizedText writes A: for a peak whose 32700 / P is no
// finite number.
std::string tooSmallToNormalize(double peak);
