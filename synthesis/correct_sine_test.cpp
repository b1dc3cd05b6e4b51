#include "synthesis/correct_sine.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// An MPFR number, freed at the end of its scope.
class Mpfr {
 public:
  explicit Mpfr(mpfr_prec_t bits) { mpfr_init2(value_, bits); }
  ~Mpfr() { mpfr_clear(value_); }
  Mpfr(const Mpfr&) = delete;
  Mpfr& operator=(const Mpfr&) = delete;
  mpfr_ptr get() { return value_; }

 private:
  mpfr_t value_;
};

enum class Function { Sin, Cos };

const char* nameOf(Function f) { return f == Function::Sin ? "sin" : "cos"; }

double correctlyRounded(Function f, double x) {
  return f == Function::Sin ? correctlyRoundedSin(x) : correctlyRoundedCos(x);
}

// f(x) at `bits` bits, rounded to nearest.
void mpfrFunction(Function f, double x, mpfr_ptr result) {
  Mpfr argument(53);
  mpfr_set_d(argument.get(), x, MPFR_RNDN);
  if (f == Function::Sin) {
    mpfr_sin(result, argument.get(), MPFR_RNDN);
  } else {
    mpfr_cos(result, argument.get(), MPFR_RNDN);
  }
}

// The double nearest to f(x), by MPFR.
double reference(Function f, double x) {
  Mpfr value(53);
  mpfrFunction(f, x, value.get());
  return mpfr_get_d(value.get(), MPFR_RNDN);
}

// How far f(x) lies from the nearest point halfway between two doubles, in
// units of the fast path's error bound: below 1, the fast path cannot settle
// the rounding.
double hardness(Function f, double x) {
  Mpfr exact(300), halfway(300);
  mpfrFunction(f, x, exact.get());
  const double rounded = mpfr_get_d(exact.get(), MPFR_RNDN);
  double nearest = std::numeric_limits<double>::infinity();
  for (double neighbour : {std::nextafter(rounded, -1e300), std::nextafter(rounded, 1e300)}) {
    mpfr_set_d(halfway.get(), rounded, MPFR_RNDN);
    mpfr_add_d(halfway.get(), halfway.get(), neighbour, MPFR_RNDN);  // exact at 300 bits
    mpfr_div_2ui(halfway.get(), halfway.get(), 1, MPFR_RNDN);
    mpfr_sub(halfway.get(), halfway.get(), exact.get(), MPFR_RNDN);
    nearest = std::min(nearest, std::fabs(mpfr_get_d(halfway.get(), MPFR_RNDU)));
  }
  return nearest / correct_sine::fastPathErrorBound(x, rounded);
}

// The double nearest to k·π/2.
double nearestToQuadrant(double k) {
  Mpfr value(300);
  mpfr_const_pi(value.get(), MPFR_RNDN);
  mpfr_mul_d(value.get(), value.get(), k / 2, MPFR_RNDN);
  return mpfr_get_d(value.get(), MPFR_RNDN);
}

struct ArgumentFamily {
  const char* name;
  std::function<std::vector<double>(std::mt19937_64&)> arguments;
};

constexpr int FAMILY_SIZE = 30000;

// The arguments the synthesis produces, n·ω with ω = y/H (or up to π), and
// those where the reduction and the small-argument paths are hardest.
std::vector<ArgumentFamily> argumentFamilies() {
  const auto rowFrequency = [](std::mt19937_64& random) {
    const auto height = static_cast<double>(1 + random() % 65535);
    return static_cast<double>(random() % static_cast<std::uint64_t>(height)) / height;
  };
  const auto products = [rowFrequency](std::uint64_t nLimit, double scale) {
    return [rowFrequency, nLimit, scale](std::mt19937_64& random) {
      std::vector<double> x(FAMILY_SIZE);
      for (double& value : x)
        value = static_cast<double>(random() % nLimit) * (rowFrequency(random) * scale);
      return x;
    };
  };
  return {
      {"n·(y/H), n < 2^32", products(std::uint64_t{1} << 32, 1.0)},
      {"n·(y/H) within the largest picture", products(16908284, 1.0)},
      {"n·ω, ω = (y/H)·π", products(std::uint64_t{1} << 32, 3.141592653589793)},
      {"next to k·π/2, k < 2^33",
       [](std::mt19937_64& random) {
         std::vector<double> x;
         for (int i = 0; i < FAMILY_SIZE / 5; ++i) {
           const auto k = static_cast<double>(1 + random() % (std::uint64_t{1} << 33));
           double near = nearestToQuadrant(k);
           for (int step = 0; step < 2; ++step) near = std::nextafter(near, 0.0);
           for (int step = 0; step < 5; ++step, near = std::nextafter(near, 1e300))
             x.push_back(near);
         }
         return x;
       }},
      {"below 1, negative too",
       [](std::mt19937_64& random) {
         std::vector<double> x;
         for (int i = 0; i < FAMILY_SIZE; ++i) {
           const double magnitude = std::ldexp(static_cast<double>(random() >> 11),
                                               -53 - static_cast<int>(random() % 30));
           x.push_back(i % 2 ? -magnitude : magnitude);
         }
         return x;
       }},
  };
}

