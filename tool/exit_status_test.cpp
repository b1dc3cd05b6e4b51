/*
 * Checks the choice of an exit status: a kind with a row gets that row's status, any other the
 * table's failure status.
 */
#include "tool/exit_status.h"

#include <gtest/gtest.h>

namespace {

constexpr KindStatus ROWS[] = {
    {RefusalKind::Usage, 2},
    {RefusalKind::Clash, 10},
};
// The table only views ROWS, so ROWS must outlive it; 255 differs from both row statuses, so a
// wrong match shows.
constexpr StatusTable TABLE{255, ROWS};

TEST(ExitStatus, AKindWithARowGetsItsStatusAndEveryOtherTheFailureStatus) {
  EXPECT_EQ(exitStatusFor(TABLE, RefusalKind::Usage), 2);
  EXPECT_EQ(exitStatusFor(TABLE, RefusalKind::Clash), 10);
  for (RefusalKind kind : {RefusalKind::NotFound, RefusalKind::WriteError,
                           RefusalKind::UnusableName, RefusalKind::SystemError})
    EXPECT_EQ(exitStatusFor(TABLE, kind), 255) << static_cast<int>(kind);
}

TEST(ExitStatus, ATableWithoutRowsGivesOneStatusForAll) {
  constexpr StatusTable ONE_FOR_ALL{1, {}};
  EXPECT_EQ(exitStatusFor(ONE_FOR_ALL, RefusalKind::Usage), 1);
  EXPECT_EQ(exitStatusFor(ONE_FOR_ALL, RefusalKind::Damaged), 1);
}

}  // namespace
