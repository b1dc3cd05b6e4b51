/*
 * Runs one table of texts through both countValue and isPlainCount, so that each row fixes the
 * value and the plainness of the same text.
 */
#include "anipack/counts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CountCase {
  std::string text;
  std::uint16_t value;
  bool plain;
};

TEST(Counts, ConvertModulo65536AndTellPlainNumbers) {
  // A hundred nines are 10^100 - 1; 65536 divides 10^100, which leaves -1, or 65535. Leading zeros
  // stay plain at any length, as the last row shows.
  const CountCase cases[] = {
      {"0", 0, true},
      {"5", 5, true},
      {"007", 7, true},
      {"65535", 65535, true},
      {"65536", 0, false},
      {"65537", 1, false},
      {"-1", 65535, false},
      {"-65536", 0, false},
      {"-0", 0, false},
      {"+7", 7, false},
      {" \t\n\v\f\r12", 12, false},
      {"2O", 2, false},  // letter O
      {"12 3", 12, false},
      {"", 0, false},
      {"abc", 0, false},
      {"- 5", 0, false},  // the sign must touch the digits
      {"+-3", 0, false},
      {"--3", 0, false},
      // 2^64 + 1 and a hundred nines: no overflow however long the number
      {"18446744073709551617", 1, false},
      {std::string(100, '9'), static_cast<std::uint16_t>(65535), false},
      {"000000000000000000042", 42, true},
  };
  for (const CountCase& c : cases) {
    // The quotes make empty text and white space visible in a failure.
    EXPECT_EQ(countValue(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(isPlainCount(c.text), c.plain) << '"' << c.text << '"';
  }
}

}  // namespace
