#include "system/system_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "scratch.h"
#include "system/signals.h"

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

// Each call gives the errno of its failure as its value, with nothing left
// for the caller to read from errno afterwards.
TEST(SystemCalls, GiveTheErrnoOfTheirFailure) {
  ScratchDirectory dir;
  const std::string missing = (dir / "nosuchdir" / "x").string();
  std::string pattern = (dir / "nosuchdir" / ".x.XXXXXX").string();
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::array<std::uint8_t, 4> buffer{};
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  struct Case {
    const char* call;
    int error, expected;
  };
  const Case cases[] = {
      {"open of a name in no directory", openRetrying(missing.c_str(), O_RDONLY).error, ENOENT},
      {"open of a directory for writing", openRetrying(dir.path().c_str(), O_WRONLY).error, EISDIR},
      {"mkostemp in no directory", makeUniqueFile(pattern, O_CLOEXEC).error, ENOENT},
      {"fcntl of no descriptor", duplicateDescriptor(-1, 3).error, EBADF},
      {"fstat of no descriptor", fileStatus(-1).error, EBADF},
      {"read of a pipe's write end", readSome(ends[1], buffer).error, EBADF},
      {"lseek of a pipe", seekTo(ends[0], 1), ESPIPE},
      {"faccessat of a name in no directory", checkAccess(missing, W_OK), ENOENT},
      {"fchown of no descriptor", changeOwner(-1, 0, 0), EBADF},
      {"fchmod of no descriptor", changeMode(-1, 0600), EBADF},
      {"fsync of a pipe", syncFile(ends[1]), EINVAL},
      {"close of no descriptor", closeDescriptor(-1), EBADF},
      {"rename of a name in no directory", renameFile(missing, (dir / "y").string()), ENOENT},
      {"sigaction of SIGKILL", changeSignalAction(SIGKILL, &action, nullptr), EINVAL},
  };
  ::close(ends[0]);
  ::close(ends[1]);
  for (const Case& c : cases) EXPECT_EQ(c.error, c.expected) << c.call;
}

// A file made, written, read back and put in place through the calls, each
// giving its value and no error.
TEST(SystemCalls, GiveTheirValueWhenTheySucceed) {
  ScratchDirectory dir;
  const std::string given = (dir / ".out.XXXXXX").string();
  std::string pattern = given;
  const SystemCall<int> made = makeUniqueFile(pattern, O_CLOEXEC);
  ASSERT_TRUE(made);
  EXPECT_NE(pattern, given);  // the name made, in the pattern
  EXPECT_EQ(pattern.substr(0, given.size() - 6), given.substr(0, given.size() - 6));
  ASSERT_EQ(writeAll(*made, "abcdef"), 0);

  EXPECT_EQ(seekTo(*made, 2), 0);
  std::array<std::uint8_t, 8> buffer{};
  const SystemCall<std::size_t> got = readSome(*made, buffer);
  EXPECT_EQ(got.error, 0);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(*got)), "cdef");
  const SystemCall<std::size_t> end = readSome(*made, buffer);
  EXPECT_TRUE(end.ok() && *end == 0);  // the end of the file is no error

  EXPECT_EQ(changeMode(*made, 0640), 0);
  const SystemCall<struct stat> status = fileStatus(*made);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->st_size, 6);
  EXPECT_EQ(status->st_mode & 07777, 0640U);

  const SystemCall<int> copy = duplicateDescriptor(*made, 10);
  ASSERT_TRUE(copy);
  EXPECT_GE(*copy, 10);
  EXPECT_NE(::fcntl(*copy, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(closeDescriptor(*copy), 0);
  EXPECT_EQ(syncFile(*made), 0);
  EXPECT_EQ(closeDescriptor(*made), 0);

  const std::string placed = (dir / "out").string();
  EXPECT_EQ(renameFile(pattern, placed), 0);
  EXPECT_EQ(checkAccess(placed, R_OK), 0);
  const SystemCall<int> opened = openRetrying(placed.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(opened);
  EXPECT_EQ(readFile(placed), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e', 'f'}));
  EXPECT_EQ(closeDescriptor(*opened), 0);
}

// A peek copies the bytes waiting in a pipe, as many as are asked or as are
// there, and leaves them for the next read; an emptied pipe without writers
// gives 0, and a file that is no pipe EINVAL.
TEST(PeekPipe, CopiesWhatWaitsAndLeavesIt) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(writeAll(ends[1], "ID3abc"), 0);
  std::array<std::uint8_t, 4> first{};
  SystemCall<std::size_t> peeked = peekPipe(ends[0], first);
  ASSERT_TRUE(peeked);
  EXPECT_EQ(std::string(first.begin(), first.begin() + static_cast<long>(*peeked)), "ID3a");
  std::array<std::uint8_t, 16> more{};
  peeked = peekPipe(ends[0], more);
  ASSERT_TRUE(peeked);
  EXPECT_EQ(*peeked, 6u);
  const SystemCall<std::size_t> got = readSome(ends[0], more);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(more.begin(), more.begin() + static_cast<long>(*got)), "ID3abc");
  ::close(ends[1]);
  peeked = peekPipe(ends[0], first);
  EXPECT_TRUE(peeked.ok() && *peeked == 0);
  ::close(ends[0]);

  ScratchDirectory dir;
  writeFile(dir / "file", std::vector<std::uint8_t>{'I', 'D', '3'});
  const SystemCall<int> file = openRetrying((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(file);
  EXPECT_EQ(peekPipe(*file, first).error, EINVAL);
  EXPECT_EQ(closeDescriptor(*file), 0);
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

// Taking the pages of memory at once keeps what it holds, whatever the
// range: fresh memory stays zero, written memory keeps its bytes, and
// ranges within a page, or empty, are left alone.
TEST(PopulateMemory, KeepsWhatTheMemoryHolds) {
  std::vector<std::uint8_t> fresh(std::size_t{3} << 20);
  populateMemory(fresh.data() + 1, fresh.size() - 1);
  EXPECT_TRUE(std::all_of(fresh.begin(), fresh.end(), [](std::uint8_t b) { return b == 0; }));
  std::vector<std::uint8_t> written(std::size_t{1} << 20);
  for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<std::uint8_t> before = written;
  for (const auto& [from, bytes] :
       {std::pair<std::size_t, std::size_t>{3, written.size() - 3}, {100, 10}, {5000, 0}}) {
    populateMemory(written.data() + from, bytes);
    EXPECT_TRUE(written == before) << from << " " << bytes;
  }
}
