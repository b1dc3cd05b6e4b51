// The view's fast paths against its direct sum: the phases they reduce
// against MPFR, and the fold and the chirp-z transform against the direct
// sum on random sounds over grids that take each path and its edges, to
// 1e−12 of each column's loudest row and to the byte in the picture.
#include "soundpic/view.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "soundpic/analysis.h"
#include "soundpic/chirp_z.h"
#include "soundpic/columns_testing.h"
#include "soundpic/grid.h"
#include "synthesis/correct_sine.h"

namespace {

// sin and cos of 2π n / d, or of a × b, to the double, by MPFR.
struct Exact {
  double sin = 0.0;
  double cos = 0.0;
};

Exact exactTurn(double a, double b, std::int64_t n = 0, std::int64_t d = 0) {
  mpfr_t x;
  mpfr_t s;
  mpfr_t c;
  mpfr_inits2(400, x, s, c, static_cast<mpfr_ptr>(nullptr));
  if (d != 0) {
    mpfr_const_pi(x, MPFR_RNDN);
    mpfr_mul_si(x, x, 2 * n, MPFR_RNDN);
    mpfr_div_si(x, x, d, MPFR_RNDN);
  } else {
    mpfr_set_d(x, a, MPFR_RNDN);
    mpfr_mul_d(x, x, b, MPFR_RNDN);  // exact at 400 bits
  }
  mpfr_sin_cos(s, c, x, MPFR_RNDN);
  const Exact exact{mpfr_get_d(s, MPFR_RNDN), mpfr_get_d(c, MPFR_RNDN)};
  mpfr_clears(x, s, c, static_cast<mpfr_ptr>(nullptr));
  return exact;
}

// e^(−iθ) within 2^−52 of the exact value for phases far past 2^34, where a
// double product alone would have lost every bit.
TEST(ViewPhases, ReducedExactly) {
  const std::pair<double, double> products[] = {
      {0.1, 3.0},     {3.1, 131071.5},          {1.0 / 3.0, 8589934592.5},
      {-2.9, 1.5e10}, {0.75, 1073741831.0},     {TWO_PI, 123456789.0},
      {1e-3, 1e-3},   {3.141592653589793, 2e11}};
  for (const auto& [a, b] : products) {
    const Turn turn = turnOf(productPhase(a, b));
    const Exact exact = exactTurn(a, b);
    EXPECT_NEAR(turn.re, exact.cos, 0x1p-52) << a << " × " << b;
    EXPECT_NEAR(turn.im, -exact.sin, 0x1p-52) << a << " × " << b;
  }
  const std::pair<std::int64_t, std::int64_t> fractions[] = {
      {1, 512}, {-3, 441}, {1234567, 882}, {(std::int64_t{1} << 40) + 3, 1 << 19}, {5, 7}};
  for (const auto& [n, d] : fractions) {
    const Turn turn = turnOf(fractionPhase(n, d));
    const Exact exact = exactTurn(0.0, 0.0, n, d);
    EXPECT_NEAR(turn.re, exact.cos, 0x1p-52) << n << " / " << d;
    EXPECT_NEAR(turn.im, -exact.sin, 0x1p-52) << n << " / " << d;
  }
}

// Noise with two loud sines in it: every row has something, and the loudest
// stands out, as in music.
std::vector<double> randomSound(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> noise(-3000.0, 3000.0);
  std::vector<double> samples(length);
  for (std::size_t i = 0; i < length; ++i)
    samples[i] = std::round(noise(random) + 20000.0 * std::sin(0.3 * static_cast<double>(i)) +
                            5000.0 * std::sin(2.0 * static_cast<double>(i) + 1.0));
  return samples;
}

std::vector<std::vector<double>> columnsOf(const ViewMeasure& view, const SoundGrid& grid,
                                           const std::vector<double>& samples, unsigned threads) {
  const ColumnWindows windows{grid.samplesPerColumn, grid.samplesPerColumn / 2, view.windowLength(),
                              grid.height};
  return ::columnsOf(samples, windows, threads, [&]() -> ColumnWork {
    return [&view, scratch = std::vector<double>()](std::size_t, std::span<const double> window,
                                                    std::span<double> out) mutable {
      view.measure(window, out, scratch);
    };
  });
}

// The picture the tool writes from the columns, the amplification found.
std::vector<std::uint8_t> pictureOf(const std::vector<std::vector<double>>& columns,
                                    const SoundGrid& grid) {
  double largest = 0.0;
  for (const auto& column : columns)
    for (const double m : column) largest = std::max(largest, m);
  const double amplification = foundAmplification(largest, grid);
  std::vector<std::uint8_t> bytes;
  for (const auto& column : columns)
    for (const double m : column) bytes.push_back(brightnessOf(m, amplification, grid));
  return bytes;
}

struct ViewCase {
  std::string name;
  std::uint32_t rate = 44100;
  std::uint32_t samplesPerColumn = 256;
  std::uint32_t height = 256;
  RangeOptions range;  // none: the seed grid
  bool upright = false;
  ViewMethod method = ViewMethod::Direct;  // the method the grid takes
  ViewMethod asked = ViewMethod::Direct;   // the fast method tried (the taken one when Direct)
};

std::vector<ViewCase> viewCases() {
  const auto hertz = [](double low, double high, bool log = false) {
    return RangeOptions{low, high, log};
  };
  return {
      {"SeedGrid", 44100, 256, 256, {}, false, ViewMethod::ChirpZ},
      {"SeedGridNotAPowerOfTwo", 44100, 300, 100, {}, false, ViewMethod::ChirpZ},
      {"SeedGridUpright", 44100, 1000, 120, {}, true, ViewMethod::ChirpZ},
      {"HertzUpToHalfTheRateFolds", 44100, 1000, 257, hertz(0.0, 22050.0), false,
       ViewMethod::Folded},
      {"TheFoldByChirpZ", 44100, 1000, 257, hertz(0.0, 22050.0), false, ViewMethod::Folded,
       ViewMethod::ChirpZ},
      {"HertzFromLowFoldsUpright", 44100, 300, 60, hertz(200.0, 12000.0), true, ViewMethod::Folded},
      {"HertzThatDoesNotFold", 16000, 500, 37, hertz(100.0, 7000.0), false, ViewMethod::Direct,
       ViewMethod::ChirpZ},
      {"HertzLongWindow", 22050, 5000, 200, hertz(30.0, 9000.0), false, ViewMethod::ChirpZ},
      {"OneRow", 44100, 256, 1, {}, false, ViewMethod::Folded},
      {"OneRowInHertz", 44100, 333, 1, hertz(440.0, 880.0), false, ViewMethod::Folded},
      {"OneRowByChirpZ", 44100, 333, 1, hertz(440.0, 880.0), false, ViewMethod::Folded,
       ViewMethod::ChirpZ},
      {"OneSampleColumns", 8000, 1, 16, {}, false, ViewMethod::Direct, ViewMethod::ChirpZ},
      {"OddColumns", 44100, 777, 90, hertz(50.0, 15000.0), false, ViewMethod::ChirpZ},
      {"PrimeColumnsFolded", 44100, 1009, 129, hertz(0.0, 22050.0), true, ViewMethod::Folded},
      {"MoreRowsThanSamples", 44100, 50, 300, {}, false, ViewMethod::ChirpZ},
      {"LogRowsStayDirect", 44100, 512, 80, hertz(100.0, 10000.0, true), false, ViewMethod::Direct},
  };
}

void PrintTo(const ViewCase& c, std::ostream* out) { *out << c.name; }

class ViewPaths : public testing::TestWithParam<ViewCase> {};

// Each fast path gives the direct sum's m to 1e−12 of the column's loudest
// row, and the picture's bytes; the same on one thread and on several.
TEST_P(ViewPaths, AgreeWithTheDirectSum) {
  const ViewCase& c = GetParam();
  SoundpicOptions options;
  options.height = c.height;
  options.upright = c.upright;
  options.range = c.range;
  Result<SoundGrid> grid = soundGrid(options, c.rate, c.samplesPerColumn);
  ASSERT_TRUE(grid) << grid.refusal().message;
  const ViewMeasure taken(*grid);
  EXPECT_EQ(taken.method(), c.method);
  const ViewMeasure fast(*grid, c.asked == ViewMethod::Direct ? c.method : c.asked);
  const ViewMeasure direct(*grid, ViewMethod::Direct);
  ASSERT_EQ(direct.method(), ViewMethod::Direct);
  for (const unsigned seed : {1u, 2u}) {
    const std::vector<double> samples =
        randomSound(std::size_t{c.samplesPerColumn} * 9 + 13 * seed, seed);
    const std::vector<std::vector<double>> expected = columnsOf(direct, *grid, samples, 1);
    const std::vector<std::vector<double>> got = columnsOf(fast, *grid, samples, 1);
    ASSERT_EQ(got.size(), expected.size());
    double worst = 0.0;
    for (std::size_t x = 0; x < got.size(); ++x) {
      const double loudest = *std::max_element(expected[x].begin(), expected[x].end());
      for (std::size_t y = 0; y < c.height; ++y)
        worst = std::max(worst, std::abs(got[x][y] - expected[x][y]) / loudest);
    }
    EXPECT_LE(worst, 1e-12) << "seed " << seed;
    EXPECT_EQ(pictureOf(got, *grid), pictureOf(expected, *grid)) << "seed " << seed;
    EXPECT_EQ(columnsOf(fast, *grid, samples, 5), got);
  }
}

// m_y of one window by the formula in long double, whose 64-bit products
// ω_y k keep the phase to about 1e−14.
double referenceMeasure(const std::vector<double>& window, double omega,
                        std::span<const double> samples) {
  long double re = 0.0L;
  long double im = 0.0L;
  long double sum = 0.0L;
  for (std::size_t k = 0; k < window.size(); ++k) {
    const long double phase = static_cast<long double>(omega) * static_cast<long double>(k);
    const long double v = static_cast<long double>(window[k]) * samples[k];
    re += v * std::cos(phase);
    im -= v * std::sin(phase);
    sum += window[k];
  }
  return static_cast<double>(2.0L / sum * std::sqrt(re * re + im * im));
}

// On the 44.1 kHz grid up to 22050 Hz with 33075-sample columns (the speed
// comparison's), where the grid's doubles stray from the even grid by 1e−11
// over the window, both fast paths stay within 1e−12 of the formula.
TEST(ViewPaths, LongWindowKeepsThePhase) {
  SoundpicOptions options;
  options.height = 257;
  options.range = {0.0, 22050.0, false};
  const std::uint32_t s = 33075;
  Result<SoundGrid> grid = soundGrid(options, 44100, s);
  ASSERT_TRUE(grid);
  const std::vector<double> samples = randomSound(std::size_t{s} * 3, 7);
  std::vector<double> window(2 * std::size_t{s});
  for (std::size_t k = 0; k < window.size(); ++k) {
    const double w = correctlyRoundedSin((TWO_PI / 2.0) * (static_cast<double>(k) + 0.5) /
                                         static_cast<double>(window.size()));
    window[k] = w * w;
  }
  for (const ViewMethod method : {ViewMethod::Folded, ViewMethod::ChirpZ}) {
    const ViewMeasure view(*grid, method);
    ASSERT_EQ(view.method(), method);
    const std::vector<std::vector<double>> columns = columnsOf(view, *grid, samples, 3);
    // Column 1's window lies wholly in the sound.
    const std::span<const double> at = std::span(samples).subspan(s - s / 2, window.size());
    const double loudest = *std::max_element(columns[1].begin(), columns[1].end());
    for (const std::size_t y : {0u, 1u, 17u, 128u, 200u, 255u, 256u})
      EXPECT_NEAR(columns[1][y], referenceMeasure(window, grid->frequencies[y], at),
                  1e-12 * loudest)
          << "row " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Grids, ViewPaths, testing::ValuesIn(viewCases()),
                         [](const testing::TestParamInfo<ViewCase>& c) { return c.param.name; });

}  // namespace
