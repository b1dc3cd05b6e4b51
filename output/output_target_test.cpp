/*
 * Checks the temporary name against the real limit of a scratch directory, and the sticky-bit rule
 * on stat records filled in by hand.
 */
#include "output/output_target.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(TemporaryPattern, FitsTheDirectorysNameLimit) {
  ScratchDirectory dir;
  const long limit = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  // The lengths below subtract 8 from the limit, and the short name must fit uncut.
  ASSERT_GT(limit, 20);
  EXPECT_EQ(temporaryPattern((dir / "out.wav").string()), (dir / ".out.wav.XXXXXX").string());
  // A bare name gets an explicit "./", so the temporary file stays in the working directory.
  EXPECT_EQ(temporaryPattern("out.wav"), "./.out.wav.XXXXXX");

  const std::string longName(static_cast<std::size_t>(limit), 'w');
  // At a limit of 255, 247 of the 255 letters are kept and the pattern fills the limit exactly.
  std::string pattern = temporaryPattern((dir / longName).string());
  std::string leaf = baseNameOf(pattern);
  EXPECT_EQ(leaf.size(), static_cast<std::size_t>(limit));
  EXPECT_EQ(leaf,
            std::string(".").append(static_cast<std::size_t>(limit) - 8, 'w').append(".XXXXXX"));
  EXPECT_EQ(directoryOf(pattern), dir.path().string());

  // Two-byte characters are cut whole.
  std::string accented;
  while (accented.size() + 2 <= static_cast<std::size_t>(limit)) accented += "\xC3\xA9";
  leaf = baseNameOf(temporaryPattern((dir / accented).string()));
  EXPECT_LE(leaf.size(), static_cast<std::size_t>(limit));
  // Strips the leading dot and the seven-character suffix. At a limit of 255 the name has 254
  // bytes and 246 are kept: an even count, so no character is split.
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
  // Without the sticky bit ownership no longer matters, even for the runner stopped above.
  directory.st_mode = S_IFDIR | 0777;
  EXPECT_FALSE(stickyForbidsRename(directory, target, 65534));
}

}  // namespace
