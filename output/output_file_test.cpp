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

#include "scratch.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::uint8_t> NEW_BYTES = {'n', 'e', 'w'};
// One byte longer than NEW_BYTES, so new bytes laid over the old without truncation would read
// "new!" and fail the comparison.
const std::vector<std::uint8_t> OLD_BYTES = {'o', 'l', 'd', '!'};

// What a step came to: "" when it was done, else the message.
std::string why(const Done& step) { return step ? "" : step.refusal().message; }

// Writes all of `bytes` and commits: what that came to, as why() says it.
std::string writeAndCommit(OutputFile& file, std::span<const std::uint8_t> bytes) {
  Done step = file.write(bytes);
  // Committing only after a good write keeps the first refusal as the one reported.
  if (step) step = file.commit();
  return why(step);
}

// Opens a target that is expected to open. A refusal is recorded as a test failure and comes back
// as nullopt; EXPECT serves here because ASSERT returns without a value, which a function with a
// result cannot do.
std::optional<OutputFile> create(const fs::path& target, mode_t mode = 0666) {
  Result<OutputFile> file = OutputFile::create(target.string(), mode);
  EXPECT_TRUE(file.ok()) << file.refusal().message;
  if (!file) return std::nullopt;
  // An OutputFile can be moved but not copied, so the value is taken out of an expiring result.
  return std::move(file).value();
}

mode_t modeOf(const fs::path& p) {
  // Zeroed first, so a name that stat cannot find reads as mode 0.
  struct stat s {};
  ::stat(p.c_str(), &s);
  // Keeps the set-ID and sticky bits besides the nine permission bits and drops the file type.
  return s.st_mode & 07777;
}

TEST(OutputFile, NothingAppearsUnderTheTargetNameUntilCommit) {
  ScratchDirectory dir;
  auto file = create(dir / "out.wav");
  ASSERT_TRUE(file->usesTemporaryFile());
  ASSERT_TRUE(file->write(NEW_BYTES));
  EXPECT_FALSE(fs::exists(dir / "out.wav"));
  // The single entry is the temporary file. mkstemp picks the last six characters, so only the
  // start of the name can be compared.
  ASSERT_EQ(dir.entries().size(), 1u);
  EXPECT_EQ(dir.entries()[0].rfind(".out.wav.", 0), 0u);
  ASSERT_EQ(why(file->commit()), "");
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
  // Both outputs are finished before either is settled, which is how several outputs can wait
  // together.
  ASSERT_TRUE(abandoned->write(NEW_BYTES) && abandoned->finish());
  ASSERT_TRUE(placed->write(NEW_BYTES) && placed->finish());
  // A finished file takes no more bytes.
  EXPECT_FALSE(placed->write(NEW_BYTES));
  // Two old targets and two temporary files.
  EXPECT_EQ(dir.entries().size(), 4u);
  EXPECT_EQ(readFile(dir / "out"), OLD_BYTES);

  abandoned->abandon();
  // Only the temporary file of "kept" went; the one for "out" still waits.
  EXPECT_EQ(dir.entries().size(), 3u);
  ASSERT_EQ(why(placed->place()), "");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"kept", "out"}));
  EXPECT_EQ(readFile(dir / "kept"), OLD_BYTES);
  EXPECT_EQ(readFile(dir / "out"), NEW_BYTES);
}

// A target that would be written in place is not touched when that is
// refused: no file is opened, and the refusal says only that.
TEST(OutputFile, RefusedInPlaceLeavesTheTargetUntouched) {
  ScratchDirectory dir;
  writeFile(dir / "a", OLD_BYTES);
  fs::create_hard_link(dir / "a", dir / "b");
  // One target for each route without a temporary file: "a" has a second hard link (in place),
  // /dev/null is a device, and "-" is standard output.
  for (const fs::path& target : {dir / "a", fs::path("/dev/null"), fs::path("-")}) {
    Result<OutputFile> file = OutputFile::create(target.string(), 0666, InPlace::Refused);
    ASSERT_FALSE(file) << target;
    EXPECT_EQ(file.refusal().kind, RefusalKind::InPlaceOnly) << target;
  }
  EXPECT_EQ(readFile(dir / "a"), OLD_BYTES);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a", "b"}));
  // Nothing exists under "c", so a temporary file will do and InPlace::Refused has nothing to
  // refuse. It is opened after the listing above, which its temporary file would otherwise join.
  Result<OutputFile> file = OutputFile::create((dir / "c").string(), 0666, InPlace::Refused);
  ASSERT_TRUE(file) << file.refusal().message;
  EXPECT_TRUE(file->usesTemporaryFile());
}