// Every family against MPFR; and whatever the fast path leaves to MPFR lies
// within twice its bound of a rounding boundary (its value within the bound,
// its decision within the bound again), so it does not give up for nothing.
// It decides almost every argument of every family: a reduction whose
// absolute error were too large would leave those near k·π/2 open.
TEST(CorrectSine, EveryArgumentRoundsAsMpfrRoundsIt) {
  std::mt19937_64 random(20260101);
  for (const ArgumentFamily& family : argumentFamilies()) {
    SCOPED_TRACE(family.name);
    const std::vector<double> arguments = family.arguments(random);
    for (Function f : {Function::Sin, Function::Cos}) {
      std::uint64_t leftOpen = 0;
      for (double x : arguments) {
        const std::uint64_t before = correctSineFallbacks();
        ASSERT_EQ(correctlyRounded(f, x), reference(f, x))
            << nameOf(f) << " " << std::hexfloat << x;
        if (correctSineFallbacks() != before) {
          ++leftOpen;
          EXPECT_LT(hardness(f, x), 2.0) << nameOf(f) << " " << std::hexfloat << x;
        }
      }
      EXPECT_LE(leftOpen, arguments.size() / 1000) << nameOf(f);
      RecordProperty(std::string(family.name) + " " + nameOf(f) + " left to MPFR",
                     std::to_string(leftOpen) + " of " + std::to_string(arguments.size()));
    }
  }
}

// Arguments whose exact sine or cosine lies nearer to a rounding boundary than
// the fast path's bound, found by a search with MPFR among arguments of the
// synthesis's kinds: each must be left to MPFR, which rounds it right. Also in
// a thread of its own, whose MPFR caches are freed when it ends.
TEST(CorrectSine, HardToRoundArgumentsAreLeftToMpfr) {
  const struct {
    Function f;
    double x;
  } cases[] = {
      {Function::Cos, 0x1.4dd4f11d1e8efp+29}, {Function::Sin, 0x1.fddc94cec9544p+21},
      {Function::Cos, 0x1.20948d783e024p+31}, {Function::Sin, 0x1.c90a7017bab31p+27},
      {Function::Sin, 0x1.15a606194238fp+24}, {Function::Cos, 0x1.7dcecbf5e2664p+19},
      {Function::Sin, 0x1.206e4c7be73d5p+30}, {Function::Sin, 0x1.8a3e9eb8p+29},
      {Function::Sin, 0x1.90cd0ab0fda67p+32}, {Function::Cos, 0x1.7fe8943e5c05p-2},
      {Function::Sin, 0x1.2a8bda4f55ce2p-1},  {Function::Sin, 0x1.7e40428940b8p-5},
      {Function::Cos, 0x1.12d32e9cba635p+20}, {Function::Sin, -0x1.fddc94cec9544p+21},
  };
  const auto check = [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << nameOf(c.f) << " " << std::hexfloat << c.x);
      EXPECT_LT(hardness(c.f, c.x), 0.02);
      const std::uint64_t before = correctSineFallbacks();
      EXPECT_EQ(correctlyRounded(c.f, c.x), reference(c.f, c.x));
      EXPECT_EQ(correctSineFallbacks(), before + 1);
    }
  };
  check();
  std::thread(check).join();
}

