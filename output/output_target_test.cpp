/*
 * Checks the shape and length of temporary names and the ownership cases of the sticky rule, on
 * stat structures filled in memory, so no real file or account is needed.
 */
#include "output/output_target.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST(TemporaryName, FitsTheDirectorysNameLimit) {
  constexpr std::size_t LIMIT = 255;
  EXPECT_EQ(temporaryName("out.wav", LIMIT), ".out.wav.XXXXXX");

  const std::string longName(LIMIT, 'w');
  std::string leaf = temporaryName(longName, LIMIT);
  EXPECT_EQ(leaf.size(), LIMIT);
  // The dot and the seven-byte suffix take 8 of the 255 bytes, so 247 letters remain.
  EXPECT_EQ(leaf, std::string(".").append(LIMIT - 8, 'w').append(".XXXXXX"));

  // Two-byte characters are cut whole.
  std::string accented;
  while (accented.size() + 2 <= LIMIT) accented += "\xC3\xA9";
  // 127 characters make 254 bytes; byte 247 is a second half, so the cut falls back to 246 and the
  // name is 254 bytes long.
  leaf = temporaryName(accented, LIMIT);
  EXPECT_LE(leaf.size(), LIMIT);
  const std::string kept = leaf.substr(1, leaf.size() - 8);
  EXPECT_EQ(kept.size() % 2, 0u);
  EXPECT_EQ(accented.rfind(kept, 0), 0u);
}

TEST(StickyForbidsRename, OnlyARunnerWhoOwnsNeitherDirectoryNorTargetIsStopped) {
  struct stat directory {};
  struct stat target {};
  directory.st_uid = 0;
  target.st_uid = 1000;
  directory.st_mode = S_IFDIR | 01777;
  EXPECT_TRUE(stickyForbidsRename(directory, target, 65534));
  EXPECT_FALSE(stickyForbidsRename(directory, target, 1000));  // owns the target
  EXPECT_FALSE(stickyForbidsRename(directory, target, 0));     // owns the directory
  // Same owners and runner as the first case: only the sticky bit differs.
  directory.st_mode = S_IFDIR | 0777;
  EXPECT_FALSE(stickyForbidsRename(directory, target, 65534));
}

}  // namespace