// Every output not yet in place is removed by a signal, however many wait
// finished at once and in whatever order others were abandoned.
TEST(OutputFile, ASignalRemovesEveryPendingOutput) {
  ScratchDirectory dir;
  writeFile(dir / "old1", OLD_BYTES);
  // The signal has to end a process, so a child installs the handlers and dies while the parent
  // looks at what is left in the directory.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves through _exit, so neither the destructors nor the test framework's own exit
    // work runs in it. Each step has its own status, which the parent prints if no signal ended
    // the child.
    if (!installOutputSignalHandlers()) ::_exit(3);
    std::vector<OutputFile> outputs;
    outputs.reserve(4);
    for (const char* name : {"new0", "old1", "new2", "new3"}) {
      Result<OutputFile> file = OutputFile::create((dir / name).string(), 0666);
      if (!file || !file->write(NEW_BYTES)) ::_exit(4);
      // The output moves into the vector after its temporary file was made, so the handler must
      // still find that file once the object has a new address.
      outputs.push_back(std::move(*file));
    }
    if (!outputs[0].finish() || !outputs[1].finish()) ::_exit(5);
    // At the signal two outputs are finished, "new2" is abandoned and "new3" still has its bytes
    // in the buffer. Dropping one from the middle checks that the others stay registered.
    outputs[2].abandon();
    ::raise(SIGTERM);
    ::_exit(6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Status 6 would mean that raise() came back and the signal did not end the child.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  // The new names never appeared and the temporary files are gone; "old1" stays because its
  // replacement was finished but not placed.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"old1"});
  EXPECT_EQ(readFile(dir / "old1"), OLD_BYTES);
}

TEST(OutputFile, NewFileGetsTheRequestedModeLessUmaskReplacedFileKeepsItsMode) {
  ScratchDirectory dir;
  // A fixed mask makes the modes predictable: 0666 less 022 is 0644, while 0600 has no bits that
  // 022 would clear.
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
  // The 0666 asked for here must lose to the 0640 the file already has.
  auto replaced = create(dir / "kept", 0666);
  ASSERT_TRUE(replaced->commit());
  EXPECT_EQ(modeOf(dir / "kept"), 0640u);
}

TEST(OutputFile, SymbolicLinkStaysAndItsTargetIsReplaced) {
  ScratchDirectory dir;
  fs::create_directory(dir / "real");
  writeFile(dir / "real" / "target", OLD_BYTES);
  // A relative link is resolved from the directory that holds it, not from the working directory.
  fs::create_symlink("real/target", dir / "link");
  // Only the last part is missing: "real" exists, so a write through this link has a place to
  // land.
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

// A rename would give "a" a new inode and leave "b" with the old bytes. Reading "b" after writing
// "a" shows that both names still share one file.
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

// A target written in place is cut only as its first bytes are written:
// given up before that, it is left whole; finished with no bytes at all,
// it is empty.
TEST(OutputFile, TargetWrittenInPlaceIsCutOnlyAtItsFirstBytes) {
  ScratchDirectory dir;
  writeFile(dir / "a", OLD_BYTES);
  fs::create_hard_link(dir / "a", dir / "b");
  {
    auto file = create(dir / "a");
    ASSERT_TRUE(file && !file->usesTemporaryFile());
    ASSERT_TRUE(file->write(NEW_BYTES));  // held in the buffer
    EXPECT_EQ(readFile(dir / "b"), OLD_BYTES);
  }
  EXPECT_EQ(readFile(dir / "b"), OLD_BYTES);
  auto empty = create(dir / "a");
  ASSERT_TRUE(empty && empty->commit());
  EXPECT_EQ(readFile(dir / "b"), std::vector<std::uint8_t>{});
}

// Even a name that fills the directory's name limit gets a temporary file
// beside it, so a failed run leaves the old file whole.
TEST(OutputFile, LongNameStillReplacesThroughATemporaryFile) {
  ScratchDirectory dir;
  // With a limit of 255 this is 255 characters, so the dot and the seven-character suffix fit only
  // if the name is cut in the pattern.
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

  // The cut applies to the temporary name alone: the commit must land under the full one.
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
  // Works because the temporary file is the only entry until the commit.
  const auto temporarySize = [&] { return fs::file_size(dir / dir.entries().at(0)); };
  const std::vector<std::uint8_t> frame(16000, 7);
  std::size_t written = 0;
  // Stops after 65 frames, at 1,040,000 bytes: one more would make 1,056,000 and pass the
  // 1,048,576 of the buffer.
  while (written + frame.size() < OUTPUT_BUFFER_BYTES) {
    ASSERT_TRUE(file->write(frame));
    written += frame.size();
  }
  EXPECT_EQ(temporarySize(), 0u);
  // This frame fills the buffer, which is written once; 7,424 bytes stay behind.
  ASSERT_TRUE(file->write(frame));
  written += frame.size();
  EXPECT_EQ(temporarySize(), OUTPUT_BUFFER_BYTES);
  // The 7,424 waiting bytes and these 2,097,157 make two more whole buffers and leave 7,429 for
  // the commit.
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
    // Text still held by stdio would otherwise come out after the switch and land in the test's
    // file.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    writeFile(dir / "stdout", OLD_BYTES);
    // Append mode and no truncation put the new bytes after the old ones, so the result shows that
    // the descriptor was used as it stood and the file was not opened afresh.
    const int redirected = ::open((dir / "stdout").c_str(), O_WRONLY | O_APPEND);
    ::dup2(redirected, STDOUT_FILENO);
    ::close(redirected);
    {
      // The inner block destroys the output before descriptor 1 is switched back.
      auto file = create(name);
      EXPECT_TRUE(file->isStandardOutput()) << name;
      EXPECT_FALSE(file->usesTemporaryFile()) << name;
      EXPECT_EQ(writeAndCommit(*file, NEW_BYTES), "") << name;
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
  // On Linux each write to /dev/full fails for lack of space. These 131,072 bytes fit in the
  // buffer, so write() succeeds and the failure comes out at the commit.
  std::vector<std::uint8_t> block(1 << 17, 1);
  EXPECT_NE(writeAndCommit(*full, block).find("/dev/full"), std::string::npos);
  EXPECT_TRUE(fs::exists("/dev/full"));
}

// A FIFO and a descriptor reached through /proc are written as they are:
// nothing is renamed over them and nothing removes them.
TEST(OutputFile, NonRegularTargetsAreWrittenInPlace) {
  ScratchDirectory dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::vector<std::uint8_t> received;
  // Opening a FIFO for writing waits until someone opens it for reading, so the reader needs a
  // thread of its own. It reads until the output closes its end.
  std::thread reader([&] { received = readFile(dir / "fifo"); });
  {
    auto fifo = create(dir / "fifo");
    ASSERT_TRUE(fifo.has_value());
    EXPECT_FALSE(fifo->usesTemporaryFile());
    ASSERT_TRUE(fifo->write(NEW_BYTES));
    EXPECT_EQ(why(fifo->commit()), "");
  }
  // The bytes belong to the reader until it has ended; only then may they be compared.
  reader.join();
  EXPECT_EQ(received, NEW_BYTES);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"fifo"});

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The name leads to the write end of the pipe, which has no path in a directory where a
  // temporary file could stand.
  auto pipe = create("/proc/self/fd/" + std::to_string(fds[1]));
  ASSERT_TRUE(pipe.has_value());
  ASSERT_TRUE(pipe->write(NEW_BYTES));
  ASSERT_EQ(why(pipe->commit()), "");
  ::close(fds[1]);
  // More room than the three bytes expected, so extra ones would show.
  std::vector<std::uint8_t> got(16);
  // With both write ends closed by now, an empty pipe would give 0 here instead of waiting.
  ssize_t n = ::read(fds[0], got.data(), got.size());
  ::close(fds[0]);
  // A failed read counts as no bytes and then fails the comparison.
  got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(got, NEW_BYTES);
}

// Through /proc, an open file is replaced under the name the kernel shows
// for it while that name leads to it; a file no name leads to (the one the
// replacement took the name of) is written as it is, reached only as the
// kernel resolves the link.
TEST(OutputFile, AnOpenFileThroughProcIsReplacedOrWrittenAsItIs) {
  ScratchDirectory dir;
  writeFile(dir / "open.dat", OLD_BYTES);
  const int fd = ::open((dir / "open.dat").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  {
    auto named = create(name);
    ASSERT_TRUE(named.has_value());
    EXPECT_TRUE(named->usesTemporaryFile());
    EXPECT_EQ(writeAndCommit(*named, NEW_BYTES), "");
    EXPECT_EQ(readFile(dir / "open.dat"), NEW_BYTES);
  }
  // The descriptor's file is no longer named; a file named as the kernel
  // shows it ("open.dat (deleted)") is no way to it either.
  fs::remove(dir / "open.dat");
  writeFile(dir / "open.dat (deleted)", OLD_BYTES);
  {
    auto removed = create(name);
    ASSERT_TRUE(removed.has_value());
    EXPECT_FALSE(removed->usesTemporaryFile());
    EXPECT_EQ(writeAndCommit(*removed, NEW_BYTES), "");
  }
  std::vector<std::uint8_t> got(16);
  const ssize_t n = ::pread(fd, got.data(), got.size(), 0);
  ::close(fd);
  got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(got, NEW_BYTES);
  EXPECT_EQ(readFile(dir / "open.dat (deleted)"), OLD_BYTES);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"open.dat (deleted)"});
}

