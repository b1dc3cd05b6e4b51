#include "system/system_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

TEST(WriteAll, WritesEverythingOrSaysWhyNot) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // More than a pipe takes at once, read while it is written.
  const std::string text(200000, 'x');
  pid_t writer = ::fork();
  if (writer == 0) {
    ::close(ends[0]);
    ::_exit(writeAll(ends[1], text));
  }
  ::close(ends[1]);
  std::string received;
  char buffer[65536];
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
    received.append(buffer, static_cast<std::size_t>(got));
  ::close(ends[0]);
  int status = 0;
  ::waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(received, text);

  int full = ::open("/dev/full", O_WRONLY);
  if (full >= 0) {
    EXPECT_EQ(writeAll(full, text), ENOSPC);
    ::close(full);
  }
  EXPECT_EQ(writeAll(-1, text), EBADF);
  EXPECT_EQ(writeAll(-1, std::string_view()), 0);  // nothing to write cannot fail
}

// Run in a child, which may close its own standard descriptors.
TEST(OpenClosedStandardStreams, FillsEveryGapWithDevNullAndLeavesOpenOnesAlone) {
  struct stat devNull {};
  ASSERT_EQ(::stat("/dev/null", &devNull), 0);
  for (const std::vector<int>& closed :
       std::vector<std::vector<int>>{{0}, {2}, {1, 2}, {0, 1, 2}}) {
    pid_t child = ::fork();
    if (child == 0) {
      int keep = ::fcntl(1, F_DUPFD, 10);  // to tell whether 1 stayed as it was
      struct stat before {};
      ::fstat(1, &before);
      for (int fd : closed) ::close(fd);
      if (openClosedStandardStreams() != 0) ::_exit(10);
      for (int fd = 0; fd <= 2; ++fd) {
        struct stat now {};
        if (::fstat(fd, &now) != 0) ::_exit(20 + fd);
        const bool wasClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
        if (wasClosed && (now.st_rdev != devNull.st_rdev || now.st_ino != devNull.st_ino))
          ::_exit(30 + fd);
      }
      struct stat one {};
      ::fstat(1, &one);
      bool oneClosed = std::find(closed.begin(), closed.end(), 1) != closed.end();
      if (!oneClosed && (one.st_ino != before.st_ino || one.st_dev != before.st_dev)) ::_exit(40);
      // The next file opened does not take a standard number.
      int next = ::open("/dev/null", O_RDONLY);
      ::_exit(next > 2 && keep >= 0 ? 0 : 50);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "closed " << closed.size() << " starting at " << closed.front();
  }
}

// A stream of `length` bytes read with `limit`: whole up to the limit, and
// told apart when more follows it, from a pipe that a writer fills meanwhile.
TEST(ReadWhole, ReadsAStreamToItsEndOrOneByteBeyondTheLimit) {
  struct Case {
    std::size_t length, limit;
    std::size_t held;
    bool longer;
  };
  const Case cases[] = {
      {0, 100, 0, false},
      {200000, 200000, 200000, false},  // exactly the limit
      {200001, 200000, 200000, true},
      {70000, 1000000, 70000, false},  // the store grows past its first size
  };
  for (const Case& c : cases) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::vector<std::uint8_t> bytes(c.length);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
    pid_t writer = ::fork();
    if (writer == 0) {
      ::close(ends[0]);
      ::_exit(writeAll(ends[1], bytes) == 0 ? 0 : 1);  // cut off past the limit
    }
    ::close(ends[1]);
    StreamRead read = readWhole(ends[0], c.limit);
    ::close(ends[0]);
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(read.longer, c.longer) << c.length;
    ASSERT_EQ(read.bytes.size(), c.held) << c.length;
    EXPECT_TRUE(std::equal(read.bytes.begin(), read.bytes.end(), bytes.begin())) << c.length;
  }
  const int directory = ::open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  EXPECT_EQ(readWhole(directory, 10).error, EISDIR);
  ::close(directory);
}

}  // namespace