// The table's entries are what MPFR makes of sin and cos at i·2^−9, within
// TABLE_ERROR, each with its high part the rounding of the pair.
TEST(CorrectSine, TableEntriesAreWithinTheirBound) {
  Mpfr a(60), exact(300), pair(300);
  for (std::size_t i = 0; i < correct_sine::TABLE_SIZE; ++i) {
    const correct_sine::TableEntry entry = correct_sine::tableEntry(i);
    mpfr_set_d(a.get(), static_cast<double>(i) * correct_sine::TABLE_STEP, MPFR_RNDN);
    for (bool cosine : {false, true}) {
      SCOPED_TRACE(testing::Message() << (cosine ? "cos" : "sin") << " entry " << i);
      const double hi = cosine ? entry.cosHi : entry.sinHi;
      const double lo = cosine ? entry.cosLo : entry.sinLo;
      EXPECT_EQ(hi + lo, hi);
      if (cosine) {
        mpfr_cos(exact.get(), a.get(), MPFR_RNDN);
      } else {
        mpfr_sin(exact.get(), a.get(), MPFR_RNDN);
      }
      mpfr_set_d(pair.get(), hi, MPFR_RNDN);
      mpfr_add_d(pair.get(), pair.get(), lo, MPFR_RNDN);
      mpfr_sub(pair.get(), pair.get(), exact.get(), MPFR_RNDN);
      const double error = std::fabs(mpfr_get_d(pair.get(), MPFR_RNDU));
      EXPECT_LE(error, correct_sine::TABLE_ERROR * std::fabs(mpfr_get_d(exact.get(), MPFR_RNDD)));
    }
  }
}

// The reduction's constants are the parts of π/2 and 2/π that they claim to
// be, derived here again from MPFR's π.
TEST(CorrectSine, ReductionConstantsComeFromPi) {
  Mpfr halfPi(400), rest(400), part19(19), twoOverPi(53);
  mpfr_const_pi(halfPi.get(), MPFR_RNDN);
  mpfr_div_2ui(halfPi.get(), halfPi.get(), 1, MPFR_RNDN);
  mpfr_set(part19.get(), halfPi.get(), MPFR_RNDZ);
  EXPECT_EQ(mpfr_get_d(part19.get(), MPFR_RNDN), correct_sine::HALF_PI_P1);
  mpfr_sub_d(rest.get(), halfPi.get(), correct_sine::HALF_PI_P1, MPFR_RNDN);
  mpfr_set(part19.get(), rest.get(), MPFR_RNDZ);
  EXPECT_EQ(mpfr_get_d(part19.get(), MPFR_RNDN), correct_sine::HALF_PI_P2);
  mpfr_sub_d(rest.get(), rest.get(), correct_sine::HALF_PI_P2, MPFR_RNDN);
  mpfr_set(part19.get(), rest.get(), MPFR_RNDZ);
  EXPECT_EQ(mpfr_get_d(part19.get(), MPFR_RNDN), correct_sine::HALF_PI_P3);
  mpfr_sub_d(rest.get(), rest.get(), correct_sine::HALF_PI_P3, MPFR_RNDN);
  mpfr_set(part19.get(), rest.get(), MPFR_RNDZ);
  EXPECT_EQ(mpfr_get_d(part19.get(), MPFR_RNDN), correct_sine::HALF_PI_P4);
  mpfr_sub_d(rest.get(), rest.get(), correct_sine::HALF_PI_P4, MPFR_RNDN);
  EXPECT_EQ(mpfr_get_d(rest.get(), MPFR_RNDN), correct_sine::HALF_PI_P5);
  mpfr_sub_d(rest.get(), rest.get(), correct_sine::HALF_PI_P5, MPFR_RNDN);
  EXPECT_LE(std::fabs(mpfr_get_d(rest.get(), MPFR_RNDU)), correct_sine::HALF_PI_RESIDUAL);

  mpfr_ui_div(twoOverPi.get(), 1, halfPi.get(), MPFR_RNDN);
  EXPECT_EQ(mpfr_get_d(twoOverPi.get(), MPFR_RNDN), correct_sine::TWO_OVER_PI);
}

// The edges: zero keeps its sign, tiny arguments, the sine's symmetry,
// arguments beyond the fast path's reach, and what has no sine.
TEST(CorrectSine, EdgeArguments) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::signbit(correctlyRoundedSin(-0.0)));
  EXPECT_EQ(correctlyRoundedSin(0.0), 0.0);
  EXPECT_EQ(correctlyRoundedCos(-0.0), 1.0);
  for (double x : {0x1p-1074, 0x1p-1022, 1e-300, 0x1.fffffffffffffp-28, 0x1p-27, 0x1p-26, 1e-5,
                   0.7853981633974483, 1.5707963267948966, 3.141592653589793, 1e9, 0x1p34,
                   0x1.0000000000001p34, 1e15, 1e22, 1e300, 1.7976931348623157e308}) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << x);
    for (Function f : {Function::Sin, Function::Cos}) {
      EXPECT_EQ(correctlyRounded(f, x), reference(f, x)) << nameOf(f);
      EXPECT_EQ(correctlyRounded(f, -x), f == Function::Sin ? -reference(f, x) : reference(f, x))
          << nameOf(f);
    }
  }
  for (double x : {inf, -inf, std::nan("")}) {
    EXPECT_TRUE(std::isnan(correctlyRoundedSin(x))) << x;
    EXPECT_TRUE(std::isnan(correctlyRoundedCos(x))) << x;
  }
}