TEST(OutputFile, MissingDirectoryIsAnErrorNamingTheTarget) {
  ScratchDirectory dir;
  // "no" does not exist, so there is no directory in which to make even the temporary file.
  Result<OutputFile> file = OutputFile::create((dir / "no" / "such.wav").string(), 0666);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.refusal().kind, RefusalKind::CannotCreate);
  EXPECT_NE(file.refusal().message.find("such.wav"), std::string::npos);
}

TEST(OutputFile, EmptyNameIsAnErrorAndMakesNoFile) {
  ScratchDirectory dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());  // where a temporary file would appear
  Result<OutputFile> file = OutputFile::create("", 0666);
  // Put back before the first ASSERT, whose early return would otherwise leave the process in the
  // scratch directory.
  fs::current_path(previous);
  ASSERT_FALSE(file);
  EXPECT_FALSE(file.refusal().message.empty());
  EXPECT_TRUE(dir.entries().empty());
}

// A name is resolved once: a link retargeted, or the folder on the way
// moved, after the target was resolved changes nothing; the output lands
// where the name led then.
TEST(OutputTarget, AResolvedNameKeepsWhereItLed) {
  ScratchDirectory dir;
  fs::create_directory(dir / "sub");
  writeFile(dir / "input", OLD_BYTES);
  fs::create_symlink("sub/new", dir / "out");
  Result<OutputTarget> target = OutputTarget::resolve((dir / "out").string());
  ASSERT_TRUE(target) << target.refusal().message;
  fs::remove(dir / "out");
  fs::create_symlink("input", dir / "out");
  fs::rename(dir / "sub", dir / "moved");
  Result<OutputFile> file = OutputFile::create(*target, 0666);
  ASSERT_TRUE(file) << file.refusal().message;
  EXPECT_EQ(writeAndCommit(*file, NEW_BYTES), "");
  EXPECT_EQ(readFile(dir / "moved" / "new"), NEW_BYTES);
  EXPECT_EQ(readFile(dir / "input"), OLD_BYTES);
}

