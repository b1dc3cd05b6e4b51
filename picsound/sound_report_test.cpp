/*
 * Pins the words and numbers of picsound's sound report: the percentages shown as columns pass,
 * the amplification X that clips nothing, and the line for a normalized run. One parameterized
 * test takes each advice case through X as text, X against the unrounded quotient, and the whole
 * sentence. Inputs that leave no X have a test of their own. Expected texts are spelled out in
 * full, so a change in one printed digit fails.
 */
#include "picsound/sound_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(PercentDisplay, ShowsEachRisingPercentageOnceNeverZeroOrHundred) {
  // Each call builds a fresh display, since a display remembers the last percentage it gave.
  auto shown = [](std::size_t width) {
    PercentDisplay display(width);
    std::vector<unsigned> all;
    for (std::size_t x = 0; x < width; ++x)
      if (auto p = display.before(x)) all.push_back(*p);
    return all;
  };
  EXPECT_EQ(shown(1), std::vector<unsigned>{});
  // Columns 0, 1 and 2 give 0, 33 and 66; the 0 is held back because it does not exceed the
  // starting value.
  EXPECT_EQ(shown(3), (std::vector<unsigned>{33, 66}));
  std::vector<unsigned> wide = shown(441);
  // At 441 columns each step adds less than one percent, so no percentage is skipped: column 5
  // gives 500 / 441 = 1 and column 440 gives 99.
  ASSERT_EQ(wide.size(), 99u);
  EXPECT_EQ(wide.front(), 1u);
  EXPECT_EQ(wide.back(), 99u);
}

struct AdviceCase {
  double amplification;
  double peak;
  std::string limit;  // X as the advice writes it
};

class ClippingAdvice : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(ClippingAdvice, NamesTheLargestThreeDigitAmplificationBelowTheLimit) {
  const AdviceCase& c = GetParam();
  const std::optional<ThreeDigits> below = clipFreeAmplification(c.amplification, c.peak);
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(below->text(), c.limit);
  // The nearest double of X may be the limit itself (5e-05); X lies below it.
  EXPECT_LE(below->value(), c.amplification * 32700.0 / c.peak);
  const std::string advice = "amplifications up to " + c.limit + " clip nothing";
  // X decides the wording, not the quotient: amplification 1 at peak 32700 has quotient 1 but X =
  // 0.99, so it gets the longer advice.
  if (below->value() >= 1.0)
    EXPECT_EQ(clippingAdvice(c.amplification, c.peak), advice);
  else
    EXPECT_EQ(clippingAdvice(c.amplification, c.peak),
              advice + "; --amplification=" + c.limit + " or --normalize go below 1");
}

// The limits were worked out in exact fractions from the double that
// (A × 32700) / P rounds to.
INSTANTIATE_TEST_SUITE_P(
    Limits, ClippingAdvice,
    ::testing::Values(AdviceCase{10.0, 55705.28, "5.87"},  // 5.870179…
                      AdviceCase{20.0, 33000.0, "19.8"},   // 19.818…
                      AdviceCase{7.0, 40000.0, "5.72"},    // 5.7225
                      // A limit of three digits itself is one step lower.
                      AdviceCase{2.0, 32700.0, "1.99"}, AdviceCase{120.0, 32700.0, "119"},
                      AdviceCase{100.0, 32700.0, "99"}, AdviceCase{1000.0, 32700.0, "990"},
                      AdviceCase{1e6, 32700.0, "990000"},
                      AdviceCase{1e7, 264871.0, "1.23e+06"},  // 1234563.24…
                      // Below 1: only the options go there.
                      AdviceCase{1.0, 32700.0, "0.99"}, AdviceCase{0.5, 32700.0, "0.499"},
                      // 0.981 as a double lies below 0.981.
                      AdviceCase{3.0, 100000.0, "0.98"},
                      AdviceCase{0.002, 40000.0, "0.00163"},  // 0.0016350000000000002
                      // 5e-05 as a double lies above 5e-05.
                      AdviceCase{0.0001, 65400.0, "5e-05"}));

TEST(ClippingAdvice, HasNoLimitWithoutAFinitePositiveOne) {
  // These three peaks make the quotient infinite, 0 and NaN in turn.
  EXPECT_FALSE(clipFreeAmplification(1.0, 0.0).has_value());
  EXPECT_FALSE(clipFreeAmplification(1.0, INFINITY).has_value());
  EXPECT_FALSE(clipFreeAmplification(1.0, NAN).has_value());
  EXPECT_EQ(clippingAdvice(1e308, NAN),
            "at amplification 1e+308 the sums overflow: give a smaller one");
  // 2.5e306 × 32700 already exceeds the largest double, and infinity over infinity is NaN.
  EXPECT_EQ(clippingAdvice(2.5e306, INFINITY),
            "at amplification 2.5e+306 the sums overflow: give a smaller one");
}

// An exact value stays as it is here: 120 remains 120, where clipFreeAmplification would step down
// to 119.
TEST(RoundedDownToThreeDigits, KeepsAThreeDigitValueAndCutsTheRest) {
  EXPECT_EQ(roundedDownToThreeDigits(148.607)->text(), "148");
  EXPECT_EQ(roundedDownToThreeDigits(65536.0)->text(), "65500");
  EXPECT_EQ(roundedDownToThreeDigits(120.0)->text(), "120");
  EXPECT_EQ(roundedDownToThreeDigits(0.999999)->text(), "0.999");
  EXPECT_EQ(roundedDownToThreeDigits(1e300)->text(), "1e+300");
  EXPECT_FALSE(roundedDownToThreeDigits(0.0).has_value());
}

TEST(Normalizing, SaysTheAmplificationInDigitsThatReadBackAsIt) {
  EXPECT_EQ(normalizedText(10.837838768310744), "normalized to amplification 10.837838768310744");
  EXPECT_EQ(normalizedText(1.0), "normalized to amplification 1");
  // Seventeen digits show that the double nearest 0.1 lies slightly above it.
  EXPECT_EQ(normalizedText(0.1), "normalized to amplification 0.10000000000000001");
  EXPECT_EQ(normalizedText(1e20), "normalized to amplification 1e+20");
}

}  // namespace
