#include "output/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::uint8_t> NEW_BYTES = {'n', 'e', 'w'};
const std::vector<std::uint8_t> OLD_BYTES = {'o', 'l', 'd', '!'};

std::optional<OutputFile> create(const fs::path& target, mode_t mode = 0666) {
  std::string error;
  auto file = OutputFile::create(target.string(), mode, error);
  EXPECT_TRUE(file.has_value()) << error;
  return file;
}

mode_t modeOf(const fs::path& p) {
  struct stat s {};
  ::stat(p.c_str(), &s);
  return s.st_mode & 07777;
}

TEST(OutputFile, NothingAppearsUnderTheTargetNameUntilCommit) {
  ScratchDirectory dir;
  auto file = create(dir / "out.wav");
  ASSERT_TRUE(file->usesTemporaryFile());
  ASSERT_TRUE(file->write(NEW_BYTES));
  EXPECT_FALSE(fs::exists(dir / "out.wav"));
  ASSERT_EQ(dir.entries().size(), 1u);
  EXPECT_EQ(dir.entries()[0].rfind(".out.wav.", 0), 0u);
  ASSERT_TRUE(file->commit()) << file->error();
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
  EXPECT_EQ(readFile(dir / "out.wav"), NEW_BYTES);
}

TEST(OutputFile, AbandonedOutputLeavesAnExistingTargetAsItWas) {
  ScratchDirectory dir;
  writeFile(dir / "out.wav", OLD_BYTES);
  {
    auto file = create(dir / "out.wav");
    ASSERT_TRUE(file->write(NEW_BYTES));
  }  // destroyed without commit
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
  EXPECT_EQ(readFile(dir / "out.wav"), OLD_BYTES);
}

// A finished file is complete but not yet in place: the target keeps its
// old bytes until place(), and abandon() still removes the temporary file.
TEST(OutputFile, FinishedFileWaitsBesideTheTargetUntilPlaced) {
  ScratchDirectory dir;
  writeFile(dir / "kept", OLD_BYTES);
  writeFile(dir / "out", OLD_BYTES);
  auto abandoned = create(dir / "kept");
  auto placed = create(dir / "out");
  ASSERT_TRUE(abandoned->write(NEW_BYTES) && abandoned->finish()) << abandoned->error();
  ASSERT_TRUE(placed->write(NEW_BYTES) && placed->finish()) << placed->error();
  EXPECT_FALSE(placed->write(NEW_BYTES));
  EXPECT_EQ(dir.entries().size(), 4u);
  EXPECT_EQ(readFile(dir / "out"), OLD_BYTES);

  abandoned->abandon();
  EXPECT_EQ(dir.entries().size(), 3u);
  ASSERT_TRUE(placed->place()) << placed->error();
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"kept", "out"}));
  EXPECT_EQ(readFile(dir / "kept"), OLD_BYTES);
  EXPECT_EQ(readFile(dir / "out"), NEW_BYTES);
}

// A target that would be written in place is not touched when that is
// refused: no file is opened, no error given.
TEST(OutputFile, RefusedInPlaceLeavesTheTargetUntouched) {
  ScratchDirectory dir;
  writeFile(dir / "a", OLD_BYTES);
  fs::create_hard_link(dir / "a", dir / "b");
  for (const fs::path& target : {dir / "a", fs::path("/dev/null"), fs::path("-")}) {
    std::string error;
    EXPECT_FALSE(OutputFile::create(target.string(), 0666, error, InPlace::Refused)) << target;
    EXPECT_EQ(error, "") << target;
  }
  EXPECT_EQ(readFile(dir / "a"), OLD_BYTES);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a", "b"}));
  std::string error;
  auto file = OutputFile::create((dir / "c").string(), 0666, error, InPlace::Refused);
  ASSERT_TRUE(file) << error;
  EXPECT_TRUE(file->usesTemporaryFile());
}