// The power against values known exactly, C99's special cases, overflow,
// and results in the subnormal range, rounded once to their precision there.
TEST(CorrectlyRoundedPow, RoundsOnceAndKeepsTheSpecialCases) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  const struct {
    double base, exponent, expected;
  } cases[] = {
      {2, 10, 1024},
      {2, 0.5, 1.4142135623730951},
      {10, -2, 0.01},
      {1.0000000000000002, 4503599627370496.0, 0x1.5bf0a8b145769p+1},  // (1 + 2^−52)^(2^52): fl(e)
      {-2, 3, -8},
      {-8, 1.0 / 3, nan},
      {0, -1, inf},
      {-0.0, -3, -inf},
      {0, 0, 1},
      {nan, 0, 1},
      {1, nan, 1},
      {-1, inf, 1},
      {0.5, inf, 0},
      {10, 309, inf},
      {2, -1022, 0x1p-1022},
      {2, -1074, 0x1p-1074},
      {2, -1074.4, 0x1p-1074},  // 0.76 of the smallest subnormal rounds up to it
      {2, -1075, 0},            // exactly half of it: to even, 0
      {2, -1075.5, 0},
      {0.5, 1073.5, 0x1p-1074},  // 1.41 of the smallest: down to it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pow(" << c.base << ", " << c.exponent << ")");
    const double value = correctlyRoundedPow(c.base, c.exponent);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(value));
    } else {
      EXPECT_EQ(value, c.expected);
      EXPECT_EQ(std::signbit(value), std::signbit(c.expected));
    }
  }
}

// The powers of the sound's shape (10 to the decibels' exponents, a range's
// ratio to t in [0, 1]) and powers of every size, whole-number exponents
// with exact results among them, as MPFR's own power rounds them: the fast
// way through exp and ln must give the same doubles or leave them to it.
TEST(CorrectlyRoundedPow, EqualsMpfrsPowerOnTheShapesPowersAndBeyond) {
  std::mt19937_64 random(7070);
  mpfr_t b, e, r;
  mpfr_inits2(53, b, e, r, static_cast<mpfr_ptr>(nullptr));
  const auto mpfrPow = [&](double base, double exponent) {
    mpfr_set_d(b, base, MPFR_RNDN);
    mpfr_set_d(e, exponent, MPFR_RNDN);
    const mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
    const int inexact = mpfr_pow(r, b, e, MPFR_RNDN);
    mpfr_subnormalize(r, inexact, MPFR_RNDN);
    const double value = mpfr_get_d(r, MPFR_RNDN);
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
    return value;
  };
  const auto uniform = [&](double low, double high) {
    return low + (high - low) * static_cast<double>(random() >> 11) * 0x1p-53;
  };
  for (int i = 0; i < 60000; ++i) {
    double base = 10.0, exponent = 0;
    switch (i % 4) {
      case 0:  // the decibels' levels
        exponent = (static_cast<double>(random() % 256) - 255.0) / 255.0 * uniform(1, 200) / 20.0;
        break;
      case 1:  // a log range's frequencies
        base = uniform(20, 22050) / uniform(1, 20);
        exponent = static_cast<double>(random() % 4000) / static_cast<double>(1 + random() % 4000);
        break;
      case 2:  // whole numbers and halves, with many exact powers
        base = static_cast<double>(1 + random() % 64);
        exponent = static_cast<double>(static_cast<int>(random() % 41) - 20) / 2.0;
        break;
      default:  // anything, up to overflow and into the subnormal range
        base = std::ldexp(uniform(0.5, 1), static_cast<int>(random() % 200) - 100);
        exponent = uniform(-1100, 1100) / std::max(1.0, std::fabs(std::log2(base)));
        break;
    }
    const double expected = mpfrPow(base, exponent);
    const double value = correctlyRoundedPow(base, exponent);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(expected))
        << "pow(" << base << ", " << exponent << ")";
  }
  mpfr_clears(b, e, r, static_cast<mpfr_ptr>(nullptr));
}

}  // namespace
