#include "picsound/fast_sine.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "picsound/correct_sine.h"
#include "picsound/synthesis_kernels.h"

namespace {

using fast_sine::U;

std::vector<SynthesisKernel> fastKernels() {
  std::vector<SynthesisKernel> kernels = availableKernels();
  kernels.erase(kernels.begin());  // plain
  return kernels;
}

// Arguments of the form n·(y/H) that the fast sines meet, many of them next to
// multiples of π/2, where the reduction leaves little of the argument.
std::vector<double> seedArguments() {
  std::mt19937_64 random(4711);
  std::vector<double> x = {0.0, 0x1p-30, 0.5, 1.0, fast_sine::MAX_ARGUMENT};
  for (int i = 0; i < 20000; ++i) {
    const double height = static_cast<double>(1 + random() % 65535);
    const double f = static_cast<double>(random() % static_cast<std::uint64_t>(height)) / height;
    x.push_back(static_cast<double>(random() % fast_sine::MAX_SAMPLE_NUMBER) * f);
    // The n whose n·f comes nearest to k·π/2, and its neighbours.
    if (f == 0) continue;
    const double k = static_cast<double>(
        random() % static_cast<std::uint64_t>(fast_sine::MAX_ARGUMENT / 1.5708));
    const double n = std::round(k * 1.5707963267948966 / f);
    for (double d : {-1.0, 0.0, 1.0})
      if (n + d >= 0 && n + d <= fast_sine::MAX_ARGUMENT) x.push_back((n + d) * f);
  }
  for (int k = 1; k < 20000; ++k) {
    double near = std::nextafter(k * 1.5707963267948966, 0.0);
    for (int step = 0; step < 5; ++step) {
      x.push_back(near);
      near = std::nextafter(near, 1e300);
    }
  }
  return x;
}

// The seeds' sine and cosine are within what the bound takes for them, and
// so within that and half an ulp of the correctly rounded ones.
TEST(FastSine, SeedSineAndCosineStayWithinTheirBound) {
  const std::vector<double> x = seedArguments();
  std::vector<double> sines(x.size()), cosines(x.size());
  for (SynthesisKernel kernel : fastKernels()) {
    SCOPED_TRACE(kernelName(kernel));
    fastSinCos(kernel, x, sines, cosines);
    double worst = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double error = std::max(std::fabs(sines[i] - correctlyRoundedSin(x[i])),
                                    std::fabs(cosines[i] - correctlyRoundedCos(x[i])));
      ASSERT_LE(error, fast_sine::SIN_COS_ERROR + fast_sine::CORRECT_SINE_ERROR) << x[i];
      worst = std::max(worst, error);
    }
    RecordProperty(std::string(kernelName(kernel)) + "_largest_seed_difference_in_u",
                   std::to_string(worst / U));
  }
}

// Every sine a kernel adds is within δ of the plain loop's at fl(n·f): a
// column of one row with amplitude 1 holds the kernel's sines themselves.
TEST(FastSine, ColumnSinesStayWithinDeltaOfThePlainLoops) {
  std::mt19937_64 random(1322);
  std::vector<RowSteps> table(65535);
  for (SynthesisKernel kernel : fastKernels()) {
    SCOPED_TRACE(kernelName(kernel));
    double worst = 0;
    for (int trial = 0; trial < 6000; ++trial) {
      const auto height = static_cast<std::uint32_t>(1 + random() % 65535);
      const auto y = static_cast<std::uint32_t>(random() % height);
      const RowSteps steps = rowSteps(static_cast<double>(y) / static_cast<double>(height));
      std::int64_t column = static_cast<std::int64_t>(random() % 65536);
      if (trial % 2 && steps.frequency > 0) {
        // The column whose samples pass a multiple of π/2.
        const double k = static_cast<double>(random() % 10000000);
        const auto n = static_cast<std::int64_t>(k * 1.5707963267948966 / steps.frequency);
        column = std::min<std::int64_t>((std::max<std::int64_t>(n - 2 * y, 0)) / 256, 65535);
      }
      table[y] = steps;
      const ColumnRow row{y, 1.0};
      SegmentSums sums;
      fastColumnSums(kernel, std::span(&row, 1), table, 256 * column, sums);
      for (std::size_t i = 0; i < SAMPLES_PER_COLUMN; ++i) {
        const auto n = static_cast<double>(256 * column + static_cast<std::int64_t>(i) + 2 * y);
        const double error = std::fabs(sums[i] - correctlyRoundedSin(n * steps.frequency));
        ASSERT_LE(error, fast_sine::FAST_SINE_BOUND) << "n " << n << " f " << steps.frequency;
        worst = std::max(worst, error);
      }
    }
    RecordProperty(std::string(kernelName(kernel)) + "_largest_sine_difference_in_u",
                   std::to_string(worst / U));
  }
}