// Every output not yet in place is removed by a signal, however many wait
// finished at once and in whatever order others were abandoned.
TEST(OutputFile, ASignalRemovesEveryPendingOutput) {
  ScratchDirectory dir;
  writeFile(dir / "old1", OLD_BYTES);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (installOutputSignalHandlers()) ::_exit(3);
    std::string error;
    std::vector<OutputFile> outputs;
    outputs.reserve(4);
    for (const char* name : {"new0", "old1", "new2", "new3"}) {
      auto file = OutputFile::create((dir / name).string(), 0666, error);
      if (!file || !file->write(NEW_BYTES)) ::_exit(4);
      outputs.push_back(std::move(*file));
    }
    if (!outputs[0].finish() || !outputs[1].finish()) ::_exit(5);
    outputs[2].abandon();
    ::raise(SIGTERM);
    ::_exit(6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"old1"});
  EXPECT_EQ(readFile(dir / "old1"), OLD_BYTES);
}

TEST(OutputFile, NewFileGetsTheRequestedModeLessUmaskReplacedFileKeepsItsMode) {
  ScratchDirectory dir;
  mode_t previous = ::umask(022);
  auto fresh = create(dir / "fresh", 0666);
  ASSERT_TRUE(fresh->commit());
  EXPECT_EQ(modeOf(dir / "fresh"), 0644u);
  auto owner = create(dir / "owner", 0600);
  ASSERT_TRUE(owner->commit());
  EXPECT_EQ(modeOf(dir / "owner"), 0600u);
  ::umask(previous);

  writeFile(dir / "kept", OLD_BYTES);
  ::chmod((dir / "kept").c_str(), 0640);
  auto replaced = create(dir / "kept", 0666);
  ASSERT_TRUE(replaced->commit());
  EXPECT_EQ(modeOf(dir / "kept"), 0640u);
}

TEST(OutputFile, SymbolicLinkStaysAndItsTargetIsReplaced) {
  ScratchDirectory dir;
  fs::create_directory(dir / "real");
  writeFile(dir / "real" / "target", OLD_BYTES);
  fs::create_symlink("real/target", dir / "link");
  fs::create_symlink("real/missing", dir / "dangling");
  auto file = create(dir / "link");
  ASSERT_TRUE(file->write(NEW_BYTES));
  ASSERT_TRUE(file->commit());
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(readFile(dir / "real" / "target"), NEW_BYTES);

  auto dangling = create(dir / "dangling");
  ASSERT_TRUE(dangling->commit());
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_TRUE(fs::exists(dir / "real" / "missing"));
}

TEST(OutputFile, HardLinkedTargetIsWrittenInPlaceSoLinksStayShared) {
  ScratchDirectory dir;
  writeFile(dir / "a", OLD_BYTES);
  fs::create_hard_link(dir / "a", dir / "b");
  auto file = create(dir / "a");
  EXPECT_FALSE(file->usesTemporaryFile());
  ASSERT_TRUE(file->write(NEW_BYTES));
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(readFile(dir / "b"), NEW_BYTES);
}

// Even a name that fills the directory's name limit gets a temporary file
// beside it, so a failed run leaves the old file whole.
TEST(OutputFile, LongNameStillReplacesThroughATemporaryFile) {
  ScratchDirectory dir;
  const std::string longName(static_cast<std::size_t>(::pathconf(dir.path().c_str(), _PC_NAME_MAX)),
                             'w');
  writeFile(dir / longName, OLD_BYTES);
  {
    auto file = create(dir / longName);
    EXPECT_TRUE(file->usesTemporaryFile());
    ASSERT_TRUE(file->write(NEW_BYTES));
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{longName});
  EXPECT_EQ(readFile(dir / longName), OLD_BYTES);

  auto done = create(dir / longName);
  ASSERT_TRUE(done->write(NEW_BYTES));
  ASSERT_TRUE(done->commit());
  EXPECT_EQ(readFile(dir / longName), NEW_BYTES);
}

// The file grows by whole buffers only: every write but the last is
// OUTPUT_BUFFER_BYTES long.
TEST(OutputFile, WritesInPiecesOfTheWholeBuffer) {
  ScratchDirectory dir;
  auto file = create(dir / "out.dat");
  const auto temporarySize = [&] { return fs::file_size(dir / dir.entries().at(0)); };
  const std::vector<std::uint8_t> frame(16000, 7);
  std::size_t written = 0;
  while (written + frame.size() < OUTPUT_BUFFER_BYTES) {
    ASSERT_TRUE(file->write(frame));
    written += frame.size();
  }
  EXPECT_EQ(temporarySize(), 0u);
  ASSERT_TRUE(file->write(frame));
  written += frame.size();
  EXPECT_EQ(temporarySize(), OUTPUT_BUFFER_BYTES);
  std::vector<std::uint8_t> large(2 * OUTPUT_BUFFER_BYTES + 5, 9);
  ASSERT_TRUE(file->write(large));
  written += large.size();
  EXPECT_EQ(temporarySize(), 3 * OUTPUT_BUFFER_BYTES);
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(fs::file_size(dir / "out.dat"), written);
}

