/*
 * Exercises both forms of Result, with a value and without one, in success and in refusal. The
 * value is a unique_ptr, so the test compiles only while Result can carry a type that cannot be
 * copied.
 */
#include "system/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

Result<std::unique_ptr<int>> halfOf(int value) {
  if (value % 2 != 0) return Refusal{RefusalKind::Damaged, std::to_string(value) + " is odd"};
  return std::make_unique<int>(value / 2);
}

TEST(Result, HoldsTheValueOrTheRefusal) {
  // 8 is even and gives 4; 7 below leaves a remainder and is refused.
  Result<std::unique_ptr<int>> half = halfOf(8);
  ASSERT_TRUE(half.ok());
  EXPECT_EQ(**half, 4);
  std::unique_ptr<int> taken = std::move(half).value();  // a value that only moves
  EXPECT_EQ(*taken, 4);

  Result<std::unique_ptr<int>> odd = halfOf(7);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.refusal().kind, RefusalKind::Damaged);
  EXPECT_EQ(odd.refusal().message, "7 is odd");
}

TEST(Result, AStepWithoutAValueIsDoneOrRefused) {
  const Done done;
  EXPECT_TRUE(done.ok());
  Done refused = Refusal{RefusalKind::WriteError, "could not write x: No space left on device"};
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.takeRefusal().message, "could not write x: No space left on device");
}

}  // namespace
