#include "aniunpack/frame_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.h"

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<FrameFile> threeFiles(const ScratchDirectory& dir) {
  return {{(dir / "f000.png").string(), bytesOf("zero")},
          {(dir / "f001.png").string(), bytesOf("one")},
          {(dir / "f002.png").string(), bytesOf("two")}};
}

TEST(FrameSet, WritesEveryFileWhole) {
  ScratchDirectory dir;
  writeFile(dir / "f001.png", bytesOf("old contents"));
  std::string error;
  ASSERT_TRUE(writeFrameSet(threeFiles(dir), 0644, error)) << error;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"f000.png", "f001.png", "f002.png"}));
  EXPECT_EQ(readFile(dir / "f001.png"), bytesOf("one"));
}

// The third file cannot be made (a directory has its name): the files made
// before it go, those replaced included, and nothing else is touched.
TEST(FrameSet, ASetThatCannotBeCompletedIsRemoved) {
  ScratchDirectory dir;
  std::filesystem::create_directory(dir / "f002.png");
  writeFile(dir / "f001.png", bytesOf("old contents"));
  writeFile(dir / "other.png", bytesOf("other"));
  std::string error;
  EXPECT_FALSE(writeFrameSet(threeFiles(dir), 0644, error));
  EXPECT_EQ(error.rfind("could not create " + (dir / "f002.png").string() + ": ", 0), 0u) << error;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"f002.png", "other.png"}));
}

// Through a link the file written is the one linked to, and that is what
// goes; a file written in place (it has another hard link) is the user's
// and keeps its new frame.
TEST(FrameSet, RemovesWhereTheFileLandedAndKeepsFilesWrittenInPlace) {
  ScratchDirectory dir;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_symlink("real/target.png", dir / "f000.png");
  writeFile(dir / "f001.png", bytesOf("shared"));
  std::filesystem::create_hard_link(dir / "f001.png", dir / "shared.png");
  std::filesystem::create_directory(dir / "f002.png");
  std::string error;
  EXPECT_FALSE(writeFrameSet(threeFiles(dir), 0644, error));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "f000.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "real/target.png"));
  EXPECT_EQ(readFile(dir / "shared.png"), bytesOf("one"));
  EXPECT_EQ(readFile(dir / "f001.png"), bytesOf("one"));
}

}  // namespace