// "-" and the names of descriptor 1 write through it, whatever it is open on.
TEST(OutputFile, StandardOutputIsWrittenThroughDescriptorOne) {
  ScratchDirectory dir;
  for (const std::string name : {"-", "/dev/stdout", "/proc/self/fd/1"}) {
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    writeFile(dir / "stdout", OLD_BYTES);
    const int redirected = ::open((dir / "stdout").c_str(), O_WRONLY | O_APPEND);
    ::dup2(redirected, STDOUT_FILENO);
    ::close(redirected);
    {
      auto file = create(name);
      EXPECT_TRUE(file->isStandardOutput()) << name;
      EXPECT_FALSE(file->usesTemporaryFile()) << name;
      EXPECT_TRUE(file->write(NEW_BYTES) && file->commit()) << file->error();
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::vector<std::uint8_t> expected = OLD_BYTES;
    expected.insert(expected.end(), NEW_BYTES.begin(), NEW_BYTES.end());
    EXPECT_EQ(readFile(dir / "stdout"), expected) << name;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"stdout"}) << name;
  }
}

TEST(OutputFile, WriteErrorIsReportedAndDevicesAreNeverRemoved) {
  auto full = create("/dev/full");
  ASSERT_TRUE(full.has_value());
  std::vector<std::uint8_t> block(1 << 17, 1);
  bool ok = full->write(block) && full->commit();
  EXPECT_FALSE(ok);
  EXPECT_NE(full->error().find("/dev/full"), std::string::npos);
  EXPECT_TRUE(fs::exists("/dev/full"));
}

// A FIFO and a descriptor reached through /proc are written as they are:
// nothing is renamed over them and nothing removes them.
TEST(OutputFile, NonRegularTargetsAreWrittenInPlace) {
  ScratchDirectory dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::vector<std::uint8_t> received;
  std::thread reader([&] { received = readFile(dir / "fifo"); });
  {
    auto fifo = create(dir / "fifo");
    ASSERT_TRUE(fifo.has_value());
    EXPECT_FALSE(fifo->usesTemporaryFile());
    ASSERT_TRUE(fifo->write(NEW_BYTES));
    EXPECT_TRUE(fifo->commit()) << fifo->error();
  }
  reader.join();
  EXPECT_EQ(received, NEW_BYTES);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"fifo"});

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto pipe = create("/proc/self/fd/" + std::to_string(fds[1]));
  ASSERT_TRUE(pipe.has_value());
  ASSERT_TRUE(pipe->write(NEW_BYTES));
  ASSERT_TRUE(pipe->commit()) << pipe->error();
  ::close(fds[1]);
  std::vector<std::uint8_t> got(16);
  ssize_t n = ::read(fds[0], got.data(), got.size());
  ::close(fds[0]);
  got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(got, NEW_BYTES);
}

TEST(OutputFile, MissingDirectoryIsAnErrorNamingTheTarget) {
  ScratchDirectory dir;
  std::string error;
  auto file = OutputFile::create((dir / "no" / "such.wav").string(), 0666, error);
  EXPECT_FALSE(file.has_value());
  EXPECT_NE(error.find("such.wav"), std::string::npos);
}

TEST(OutputFile, EmptyNameIsAnErrorAndMakesNoFile) {
  ScratchDirectory dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());  // where a temporary file would appear
  std::string error;
  auto file = OutputFile::create("", 0666, error);
  fs::current_path(previous);
  EXPECT_FALSE(file.has_value());
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(dir.entries().empty());
}

TEST(OutputFile, IdentityFollowsLinks) {
  ScratchDirectory dir;
  writeFile(dir / "a", OLD_BYTES);
  fs::create_symlink("a", dir / "l");
  EXPECT_EQ(fileIdentity((dir / "a").string()), fileIdentity((dir / "l").string()));
  EXPECT_EQ(fileIdentity((dir / "none").string()), std::nullopt);
}

}  // namespace
