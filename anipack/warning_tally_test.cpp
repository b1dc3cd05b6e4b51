/*
 * Checks that the tally admits three warnings of each kind and sums up the rest in the order of
 * the kinds.
 */
#include "anipack/warning_tally.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(WarningTally, PrintsTheFirstThreeOfEachKindAndSumsUpTheRest) {
  WarningTally tally;
  std::vector<bool> missing(298);
  // A std::vector<bool> hands out proxy objects instead of references to bool, so the loop
  // variable has to be auto&&; a plain auto& would not bind to them.
  for (auto&& admitted : missing) admitted = tally.admit(WarningKind::MissingFrame);
  // Another kind keeps its own three, whatever came before.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tally.admit(WarningKind::ShortFrame), i < 3) << i;
  // RowOrder is counted once, below the limit, so it must not appear among the summaries expected
  // below.
  EXPECT_TRUE(tally.admit(WarningKind::RowOrder));

  EXPECT_EQ(std::count(missing.begin(), missing.end(), true), 3);
  EXPECT_TRUE(missing[0] && missing[1] && missing[2]);
  EXPECT_EQ(tally.summaries(),
            (std::vector<std::string>{
                "\u2026 and 295 more frames were missing; each repeats the frame before it",
                "\u2026 and 1 more frame ended before it was complete; the pixels it lacks "
                "repeat the frame before"}));
}

TEST(WarningTally, NothingHeldBackNothingSummed) {
  WarningTally tally;
  EXPECT_TRUE(tally.summaries().empty());
  for (std::size_t k = 0; k < WARNING_KINDS; ++k)
    for (std::size_t i = 0; i < PRINTED_PER_KIND; ++i)
      EXPECT_TRUE(tally.admit(static_cast<WarningKind>(k)));
  EXPECT_TRUE(tally.summaries().empty());
  // Every kind has its sentence.
  for (std::size_t k = 0; k < WARNING_KINDS; ++k) tally.admit(static_cast<WarningKind>(k));
  // The fourth call has taken each kind one past the limit, so each adds a line.
  EXPECT_EQ(tally.summaries().size(), WARNING_KINDS);
}

}  // namespace
