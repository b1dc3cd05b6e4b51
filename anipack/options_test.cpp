/*
 * Passes anipack's whole option table to checkEveryRow, so added rows go along.
 */
#include "anipack/options.h"

#include <gtest/gtest.h>

#include "tool/option_table_testing.h"

namespace {

TEST(AnipackOptions, EveryOptionInEveryForm) { checkEveryRow(ANIPACK_OPTIONS); }

}  // namespace