// What the name's last component names is looked at again as the output is
// opened in place and just before the rename: one of the inputs is never
// cut or replaced, and nothing of the run is left.
TEST(OutputTarget, ANameThatCameToNameAnInputIsRefused) {
  ScratchDirectory dir;
  writeFile(dir / "input", OLD_BYTES);
  const std::vector<FileIdentity> inputs = {*fileIdentity((dir / "input").string())};
  const auto becomeInput = [&](const std::string& name) {
    fs::remove(dir / name);
    fs::create_hard_link(dir / "input", dir / name);
  };
  const std::string refusal = "could not create " + (dir / "out").string() + ": " +
                              (dir / "out").string() + " now names a file this run reads";
  {
    Result<OutputFile> file =
        OutputFile::create((dir / "out").string(), 0666, InPlace::Allowed, inputs);
    ASSERT_TRUE(file && file->usesTemporaryFile());
    becomeInput("out");
    EXPECT_EQ(writeAndCommit(*file, NEW_BYTES), refusal);
  }
  fs::remove(dir / "out");
  writeFile(dir / "out", OLD_BYTES);
  fs::create_hard_link(dir / "out", dir / "other");  // written in place
  Result<OutputTarget> target = OutputTarget::resolve((dir / "out").string());
  ASSERT_TRUE(target);
  becomeInput("out");
  Result<OutputFile> file = OutputFile::create(*target, 0666, InPlace::Allowed, inputs);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.refusal().kind, RefusalKind::CannotCreate);
  EXPECT_EQ(file.refusal().message, refusal);
  EXPECT_EQ(readFile(dir / "input"), OLD_BYTES);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"input", "other", "out"}));
}

