#include "synthesis/fast_sine.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string_view>
#include <vector>

#include "synthesis/correct_sine.h"
#include "synthesis/synthesis_kernels.h"

namespace {

using fast_sine::U;

std::vector<SynthesisKernel> fastKernels() {
  std::vector<SynthesisKernel> kernels = availableKernels();
  kernels.erase(kernels.begin());  // plain
  return kernels;
}

// A row's angular frequency as the plans give them: y / H, or anywhere up to
// half the rate (π), the ends included.
double randomFrequency(std::mt19937_64& random) {
  switch (random() % 4) {
    case 0: {
      const double height = static_cast<double>(1 + random() % 65535);
      return static_cast<double>(random() % static_cast<std::uint64_t>(height)) / height;
    }
    case 1:
      return random() % 8 == 0 ? 3.141592653589793 : 1e-4 * static_cast<double>(random() % 10000);
    default:
      return std::uniform_real_distribution<double>(0.0, 3.141592653589793)(random);
  }
}

// A sample number as long sounds reach them, up to 2^32, or a small one.
std::int64_t randomSampleNumber(std::mt19937_64& random) {
  const int bits = random() % 2 == 0 ? 25 : 32;
  return static_cast<std::int64_t>(random() % (std::uint64_t{1} << bits));
}

// Arguments of the form n·ω that the fast sines meet, many of them next to
// multiples of π/2, where the reduction leaves little of the argument.
std::vector<double> seedArguments() {
  std::mt19937_64 random(4711);
  std::vector<double> x = {0.0, 0x1p-30, 0.5, 1.0, fast_sine::MAX_ARGUMENT};
  for (int i = 0; i < 20000; ++i) {
    const double f = randomFrequency(random);
    x.push_back(static_cast<double>(randomSampleNumber(random)) * f);
    // The n whose n·f comes nearest to k·π/2, and its neighbours.
    if (f == 0) continue;
    const double k = static_cast<double>(
        random() % static_cast<std::uint64_t>(fast_sine::MAX_ARGUMENT / 1.5708));
    const double n = std::round(k * 1.5707963267948966 / f);
    for (double d : {-1.0, 0.0, 1.0})
      if (n + d >= 0 && (n + d) * f <= fast_sine::MAX_ARGUMENT) x.push_back((n + d) * f);
  }
  for (int k = 1; k < 20000; ++k) {
    const double scale = k % 2 == 0 ? 1.0 : 400000.0;  // up to 2^34
    double near = std::nextafter(k * scale * 1.5707963267948966, 0.0);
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

// Every sine a kernel adds is within δ of the plain evaluation's at
// fl(n·ω): a segment of one row holds the kernel's sines times the
// amplitude, with one rounding (of the product, or of the recurrence's sum),
// for frequencies up to π, sample numbers up to 2^32 (where the kernels move
// to second order and the SSE2 kernel to the thirds of ω), amplitudes of
// every size, ramps that end anywhere (after which the AVX2 and AVX-512
// kernels go on by the recurrence) and segments of any length.
TEST(FastSine, ColumnSinesStayWithinDeltaOfThePlainEvaluations) {
  std::mt19937_64 random(1322);
  std::vector<RowSteps> table(1);
  std::vector<double> ratios(SEGMENT_SAMPLES + fast_sine::BLOCK_SAMPLES);
  for (SynthesisKernel kernel : fastKernels()) {
    SCOPED_TRACE(kernelName(kernel));
    const double bound = kernel == SynthesisKernel::Sse2 ? fast_sine::FAST_SINE_BOUND
                                                         : fast_sine::RECURRENCE_SINE_BOUND;
    double worst = 0;
    for (int trial = 0; trial < 6000; ++trial) {
      const double frequency = randomFrequency(random);
      std::int64_t start = randomSampleNumber(random);
      if (trial % 2 && frequency > 0) {
        // The segment whose samples pass a multiple of π/2.
        const double k = static_cast<double>(random() % 10000000);
        start = std::min<std::int64_t>(
            static_cast<std::int64_t>(k * 1.5707963267948966 / frequency), std::int64_t{1} << 32);
      }
      const std::int64_t offset = static_cast<std::int64_t>(random() % 131071);
      table[0] = rowSteps(frequency, offset);
      const auto randomAmplitude = [&] {
        return std::ldexp(1.0 + static_cast<double>(random() % 1000) / 1000.0,
                          static_cast<int>(random() % 40) - 20);
      };
      const double amplitude = randomAmplitude();
      const double previous = trial % 4 == 1 ? randomAmplitude() : amplitude;
      const ColumnRow row{0, amplitude, previous};
      FastSegment segment;
      segment.start = start;
      segment.count = trial % 3 == 0 ? 1 + random() % SEGMENT_SAMPLES : SEGMENT_SAMPLES;
      if (previous != amplitude) {
        const std::size_t length = 1 + random() % 300;
        for (std::size_t i = 0; i < ratios.size(); ++i)
          ratios[i] = static_cast<double>(i + 1) / static_cast<double>(length);
        segment.ramp = length;
        segment.ratios = ratios.data();
      }
      SegmentSums sums;
      fastColumnSums(kernel, std::span(&row, 1), table, segment, sums);
      for (std::size_t j = 0; j < segment.count; ++j) {
        const auto n = static_cast<double>(start + static_cast<std::int64_t>(j) + offset);
        // The amplitude of the sample, as the plain evaluation has it.
        const double a =
            j < segment.ramp ? previous + (amplitude - previous) * ratios[j] : amplitude;
        // The product's or the sum's rounding and the division's: at most 2u.
        const double error = std::fabs(sums[j] / a - correctlyRoundedSin(n * frequency));
        ASSERT_LE(error, bound + 3 * U) << "n " << n << " ω " << frequency << " a " << a;
        worst = std::max(worst, error);
      }
    }
    RecordProperty(std::string(kernelName(kernel)) + "_largest_sine_difference_in_u",
                   std::to_string(worst / U));
  }
}

// The AVX-512 kernel computes the AVX2 kernel's operations lane for lane, so
// their seeds and sums must agree to the bit (and the AVX2 kernel's bound is
// the AVX-512 kernel's): columns of many rows, some silent past their ramp,
// ramps that end anywhere in a block, rows of constant amplitude (the
// recurrence), first- and second-order moves, and segments of every length.
TEST(FastSine, Avx512KernelComputesTheAvx2KernelsBits) {
  if (!kernelAvailable(SynthesisKernel::Avx2) || !kernelAvailable(SynthesisKernel::Avx512)) {
    // Where CI requires the AVX-512 kernel, not running it is a failure.
    const char* required = std::getenv("PICSOUND_REQUIRE_KERNELS");
    if (required != nullptr && std::string_view(required).find("avx512") != std::string_view::npos)
      FAIL() << "PICSOUND_REQUIRE_KERNELS requires avx512, which does not run here";
    GTEST_SKIP() << "this processor lacks AVX2 or AVX-512";
  }
  const std::vector<double> x = seedArguments();
  std::vector<double> sines2(x.size()), cosines2(x.size()), sines512(x.size()),
      cosines512(x.size());
  fastSinCos(SynthesisKernel::Avx2, x, sines2, cosines2);
  fastSinCos(SynthesisKernel::Avx512, x, sines512, cosines512);
  for (std::size_t i = 0; i < x.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(sines512[i]), std::bit_cast<std::uint64_t>(sines2[i]))
        << x[i];
    ASSERT_EQ(std::bit_cast<std::uint64_t>(cosines512[i]),
              std::bit_cast<std::uint64_t>(cosines2[i]))
        << x[i];
  }

  std::mt19937_64 random(5120);
  std::vector<double> ratios(SEGMENT_SAMPLES + fast_sine::BLOCK_SAMPLES);
  for (int trial = 0; trial < 3000; ++trial) {
    const std::size_t rows = 1 + random() % 40;
    std::vector<RowSteps> table;
    std::vector<ColumnRow> column;
    FastSegment segment;
    segment.start = randomSampleNumber(random);
    segment.count = trial % 2 == 0 ? 1 + random() % SEGMENT_SAMPLES : SEGMENT_SAMPLES;
    if (trial % 3 != 0) {
      const std::size_t length = 1 + random() % 1000;
      const std::size_t first = random() % length;
      segment.ramp = length - first;
      for (std::size_t i = 0; i < ratios.size(); ++i)
        ratios[i] = static_cast<double>(first + i + 1) / static_cast<double>(length);
      segment.ratios = ratios.data();
    }
    for (std::size_t r = 0; r < rows; ++r) {
      table.push_back(
          rowSteps(randomFrequency(random), static_cast<std::int64_t>(random() % 131071)));
      const double amplitude =
          random() % 5 == 0 ? 0.0 : 1e-3 * static_cast<double>(random() % 100000);
      const double previous =
          random() % 3 == 0 ? amplitude : 1e-3 * static_cast<double>(random() % 100000);
      column.push_back({static_cast<std::uint32_t>(r), amplitude, previous});
    }
    SegmentSums avx2, avx512;
    fastColumnSums(SynthesisKernel::Avx2, column, table, segment, avx2);
    fastColumnSums(SynthesisKernel::Avx512, column, table, segment, avx512);
    for (std::size_t j = 0; j < segment.count; ++j)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(avx512[j]), std::bit_cast<std::uint64_t>(avx2[j]))
          << "trial " << trial << " sample " << j;
  }
}

// The exact angle difference needs the halves of ω to multiply exactly with
// every n < 2^26 (at most 26 and 27 significant bits) and its thirds with
// every n < 2^33 (20, 20 and 13 bits), each adding up to ω.
TEST(FastSine, RowStepsSplitTheFrequencyExactly) {
  std::mt19937_64 random(77);
  std::vector<double> frequencies = {0.0, 1.0 / 3.0, 0.999, 3.141592653589793, 0x1p-1000, 1e-310};
  for (int i = 0; i < 1000; ++i) frequencies.push_back(randomFrequency(random));
  for (double frequency : frequencies) {
    const RowSteps steps = rowSteps(frequency, 40503);
    EXPECT_EQ(steps.frequency, frequency);
    EXPECT_EQ(steps.offset, 40503);
    EXPECT_EQ(steps.frequencyHigh + steps.frequencyLow, frequency);
    // Below the normal range the products round absolutely, as the bound
    // takes them.
    const auto normal = [](double part) { return std::fpclassify(part) == FP_NORMAL; };
    if (normal(steps.frequencyHigh)) {
      EXPECT_LE(fast_sine::significantBits(steps.frequencyHigh), 26) << frequency;
    }
    if (normal(steps.frequencyLow)) {
      EXPECT_LE(fast_sine::significantBits(steps.frequencyLow), 27) << frequency;
    }
    const double* thirds = steps.frequencyThirds;
    EXPECT_EQ(thirds[0] + thirds[1], frequency - thirds[2]);
    EXPECT_EQ((thirds[0] + thirds[1]) + thirds[2], frequency);
    const int bits[] = {20, 20, 13};
    for (int t = 0; t < 3; ++t)
      if (normal(thirds[t])) {
        EXPECT_LE(fast_sine::significantBits(thirds[t]), bits[t]) << frequency;
      }
    EXPECT_EQ(steps.cos16, correctlyRoundedCos(16 * frequency));
  }
}

// The reduction's first steps are exact up to the largest argument, as the
// bound takes them: k·P1 to k·P4 for k up to MAX_QUADRANT, and x − k·P1 −
// k·P2 for x next to k·π/2. Checked against MPFR.
TEST(FastSine, ReductionStepsAreExactUpToTheLargestArgument) {
  std::mt19937_64 random(2718);
  mpfr_t exact, term;
  mpfr_inits2(300, exact, term, static_cast<mpfr_ptr>(nullptr));
  const double parts[] = {fast_sine::HALF_PI_P1, fast_sine::HALF_PI_P2, fast_sine::HALF_PI_P3,
                          fast_sine::HALF_PI_P4};
  for (int trial = 0; trial < 20000; ++trial) {
    const double k =
        trial == 0
            ? std::floor(fast_sine::MAX_QUADRANT)
            : static_cast<double>(random() % static_cast<std::uint64_t>(fast_sine::MAX_QUADRANT));
    for (double part : parts) {
      mpfr_set_d(exact, k, MPFR_RNDN);
      mpfr_mul_d(exact, exact, part, MPFR_RNDN);
      ASSERT_EQ(mpfr_cmp_d(exact, k * part), 0) << k;
    }
    // x, the doubles around k·π/2 within what k's rounding allows.
    const double centre = k * 1.5707963267948966;
    if (!(centre <= fast_sine::MAX_ARGUMENT)) continue;
    const double x = centre + (static_cast<double>(random() % 1561) - 780.0) * 1e-3;
    volatile double r1 = x - k * fast_sine::HALF_PI_P1;
    volatile double r2 = r1 - k * fast_sine::HALF_PI_P2;
    mpfr_set_d(exact, x, MPFR_RNDN);
    mpfr_set_d(term, k, MPFR_RNDN);
    mpfr_mul_d(term, term, fast_sine::HALF_PI_P1, MPFR_RNDN);
    mpfr_sub(exact, exact, term, MPFR_RNDN);
    mpfr_set_d(term, k, MPFR_RNDN);
    mpfr_mul_d(term, term, fast_sine::HALF_PI_P2, MPFR_RNDN);
    mpfr_sub(exact, exact, term, MPFR_RNDN);
    ASSERT_EQ(mpfr_cmp_d(exact, r2), 0) << "x " << x << " k " << k;
  }
  mpfr_clears(exact, term, static_cast<mpfr_ptr>(nullptr));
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
