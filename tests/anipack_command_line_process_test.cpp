// anipack's command line as a program reads it: options anywhere, --shift
// beside m, and a GIF template told by its first bytes wherever it comes
// from (standard input as "-" or /dev/stdin, a FIFO of any name).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "anipack_process_fixtures.h"
#include "gif_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::string USAGE_LINE = "anipack frames.tga startfrm loopfrm ani.dat [m]\r\n";

// A GIF of two 160 × 100 frames in the animation's colours, values 16..239.
std::vector<std::uint8_t> twoFrameGif() {
  GifFixture gif;
  gif.width = 160;
  gif.height = 100;
  gif.globalColours = animationColours();
  for (std::uint8_t seed = 0; seed < 2; ++seed) {
    GifImageFixture image;
    image.width = 160;
    image.height = 100;
    for (std::size_t i = 0; i < 16000; ++i)
      image.pixels.push_back(static_cast<std::uint8_t>(16 + (i * 7 + i / 160 + seed * 31) % 224));
    gif.images.push_back(image);
  }
  return gifFile(gif);
}

ProgramResult anipackWithInput(const std::vector<std::string>& arguments,
                               const ScratchDirectory& dir, const std::vector<std::uint8_t>& in) {
  return run({.program = ANIPACK,
              .arguments = arguments,
              .input = std::string(in.begin(), in.end()),
              .workingDirectory = dir.path()});
}

// Options stand anywhere, also as the fifth argument, which they no longer
// make m; --shift is m by name, byte for byte.
TEST(AnipackCommandLine, OptionsAnywhereAndShiftByName) {
  ScratchDirectory dir;
  writeTwoFrames(dir);
  ASSERT_EQ(anipack({"walk000.tga", "2", "0", "plain.dat"}, dir).exitStatus, 0);
  ASSERT_EQ(anipack({"walk000.tga", "2", "0", "m.dat", "m"}, dir).exitStatus, 0);
  ASSERT_EQ(anipack({"--shared-palette", "walk000.tga", "2", "0", "shared.dat"}, dir).exitStatus,
            0);
  const struct {
    std::vector<std::string> arguments;
    std::string same;
  } cases[] = {
      {{"walk000.tga", "2", "0", "a.dat", "--shared-palette"}, "shared.dat"},
      {{"walk000.tga", "--shared-palette", "2", "0", "a.dat"}, "shared.dat"},
      {{"walk000.tga", "2", "0", "a.dat", "--shift"}, "m.dat"},
      {{"--shift", "walk000.tga", "2", "0", "a.dat"}, "m.dat"},
      {{"walk000.tga", "2", "0", "a.dat", "--"}, "plain.dat"},         // "--" is no fifth argument
      {{"--", "walk000.tga", "2", "0", "a.dat", "--shift"}, "m.dat"},  // but "--shift" after it is
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    fs::remove(dir / "a.dat");
    const ProgramResult r = anipack(c.arguments, dir);
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_EQ(r.standardError, "..\r\n");
    EXPECT_EQ(readFile(dir / "a.dat"), readFile(dir / c.same));
  }
}

TEST(AnipackCommandLine, MistakesAreUsageErrors) {
  ScratchDirectory dir;
  writeTwoFrames(dir);
  const std::vector<std::string> before = dir.entries();
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--bogus", "walk000.tga", "2", "0", "a.dat"}, "unknown option --bogus"},
      {{"walk000.tga", "2", "0", "a.dat", "--bogus"}, "unknown option --bogus"},
      {{"walk000.tga", "2", "0", "a.dat", "--shift=1"}, "--shift takes no value"},
      {{"--shared-palette", "walk000.tga", "2", "0", "a.dat", "--shared-palette"},
       "--shared-palette is given twice"},
      {{"walk000.tga", "2", "0", "a.dat", "m", "--shift"},
       "--shift is given twice: it is the fifth argument \"m\" by name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const ProgramResult r = anipack(c.arguments, dir);
    EXPECT_EQ(r.exitStatus, 10);
    EXPECT_EQ(r.standardError, "anipack: " + c.message + "\n" + USAGE_LINE);
    EXPECT_EQ(dir.entries(), before);
  }
  // A count "-1" is an operand, as it always was.
  const ProgramResult minusOne = anipack({"walk000.tga", "-1", "-1", "--help"}, dir);
  EXPECT_EQ(minusOne.exitStatus, 0);
  EXPECT_TRUE(minusOne.standardOutput.starts_with("Usage: anipack")) << minusOne.standardOutput;
}

// "-" is standard input, read as /dev/stdin is; a GIF there is the whole
// series, any other kind is refused, since the other frames are named after
// the template.
TEST(AnipackCommandLine, StandardInputTemplateMustBeAGif) {
  const std::vector<std::uint8_t> gif = twoFrameGif();
  ScratchDirectory dir;
  writeFile(dir / "walk.gif", gif);
  ASSERT_EQ(anipack({"walk.gif", "2", "0", "named.dat"}, dir).exitStatus, 0);
  for (const std::string name : {"-", "/dev/stdin"}) {
    SCOPED_TRACE(name);
    fs::remove(dir / "piped.dat");
    const ProgramResult r = anipackWithInput({name, "2", "0", "piped.dat"}, dir, gif);
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_EQ(r.standardError, "..\r\n");
    EXPECT_EQ(readFile(dir / "piped.dat"), readFile(dir / "named.dat"));
  }
  // Held in memory, it is read twice for --shared-palette too.
  ASSERT_EQ(anipack({"--shared-palette", "walk.gif", "2", "0", "shared.dat"}, dir).exitStatus, 0);
  const ProgramResult shared =
      anipackWithInput({"--shared-palette", "-", "2", "0", "piped.dat"}, dir, gif);
  EXPECT_EQ(shared.exitStatus, 0) << shared.standardError;
  EXPECT_EQ(readFile(dir / "piped.dat"), readFile(dir / "shared.dat"));

  const std::vector<std::uint8_t> tga = numberedTga(160, 100, 0);
  const ProgramResult dash = anipackWithInput({"-", "1", "0", "x.dat"}, dir, tga);
  EXPECT_EQ(dash.exitStatus, 255);
  EXPECT_EQ(dash.standardError,
            "anipack: a template from standard input must be a GIF: other frames are named "
            "after the template\n");
  // By its name /dev/stdin keeps the name rules: it has no "." to count before.
  const ProgramResult named = anipackWithInput({"/dev/stdin", "1", "0", "x.dat"}, dir, tga);
  EXPECT_EQ(named.exitStatus, 10);
  EXPECT_FALSE(fs::exists(dir / "x.dat"));
}

// A FIFO template is told by its first bytes before the name rules: a GIF
// packs whatever its name, anything else meets the rules.
TEST(AnipackCommandLine, FifoTemplateIsToldByItsFirstBytes) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::uint8_t> gif = twoFrameGif();
  const struct {
    std::string name;
    std::vector<std::uint8_t> bytes;
    int status;
  } cases[] = {
      {"w.gif", gif, 0},
      {"walk", gif, 0},
      {"walk", numberedTga(160, 100, 0), 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.status));
    ScratchDirectory dir;
    ASSERT_EQ(::mkfifo((dir / c.name).c_str(), 0600), 0);
    std::thread writer([&] { writeToFifo(dir / c.name, c.bytes, 10000); });
    const ProgramResult r = anipack({c.name, "2", "0", "walk.dat"}, dir);
    writer.join();
    EXPECT_EQ(r.exitStatus, c.status) << r.standardError;
    EXPECT_EQ(fs::exists(dir / "walk.dat"), c.status == 0);
  }
}

}  // namespace