// The exact angle difference needs the halves of f to multiply exactly with
// every n < 2^25: at most 26 and 27 significant bits, adding up to f.
TEST(FastSine, RowStepsSplitTheFrequencyExactly) {
  for (std::uint32_t height : {1u, 3u, 400u, 1000u, 65535u}) {
    for (std::uint32_t y : {0u, 1u, height / 3, height - 1}) {
      if (y >= height) continue;
      const RowSteps steps = rowSteps(static_cast<double>(y) / static_cast<double>(height));
      EXPECT_EQ(steps.frequency, static_cast<double>(y) / static_cast<double>(height));
      EXPECT_EQ(steps.frequencyHigh + steps.frequencyLow, steps.frequency);
      if (steps.frequencyHigh != 0) {
        EXPECT_LE(fast_sine::significantBits(steps.frequencyHigh), 26);
      }
      if (steps.frequencyLow != 0) {
        EXPECT_LE(fast_sine::significantBits(steps.frequencyLow), 27);
      }
      EXPECT_EQ(steps.cos16, correctlyRoundedCos(16 * steps.frequency));
    }
  }
}

// The three parts of π/2 are π/2 cut to 29 bits, what is left cut to 29
// bits, and the rest rounded, within the residual the bound takes; and the
// 2/π is the nearest double. Derived here again from MPFR's π.
TEST(FastSine, ReductionConstantsComeFromPi) {
  mpfr_t halfPi, rest, part, twoOverPi;
  mpfr_inits2(400, halfPi, rest, static_cast<mpfr_ptr>(nullptr));
  mpfr_init2(part, 29);
  mpfr_init2(twoOverPi, 53);
  mpfr_const_pi(halfPi, MPFR_RNDN);
  mpfr_div_2ui(halfPi, halfPi, 1, MPFR_RNDN);
  mpfr_set(part, halfPi, MPFR_RNDZ);
  EXPECT_EQ(mpfr_get_d(part, MPFR_RNDN), fast_sine::HALF_PI_P1);
  mpfr_sub_d(rest, halfPi, fast_sine::HALF_PI_P1, MPFR_RNDN);
  mpfr_set(part, rest, MPFR_RNDZ);
  EXPECT_EQ(mpfr_get_d(part, MPFR_RNDN), fast_sine::HALF_PI_P2);
  mpfr_sub_d(rest, rest, fast_sine::HALF_PI_P2, MPFR_RNDN);
  EXPECT_EQ(mpfr_get_d(rest, MPFR_RNDN), fast_sine::HALF_PI_P3);
  mpfr_sub_d(rest, rest, fast_sine::HALF_PI_P3, MPFR_RNDN);
  EXPECT_LE(std::fabs(mpfr_get_d(rest, MPFR_RNDU)), fast_sine::HALF_PI_RESIDUAL);
  mpfr_ui_div(twoOverPi, 1, halfPi, MPFR_RNDN);
  EXPECT_EQ(mpfr_get_d(twoOverPi, MPFR_RNDN), fast_sine::TWO_OVER_PI);
  mpfr_clears(halfPi, rest, part, twoOverPi, static_cast<mpfr_ptr>(nullptr));
}

// ---- The polynomials' error, proven.

constexpr mpfr_prec_t PROOF_BITS = 128;