TEST(OutputFile, IdentityFollowsLinks) {
  ScratchDirectory dir;
  writeFile(dir / "a", OLD_BYTES);
  fs::create_symlink("a", dir / "l");
  // The link and its file compare equal because the identity is that of the file reached; a
  // missing name has none.
  EXPECT_EQ(fileIdentity((dir / "a").string()), fileIdentity((dir / "l").string()));
  EXPECT_EQ(fileIdentity((dir / "none").string()), std::nullopt);
}

}  // namespace

namespace {

// A stat record for a file that need not exist. The fixed inode and the zeroed device make two
// records of one case describe the same file.
struct stat fileStatus(mode_t type, nlink_t links = 1, uid_t owner = 0, ino_t inode = 7) {
  struct stat status {};
  status.st_mode = type | 0644;
  status.st_nlink = links;
  status.st_uid = owner;
  status.st_ino = inode;
  return status;
}

// Called without arguments this describes a new file: nothing under the name, nothing where it
// lands, no access error.
TargetFacts facts(std::optional<struct stat> given = std::nullopt,
                  std::optional<struct stat> landed = std::nullopt,
                  std::optional<struct stat> directory = std::nullopt, int accessError = 0,
                  uid_t runner = 0) {
  TargetFacts facts;
  facts.given = given;
  facts.landed = landed;
  facts.directory = directory;
  facts.accessError = accessError;
  facts.runner = runner;
  return facts;
}

// The route is decided from the facts alone: the in-place rule as a table.
TEST(PlanOutput, ChoosesTheRouteFromWhatTheTargetIs) {
  const struct stat regular = fileStatus(S_IFREG);
  const struct stat sticky = [] {
    struct stat status = fileStatus(S_IFDIR, 2, 1000);
    status.st_mode |= S_ISVTX;
    return status;
  }();
  TargetFacts standardOutput;
  standardOutput.standardOutput = true;
  TargetFacts kernelResolved = facts(regular, regular);
  kernelResolved.kernelResolved = true;
  struct Case {
    const char* what;
    TargetFacts facts;
    OutputRoute route;  // unless refused with
    int error;          // the errno of creating it
  };
  const Case cases[] = {
      {"standard output", standardOutput, OutputRoute::StandardOutput, 0},
      {"a new file", facts(), OutputRoute::TemporaryFile, 0},
      {"a file of its own", facts(regular, regular), OutputRoute::TemporaryFile, 0},
      {"a directory", facts(fileStatus(S_IFDIR), fileStatus(S_IFDIR)), OutputRoute{}, EISDIR},
      {"a FIFO", facts(fileStatus(S_IFIFO), fileStatus(S_IFIFO)), OutputRoute::Device, 0},
      {"a name the kernel resolves by itself", kernelResolved, OutputRoute::Device, 0},
      {"a file the runner may not write", facts(regular, regular, std::nullopt, EACCES),
       OutputRoute{}, EACCES},
      {"a file with another hard link", facts(fileStatus(S_IFREG, 2), fileStatus(S_IFREG, 2)),
       OutputRoute::InPlace, 0},
      {"another user's file in a sticky directory",
       facts(fileStatus(S_IFREG, 1, 2000), fileStatus(S_IFREG, 1, 2000), sticky, 0, 3000),
       OutputRoute::InPlace, 0},
      {"the runner's own file in a sticky directory",
       facts(fileStatus(S_IFREG, 1, 3000), fileStatus(S_IFREG, 1, 3000), sticky, 0, 3000),
       OutputRoute::TemporaryFile, 0},
  };
  for (const Case& c : cases) {
    const Result<OutputRoute> route = planOutput("out", c.facts);
    if (c.error != 0) {
      ASSERT_FALSE(route) << c.what;
      EXPECT_EQ(route.refusal().kind, OutputFile::cannotCreate("out", c.error).kind) << c.what;
      EXPECT_EQ(route.refusal().message, OutputFile::cannotCreate("out", c.error).message)
          << c.what;
    } else {
      ASSERT_TRUE(route) << c.what;
      EXPECT_EQ(*route, c.route) << c.what;
    }
  }
}

}  // namespace
