// anipack run as a program: its arguments and counts, the animation file it
// writes and where, its messages, exit statuses and the files it leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <thread>

#include "anipack_process_fixtures.h"

namespace {

using namespace std::chrono_literals;

const std::string USAGE_LINE = "anipack frames.tga startfrm loopfrm ani.dat [m]\r\n";

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

TEST(AnipackProcess, FewerThanFourArgumentsPrintOnlyTheUsageLine) {
  const std::vector<std::vector<std::string>> argumentLists = {{},
                                                               {"walk000.tga"},
                                                               {"walk000.tga", "2"},
                                                               {"walk000.tga", "2", "3"},
                                                               {"--shift", "2"},
                                                               {"walk000.tga", "2", "--", "3"}};
  for (const auto& arguments : argumentLists) {
    ScratchDirectory dir;
    writeFile(dir / "walk000.tga", numberedTga(160, 100, 0));
    ProgramResult r = anipack(arguments, dir);
    EXPECT_EQ(r.exitStatus, 10) << arguments.size();
    EXPECT_EQ(r.standardError, USAGE_LINE);
    EXPECT_EQ(r.standardOutput, "");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"walk000.tga"});
  }
}

TEST(AnipackProcess, HelpAndVersionAloneAnswerOnStandardOutput) {
  ScratchDirectory dir;
  ProgramResult help = anipack({"--help"}, dir);
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(help.standardOutput.starts_with("Usage: anipack ")) << help.standardOutput;
  EXPECT_EQ(help.standardError, "");
  ProgramResult version = anipack({"--version"}, dir);
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_TRUE(
      std::regex_match(version.standardOutput, std::regex("anipack [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.standardOutput;
  EXPECT_TRUE(dir.entries().empty());
}

// Start 2, loop 3 with six pictures: five frames, walk005.tga never opened
// (it is a directory, which would draw a warning), the palette from
// walk000.tga's colours 16..255.
TEST(AnipackProcess, PacksStartPlusLoopFramesAfterHeaderTableAndPalette) {
  ScratchDirectory dir;
  std::vector<std::vector<std::uint8_t>> pictures;
  for (std::uint8_t i = 0; i < 5; ++i) {
    TgaFixture fixture = numbered(160, 100, i);
    fixture.palette[16] = Colour{255, 128, 3};
    pictures.push_back(tgaFile(fixture));
    writeFile(dir / ("walk00" + std::to_string(i) + ".tga"), pictures.back());
  }
  std::filesystem::create_directory(dir / "walk005.tga");

  ProgramResult r = anipack({"walk000.tga", "2", "3", "walk.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.standardError, ".....\r\n");
  EXPECT_EQ(r.standardOutput, "");

  auto anim = readFile(dir / "walk.dat");
  ASSERT_EQ(anim.size(), 80782u);
  EXPECT_EQ(std::string(anim.begin(), anim.begin() + 5), "MURVO");
  EXPECT_EQ(anim[5], 0x1A);
  EXPECT_EQ(std::vector<std::uint8_t>(anim.begin() + 40, anim.begin() + 44),
            (std::vector<std::uint8_t>{3, 0, 2, 0}));
  for (std::size_t i = 52; i < 62; i += 2) {
    EXPECT_EQ(anim[i], 0x80);
    EXPECT_EQ(anim[i + 1], 0x3E);
  }
  // The palette starts at 62: colour 16 (blue 255, green 128, red 3) first.
  EXPECT_EQ(std::vector<std::uint8_t>(anim.begin() + 62, anim.begin() + 65),
            (std::vector<std::uint8_t>{0, 32, 63}));
  TgaFixture first = numbered(160, 100, 0);
  first.palette[16] = Colour{255, 128, 3};
  expectPalette(anim, 5, first.palette, false);
  for (std::size_t k = 0; k < 5; ++k)
    EXPECT_EQ(frameOf(anim, 5, k), cut(pictures[k], PIXELS, false)) << "frame " << k;
  EXPECT_EQ(frameOf(anim, 5, 0)[0], anim[782]);  // the frames start at 782

  struct stat status {};
  ASSERT_EQ(::stat((dir / "walk.dat").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600 & ~currentUmask());
  EXPECT_EQ(dir.entries().size(), 7u);  // no temporary file left
}

// Counts whose sum is 0 modulo 65536: header and palette only, no dots, the
// final line end all the same; counts that are not plain numbers warned of,
// the loop count first.
TEST(AnipackProcess, CountsAreStoredModulo65536AndOddOnesAreWarnedOf) {
  struct Case {
    std::string start, loop;
    std::vector<std::uint8_t> stored;  // bytes 40..43
    std::vector<std::string> warnedCounts;
  };
  const Case cases[] = {
      {"0", "0", {0, 0, 0, 0}, {}},
      {"65537", "-1", {0xFF, 0xFF, 1, 0}, {"\"-1\"", "\"65537\"", "add up to 65536"}},
      {"-65536", "+0", {0, 0, 0, 0}, {"\"+0\"", "\"-65536\""}},
      {"65535", "1", {1, 0, 0xFF, 0xFF}, {"add up to 65536, more than a file can hold; 0 frames"}},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    writeFile(dir / "walk000.tga", numberedTga(160, 100, 0));
    ProgramResult r = anipack({"walk000.tga", c.start, c.loop, "walk.dat"}, dir);
    EXPECT_EQ(r.exitStatus, 0) << c.start << " " << c.loop;
    auto anim = readFile(dir / "walk.dat");
    ASSERT_EQ(anim.size(), 772u);
    EXPECT_EQ(std::vector<std::uint8_t>(anim.begin() + 40, anim.begin() + 44), c.stored);
    expectPalette(anim, 0, numbered(160, 100, 0).palette, false);
    auto warned = warnings(r.standardError);
    ASSERT_EQ(warned.size(), c.warnedCounts.size()) << r.standardError;
    for (std::size_t i = 0; i < warned.size(); ++i)
      EXPECT_NE(warned[i].find(c.warnedCounts[i]), std::string::npos) << warned[i];
    EXPECT_EQ(dots(r.standardError), 0u);
    EXPECT_TRUE(r.standardError.ends_with("\n\r\n") || r.standardError == "\r\n");
  }
}

TEST(AnipackProcess, OutputThatIsAnInputIsRefusedAndLeftAlone) {
  struct Case {
    std::string output, start;
  };
  const Case cases[] = {
      {"walk000.tga", "3"},     {"walk000.tga", "0"},  // the template is read even for no frames
      {"./walk002.tga", "3"},   {"link.dat", "3"},     // a symbolic link to walk002.tga
      {"hard.dat", "3"},                               // a hard link to walk001.tga
      {"walk004.tga", "5"},                            // a frame name that does not exist yet
      {"ahead.dat", "6"},        // a symbolic link to walk005.tga, which does not exist yet
      {"sub/walk002.tga", "3"},  // sub is a symbolic link to .
      {"chain.dat", "3"},        // a symbolic link to sub/walk001.tga
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    for (std::uint8_t i = 0; i < 3; ++i)
      writeFile(dir / ("walk00" + std::to_string(i) + ".tga"), numberedTga(160, 100, i));
    std::filesystem::create_symlink("walk002.tga", dir / "link.dat");
    std::filesystem::create_hard_link(dir / "walk001.tga", dir / "hard.dat");
    std::filesystem::create_symlink("walk005.tga", dir / "ahead.dat");
    std::filesystem::create_symlink(".", dir / "sub");
    std::filesystem::create_symlink("sub/walk001.tga", dir / "chain.dat");
    auto before = dir.entries();
    ProgramResult r = anipack({"walk000.tga", c.start, "0", c.output}, dir);
    EXPECT_EQ(r.exitStatus, 10) << c.output;
    auto said = lines(r.standardError);
    ASSERT_EQ(said.size(), 1u) << r.standardError;
    EXPECT_NE(said[0].find(c.output), std::string::npos) << said[0];
    EXPECT_EQ(dir.entries(), before);
    for (std::uint8_t i = 0; i < 3; ++i)
      EXPECT_EQ(readFile(dir / ("walk00" + std::to_string(i) + ".tga")), numberedTga(160, 100, i));
  }
}

// An output name is resolved as the kernel resolves it: through a link to
// "..", a folder that does not exist before ".." fails the run as creating
// the file would, before anything is written.
TEST(AnipackProcess, OutputThroughAFolderThatDoesNotExistIsNotCreated) {
  ScratchDirectory dir;
  for (std::uint8_t i = 0; i < 3; ++i)
    writeFile(dir / ("walk00" + std::to_string(i) + ".tga"), numberedTga(160, 100, i));
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink("..", dir / "sub" / "up");
  auto before = dir.entries();
  ProgramResult r = anipack({"walk000.tga", "2", "0", "sub/up/x/../walk001.tga"}, dir);
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.standardError,
            "anipack: could not create sub/up/x/../walk001.tga: No such file or directory\n");
  EXPECT_EQ(dir.entries(), before);
  for (std::uint8_t i = 0; i < 3; ++i)
    EXPECT_EQ(readFile(dir / ("walk00" + std::to_string(i) + ".tga")), numberedTga(160, 100, i));
}

TEST(AnipackProcess, MissingTemplateLeavesAnExistingOutputAsItWasAndCreatesNone) {
  for (bool existing : {true, false}) {
    ScratchDirectory dir;
    if (existing) writeFile(dir / "walk.dat", bytesOf("an earlier animation"));
    auto before = dir.entries();
    ProgramResult r = anipack({"walk000.tga", "2", "3", "walk.dat"}, dir);
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_TRUE(r.standardError.starts_with("anipack: could not open walk000.tga"))
        << r.standardError;
    EXPECT_EQ(dir.entries(), before);
    if (existing) {
      EXPECT_EQ(readFile(dir / "walk.dat"), bytesOf("an earlier animation"));
    }
  }
}

TEST(AnipackProcess, OutputThatCannotBeCreatedOrWrittenEndsWithStatus255) {
  ScratchDirectory dir;
  writeFile(dir / "walk000.tga", numberedTga(160, 100, 0));
  writeFile(dir / "walk001.tga", numberedTga(160, 100, 1));

  ProgramResult r = anipack({"walk000.tga", "2", "0", "no/such/walk.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.standardError.rfind("anipack: could not create no/such/walk.dat", 0), 0u)
      << r.standardError;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"walk000.tga", "walk001.tga"}));

  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  r = anipack({"walk000.tga", "40", "0", "/dev/full"}, dir);
  EXPECT_EQ(r.exitStatus, 255);
  auto said = lines(r.standardError);
  ASSERT_GE(said.size(), 2u) << r.standardError;
  EXPECT_NE(said.back().find("could not write /dev/full"), std::string::npos) << said.back();
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

// Frame 1 is a FIFO that nobody writes, so anipack waits in opening it with
// its temporary output in place; the signal must remove that file and leave
// the earlier animation untouched.
TEST(AnipackProcess, InterruptRemovesTheTemporaryFileAndKeepsTheEarlierOutput) {
  for (int signalNumber : {SIGINT, SIGTERM}) {
    ScratchDirectory dir;
    writeFile(dir / "walk000.tga", numberedTga(160, 100, 0));
    ASSERT_EQ(::mkfifo((dir / "walk001.tga").c_str(), 0600), 0);
    writeFile(dir / "walk.dat", bytesOf("an earlier animation"));
    StartedProgram started = start({.program = ANIPACK,
                                    .arguments = {"walk000.tga", "2", "0", "walk.dat"},
                                    .workingDirectory = dir.path()});

    auto deadline = std::chrono::steady_clock::now() + 20s;
    bool temporarySeen = false;
    while (!temporarySeen && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : dir.entries())
        if (name.starts_with(".walk.dat.")) temporarySeen = true;
      if (!temporarySeen) std::this_thread::sleep_for(5ms);
    }
    if (temporarySeen) ::kill(started.pid, signalNumber);
    std::optional<ProgramResult> r = waitWithin(started, temporarySeen ? 20000 : 0);
    ASSERT_TRUE(temporarySeen) << "no temporary file appeared";
    ASSERT_TRUE(r.has_value()) << "anipack did not end on signal " << signalNumber;
    EXPECT_EQ(r->termSignal, signalNumber);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"walk.dat", "walk000.tga", "walk001.tga"}));
    EXPECT_EQ(readFile(dir / "walk.dat"), bytesOf("an earlier animation"));
  }
}

// The animation packed into walk.dat from walk000.tga and walk001.tga,
// written as a file, to compare other runs with.
std::vector<std::uint8_t> packedAsAFile(const ScratchDirectory& dir) {
  ProgramResult r = anipack({"walk000.tga", "2", "0", "reference.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  auto bytes = readFile(dir / "reference.dat");
  std::filesystem::remove(dir / "reference.dat");
  return bytes;
}

TEST(AnipackProcess, AnimationToStandardOutput) {
  ScratchDirectory dir;
  writeTwoFrames(dir);
  const std::vector<std::uint8_t> expected = packedAsAFile(dir);
  for (const std::string name : {"-", "/dev/stdout", "/proc/self/fd/1"}) {
    ProgramResult r = anipack({"walk000.tga", "2", "0", name}, dir);
    EXPECT_EQ(r.exitStatus, 0) << name << r.standardError;
    EXPECT_EQ(r.standardError, "..\r\n") << name;
    EXPECT_TRUE(bytesOf(r.standardOutput) == expected) << name;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"walk000.tga", "walk001.tga"}));
  }
  // On failure the stream just stops.
  ProgramResult r = run({.program = ANIPACK,
                         .arguments = {"walk000.tga", "2", "0", "-"},
                         .workingDirectory = dir.path(),
                         .redirections = ">/dev/full"});
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_TRUE(r.standardError.ends_with(
      "anipack: could not write standard output: No space left on device\n"))
      << r.standardError;
  // Standard output open on a frame file (without truncating it) is a clash.
  r = run({.program = ANIPACK,
           .arguments = {"walk000.tga", "2", "0", "-"},
           .workingDirectory = dir.path(),
           .redirections = "1<>walk001.tga"});
  EXPECT_EQ(r.exitStatus, 10);
  EXPECT_EQ(r.standardError,
            "anipack: standard output is the frame file walk001.tga of this run; it would be "
            "overwritten while it is read\n");
  EXPECT_EQ(readFile(dir / "walk001.tga"), numberedTga(160, 100, 1));
}

// An output name that fills the name limit still gets a temporary file
// beside it: a failed run leaves the old file whole.
TEST(AnipackProcess, LongOutputNameFailsWithoutTouchingTheOldFile) {
  ScratchDirectory dir;
  writeTwoFrames(dir);
  const std::string output(static_cast<std::size_t>(::pathconf(dir.path().c_str(), _PC_NAME_MAX)),
                           'o');
  writeFile(dir / output, bytesOf("an earlier animation"));
  ProgramResult r = run({.program = ANIPACK,
                         .arguments = {"walk000.tga", "2", "0", output},
                         .workingDirectory = dir.path(),
                         .fileSizeLimit = 10});
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_TRUE(r.standardError.ends_with("could not write " + output + ": File too large\n"))
      << r.standardError;
  EXPECT_EQ(readFile(dir / output), bytesOf("an earlier animation"));
  EXPECT_EQ(dir.entries().size(), 3u);
}

}  // namespace