// A closed interval of reals whose ends MPFR holds. Every operation rounds the
// lower end down and the upper end up, so that the exact result for any
// numbers inside the operands lies inside the result.
struct Interval {
  Interval() {
    mpfr_inits2(PROOF_BITS, lo, hi, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_zero(lo, 1);
    mpfr_set_zero(hi, 1);
  }
  ~Interval() { mpfr_clears(lo, hi, static_cast<mpfr_ptr>(nullptr)); }
  Interval(const Interval&) = delete;
  Interval& operator=(const Interval&) = delete;
  mpfr_t lo, hi;
};

// sum += factor · term, for a double factor.
void addScaled(Interval& sum, const Interval& term, double factor) {
  Interval product;
  if (factor >= 0) {
    mpfr_mul_d(product.lo, term.lo, factor, MPFR_RNDD);
    mpfr_mul_d(product.hi, term.hi, factor, MPFR_RNDU);
  } else {
    mpfr_mul_d(product.lo, term.hi, factor, MPFR_RNDD);
    mpfr_mul_d(product.hi, term.lo, factor, MPFR_RNDU);
  }
  mpfr_add(sum.lo, sum.lo, product.lo, MPFR_RNDD);
  mpfr_add(sum.hi, sum.hi, product.hi, MPFR_RNDU);
}

double binomial(int n, int k) {
  double value = 1;
  for (int i = 1; i <= k; ++i) value = value * (n - k + i) / i;  // exact: whole numbers < 2^53
  return value;
}

// An upper bound of max |p(r) − f(r)| over |r − c| ≤ h, for the polynomial
// p = Σ coefficients[n]·r^n and f = sin or cos; c ≥ 0 and h are doubles.
// p's Taylor expansion about c ends at its degree D; f's, taken as far, leaves
// Lagrange's remainder, at most h^(D+1)/(D+1)! because |f^(D+1)| ≤ 1. So
// |p − f| ≤ Σ_j |p^(j)(c) − f^(j)(c)|/j!·h^j + h^(D+1)/(D+1)!, each term
// enclosed with directed rounding and the sum rounded up.
double intervalErrorBound(const std::vector<double>& coefficients, bool cosine, double c,
                          double h) {
  const int degree = static_cast<int>(coefficients.size()) - 1;
  std::vector<Interval> powers(coefficients.size());  // c^m
  mpfr_set_ui(powers[0].lo, 1, MPFR_RNDD);
  mpfr_set_ui(powers[0].hi, 1, MPFR_RNDU);
  for (int m = 1; m <= degree; ++m) {
    mpfr_mul_d(powers[m].lo, powers[m - 1].lo, c, MPFR_RNDD);
    mpfr_mul_d(powers[m].hi, powers[m - 1].hi, c, MPFR_RNDU);
  }
  Interval sinC, cosC;
  mpfr_t centre;
  mpfr_init2(centre, 53);
  mpfr_set_d(centre, c, MPFR_RNDN);
  mpfr_sin(sinC.lo, centre, MPFR_RNDD);
  mpfr_sin(sinC.hi, centre, MPFR_RNDU);
  mpfr_cos(cosC.lo, centre, MPFR_RNDD);
  mpfr_cos(cosC.hi, centre, MPFR_RNDU);
  mpfr_clear(centre);

  mpfr_t bound, term, factorial;
  mpfr_inits2(PROOF_BITS, bound, term, factorial, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_zero(bound, 1);
  mpfr_set_ui(factorial, 1, MPFR_RNDN);  // j!, exact at these sizes
  for (int j = 0; j <= degree; ++j) {
    if (j > 0) mpfr_mul_ui(factorial, factorial, static_cast<unsigned long>(j), MPFR_RNDN);
    Interval error;  // p^(j)(c)/j! − f^(j)(c)/j!
    for (int n = j; n <= degree; ++n)
      if (coefficients[n] != 0) addScaled(error, powers[n - j], coefficients[n] * binomial(n, j));
    // f^(j) = sin, cos, −sin, −cos, … from sin; cos, −sin, −cos, sin, … from cos.
    const int turn = (j + (cosine ? 1 : 0)) % 4;
    const Interval& derivative = turn % 2 == 0 ? sinC : cosC;
    const bool negative = turn >= 2;
    Interval scaled;  // ±f^(j)(c)/j!, to be subtracted; negation is exact
    if (negative) {
      mpfr_div(scaled.lo, derivative.hi, factorial, MPFR_RNDU);
      mpfr_div(scaled.hi, derivative.lo, factorial, MPFR_RNDD);
      mpfr_neg(scaled.lo, scaled.lo, MPFR_RNDN);
      mpfr_neg(scaled.hi, scaled.hi, MPFR_RNDN);
    } else {
      mpfr_div(scaled.lo, derivative.lo, factorial, MPFR_RNDD);
      mpfr_div(scaled.hi, derivative.hi, factorial, MPFR_RNDU);
    }
    mpfr_sub(error.lo, error.lo, scaled.hi, MPFR_RNDD);
    mpfr_sub(error.hi, error.hi, scaled.lo, MPFR_RNDU);
    // |error|·h^j, h^j exact (h is a power of two)
    mpfr_abs(term, error.lo, MPFR_RNDN);
    if (mpfr_cmpabs(error.hi, term) > 0) mpfr_abs(term, error.hi, MPFR_RNDN);
    mpfr_mul_2si(term, term, j * std::ilogb(h), MPFR_RNDU);
    mpfr_add(bound, bound, term, MPFR_RNDU);
  }
  // Lagrange's remainder.
  mpfr_mul_ui(factorial, factorial, static_cast<unsigned long>(degree) + 1, MPFR_RNDN);
  mpfr_set_ui_2exp(term, 1, (degree + 1) * std::ilogb(h), MPFR_RNDN);
  mpfr_div(term, term, factorial, MPFR_RNDU);
  mpfr_add(bound, bound, term, MPFR_RNDU);
  const double result = mpfr_get_d(bound, MPFR_RNDU);
  mpfr_clears(bound, term, factorial, static_cast<mpfr_ptr>(nullptr));
  return result;
}

// The largest bound over the intervals of width 2^−9 that cover [0, R_MAX].
double provenErrorBound(const std::vector<double>& coefficients, bool cosine) {
  constexpr double HALF_WIDTH = 0x1p-10;
  double largest = 0;
  for (int i = 0; (2 * i) * HALF_WIDTH < fast_sine::R_MAX; ++i)
    largest = std::max(
        largest, intervalErrorBound(coefficients, cosine, (2 * i + 1) * HALF_WIDTH, HALF_WIDTH));
  return largest;
}

// The fast sine's polynomials, evaluated exactly with their double
// coefficients, are within POLYNOMIAL_ERROR of sin and cos on all of
// |r| ≤ R_MAX: a bound on each interval that covers [0, R_MAX], and the
// polynomials are odd and even as sin and cos are. The same proof rejects
// them without their last terms, so it is not one that passes anything.
TEST(FastSine, PolynomialErrorIsProvenBound) {
  std::vector<double> sine(14, 0.0), cosine(15, 0.0);
  sine[1] = 1;
  for (std::size_t k = 0; k < fast_sine::SIN_COEFFICIENTS.size(); ++k)
    sine[3 + 2 * k] = fast_sine::SIN_COEFFICIENTS[k];
  cosine[0] = 1;
  for (std::size_t k = 0; k < fast_sine::COS_COEFFICIENTS.size(); ++k)
    cosine[2 + 2 * k] = fast_sine::COS_COEFFICIENTS[k];
  for (bool isCosine : {false, true}) {
    std::vector<double> coefficients = isCosine ? cosine : sine;
    const double bound = provenErrorBound(coefficients, isCosine);
    EXPECT_LE(bound, fast_sine::POLYNOMIAL_ERROR) << (isCosine ? "cos" : "sin");
    std::ostringstream shown;
    shown << bound;
    RecordProperty(isCosine ? "cos_polynomial_error_bound" : "sin_polynomial_error_bound",
                   shown.str());
    coefficients.pop_back();
    coefficients.pop_back();
    EXPECT_GT(provenErrorBound(coefficients, isCosine), fast_sine::POLYNOMIAL_ERROR);
  }
}

}  // namespace
