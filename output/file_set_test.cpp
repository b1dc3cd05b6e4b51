#include "output/file_set.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "scratch.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// What writing the set came to: "" when it is complete, else the message.
std::string writeSet(std::span<const SetFile> files, mode_t mode) {
  Done written = writeFileSet(files, mode);
  return written ? "" : written.refusal().message;
}

std::vector<SetFile> threeFiles(const ScratchDirectory& dir) {
  return {{(dir / "f000.png").string(), bytesOf("zero")},
          {(dir / "f001.png").string(), bytesOf("one")},
          {(dir / "f002.png").string(), bytesOf("two")}};
}

// Writing at most `bytes` into any file, as `ulimit -f` does; a larger
// write fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousAction_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previousAction_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  sighandler_t previousAction_;
};

TEST(FileSet, WritesEveryFileWhole) {
  ScratchDirectory dir;
  writeFile(dir / "f001.png", bytesOf("old contents"));
  ASSERT_EQ(writeSet(threeFiles(dir), 0644), "");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"f000.png", "f001.png", "f002.png"}));
  EXPECT_EQ(readFile(dir / "f001.png"), bytesOf("one"));
}

// The third file cannot be made (a directory has its name): the frames
// before it were never put in place, so the old files keep their bytes, no
// new file is left, and no temporary file either.
TEST(FileSet, ASetThatCannotBeCompletedChangesNoFile) {
  std::string error;
  ScratchDirectory dir;
  writeFile(dir / "f000.png", bytesOf("old zero"));
  writeFile(dir / "f001.png", bytesOf("old one"));
  fs::create_directory(dir / "f002.png");
  writeFile(dir / "other.png", bytesOf("other"));
  error = writeSet(threeFiles(dir), 0644);
  EXPECT_EQ(error, "could not create " + (dir / "f002.png").string() +
                       ": Is a directory; no file is changed");
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"f000.png", "f001.png", "f002.png", "other.png"}));
  EXPECT_EQ(readFile(dir / "f000.png"), bytesOf("old zero"));
  EXPECT_EQ(readFile(dir / "f001.png"), bytesOf("old one"));

  // A frame that does not fit (the file-size limit) fails while it is
  // written: the same.
  fs::remove(dir / "f002.png");
  std::vector<SetFile> files = threeFiles(dir);
  files[1].bytes.assign(4096, 1);
  {
    FileSizeLimit limit(1024);
    error = writeSet(files, 0644);
  }
  EXPECT_EQ(error, "could not write " + (dir / "f001.png").string() +
                       ": File too large; no file is changed");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"f000.png", "f001.png", "other.png"}));
  EXPECT_EQ(readFile(dir / "f000.png"), bytesOf("old zero"));
  EXPECT_EQ(readFile(dir / "f001.png"), bytesOf("old one"));
}

// Through a link the file written is the one linked to. A file with another
// hard link is written in place, which cannot be taken back, so it waits
// until every other frame is complete: a failure before then leaves it too.
TEST(FileSet, LinksAreFollowedAndFilesWrittenInPlaceWaitForTheRest) {
  std::string error;
  ScratchDirectory dir;
  fs::create_directory(dir / "real");
  fs::create_symlink("real/target.png", dir / "f000.png");
  writeFile(dir / "f001.png", bytesOf("shared"));
  fs::create_hard_link(dir / "f001.png", dir / "shared.png");
  fs::create_directory(dir / "f002.png");
  error = writeSet(threeFiles(dir), 0644);
  EXPECT_NE(error, "");
  EXPECT_TRUE(fs::is_symlink(dir / "f000.png"));
  EXPECT_TRUE(fs::is_empty(dir / "real"));
  EXPECT_EQ(readFile(dir / "shared.png"), bytesOf("shared"));

  fs::remove(dir / "f002.png");
  ASSERT_EQ(writeSet(threeFiles(dir), 0644), "");
  EXPECT_TRUE(fs::is_symlink(dir / "f000.png"));
  EXPECT_EQ(readFile(dir / "real/target.png"), bytesOf("zero"));
  EXPECT_EQ(readFile(dir / "shared.png"), bytesOf("one"));
}

// A file written in place that fails is cut short and said to be changed;
// every frame that went through a temporary file is abandoned.
TEST(FileSet, AFailureWritingInPlaceChangesOnlyThatFile) {
  std::string error;
  ScratchDirectory dir;
  writeFile(dir / "f000.png", bytesOf("old zero"));
  writeFile(dir / "f001.png", bytesOf("shared"));
  fs::create_hard_link(dir / "f001.png", dir / "shared.png");
  std::vector<SetFile> files = threeFiles(dir);
  files[1].bytes.assign(4096, 1);
  {
    FileSizeLimit limit(1024);
    error = writeSet(files, 0644);
  }
  EXPECT_EQ(error, "could not write " + (dir / "f001.png").string() +
                       ": File too large; no file is changed but " + (dir / "f001.png").string());
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"f000.png", "f001.png", "shared.png"}));
  EXPECT_EQ(readFile(dir / "f000.png"), bytesOf("old zero"));
  EXPECT_EQ(fs::file_size(dir / "shared.png"), 1024u);
}

// With a device among the targets each frame is put in place at once. A
// failure then removes only the new files: a file replaced keeps its new
// frame (its old one is gone), and the device stays.
TEST(FileSet, WithADeviceAmongTheTargetsOnlyNewFilesAreRemoved) {
  std::string error;
  if (!fs::exists("/dev/null")) GTEST_SKIP() << "no /dev/null";
  ScratchDirectory dir;
  writeFile(dir / "f000.png", bytesOf("old zero"));
  fs::create_directory(dir / "f003.png");
  std::vector<SetFile> files = threeFiles(dir);
  files[1].name = "/dev/null";
  files.push_back({(dir / "f003.png").string(), bytesOf("three")});
  error = writeSet(files, 0644);
  EXPECT_EQ(error, "could not create " + (dir / "f003.png").string() +
                       ": Is a directory; no file is changed but " + (dir / "f000.png").string());
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"f000.png", "f003.png"}));
  EXPECT_EQ(readFile(dir / "f000.png"), bytesOf("zero"));
  EXPECT_TRUE(fs::exists("/dev/null"));
}

}  // namespace
