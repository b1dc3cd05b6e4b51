// The promises every tool keeps, tested once over the four programs: a
// standard stream closed at the start takes no file, another user's file is
// written in place, the calls that keep an output's mode and owner and set
// up the signals are checked, help and version into a failing stream fail,
// and memory that runs out is reported. Each program's own cases are in its
// process tests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "process.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

// What an earlier run left as the output, to tell it from a new one.
const std::vector<std::uint8_t> OLD_OUTPUT = [] {
  const std::string text = "an earlier output";
  return std::vector<std::uint8_t>(text.begin(), text.end());
}();

// A run of a tool and the files it writes.
struct WritingRun {
  std::vector<std::string> arguments;
  std::vector<std::string> outputs;
};

struct Tool {
  std::string name;  // of the test's instance
  std::string program;
  std::string messagePrefix;  // what each message starts with
  int failureStatus = 0;
  int usageStatus = 0;      // after a usage error
  std::string usage;        // what follows a usage error's message
  std::string flag;         // an option without a value
  std::string usageOutput;  // on standard output after a usage error
  std::function<void(const ScratchDirectory&)> writeInputs;
  // A run that writes the one file `output` and says `standardError`.
  std::vector<std::string> arguments;
  std::string output;
  std::string standardError;
  // Runs that have something to write on each standard stream.
  std::vector<WritingRun> talkativeRuns;
  std::string outOfMemory;  // the last line of standard error when memory runs out
};

// A grey picture whose column x has one pixel of brightness 255, in row
// 1 + x % 8 from the top: loud enough at amplification 20 to clip.
std::vector<std::uint8_t> songPicture() {
  TgaFixture picture;
  picture.width = 300;
  picture.height = 9;
  picture.topDown = true;
  const ColourMap grey = greyColours();
  picture.palette.assign(grey.begin(), grey.end());
  picture.pixels.assign(300u * 9u, 0);
  for (std::size_t x = 0; x < 300; ++x) picture.pixels[(1 + x % 8) * 300 + x] = 255;
  return tgaFile(picture);
}

// A 160 × 100 frame of colours all different, its pixels told apart by `seed`.
std::vector<std::uint8_t> framePicture(std::uint8_t seed) {
  TgaFixture picture;
  picture.width = 160;
  picture.height = 100;
  for (std::size_t c = 0; c < 256; ++c)
    picture.palette[c] = Colour{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(255 - c),
                                static_cast<std::uint8_t>(c * 3)};
  // Values 16..239 only, which warn of nothing.
  for (std::size_t i = 0; i < 16000; ++i)
    picture.pixels.push_back(static_cast<std::uint8_t>(16 + (i * 7 + i / 160 + seed * 31) % 224));
  return tgaFile(picture);
}

Tool picsound() {
  Tool tool;
  tool.name = "picsound";
  tool.program = PICSOUND_PATH;
  tool.failureStatus = 1;
  tool.usageStatus = 1;
  tool.flag = "--upright";
  tool.usageOutput = "\n";  // the end of the line of its display
  tool.writeInputs = [](const ScratchDirectory& dir) {
    writeFile(dir / "song.tga", songPicture());
  };
  tool.arguments = {"song", "1"};
  tool.output = "song.wav";
  tool.talkativeRuns = {{{"song", "20"}, {"song.wav"}}};  // it clips, so it has a line to say
  tool.outOfMemory = "could not alloc memory\n";
  return tool;
}

// A mono 16-bit WAV of a sine whose loudness rises, 3000 samples at 8000 Hz.
std::vector<std::uint8_t> songSound() {
  constexpr std::uint32_t SAMPLES = 3000;
  std::vector<std::uint8_t> wav;
  const auto put32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) wav.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  const auto put16 = [&](std::uint16_t v) {
    wav.push_back(static_cast<std::uint8_t>(v));
    wav.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const std::string riff = "RIFF", wave = "WAVEfmt ", data = "data";
  wav.insert(wav.end(), riff.begin(), riff.end());
  put32(36 + 2 * SAMPLES);
  wav.insert(wav.end(), wave.begin(), wave.end());
  put32(16);
  put16(1);
  put16(1);
  put32(8000);
  put32(16000);
  put16(2);
  put16(16);
  wav.insert(wav.end(), data.begin(), data.end());
  put32(2 * SAMPLES);
  for (std::uint32_t i = 0; i < SAMPLES; ++i)
    put16(static_cast<std::uint16_t>(
        static_cast<std::int16_t>(static_cast<double>(i) * std::sin(0.3 * i))));
  return wav;
}

Tool soundpic() {
  Tool tool;
  tool.name = "soundpic";
  tool.program = SOUNDPIC_PATH;
  tool.messagePrefix = "soundpic: ";
  tool.failureStatus = 1;
  tool.usageStatus = 1;
  tool.flag = "--upright";
  tool.usage =
      "Usage: soundpic [OPTION]... SOUND PICTURE\n"
      "Try \"soundpic --help\" for more.\n";
  tool.writeInputs = [](const ScratchDirectory& dir) { writeFile(dir / "song.wav", songSound()); };
  tool.arguments = {"--amplification=2", "song.wav", "song.png"};
  tool.output = "song.png";
  // Without an amplification it says the one it found.
  tool.talkativeRuns = {{{"song.wav", "song.png"}, {"song.png"}},
                        {{"--height=9", "song.wav", "song.tga"}, {"song.tga"}}};
  tool.outOfMemory = "soundpic: out of memory\n";
  return tool;
}

Tool anipack() {
  Tool tool;
  tool.name = "anipack";
  tool.program = ANIPACK_PATH;
  tool.messagePrefix = "anipack: ";
  tool.failureStatus = 255;
  tool.usageStatus = 10;
  tool.flag = "--shift";
  tool.usage = "anipack frames.tga startfrm loopfrm ani.dat [m]\r\n";
  tool.writeInputs = [](const ScratchDirectory& dir) {
    writeFile(dir / "walk000.tga", framePicture(0));
    writeFile(dir / "walk001.tga", framePicture(1));
  };
  tool.arguments = {"walk000.tga", "2", "0", "walk.dat"};
  tool.output = "walk.dat";
  tool.standardError = "..\r\n";
  // With no frames there are no dots: the line end alone.
  tool.talkativeRuns = {{{"walk000.tga", "2", "0", "walk.dat"}, {"walk.dat"}},
                        {{"walk000.tga", "0", "0", "z.dat"}, {"z.dat"}}};
  tool.outOfMemory = "anipack: out of memory\n";
  return tool;
}

Tool aniunpack() {
  Tool tool;
  tool.name = "aniunpack";
  tool.program = ANIUNPACK_PATH;
  tool.messagePrefix = "aniunpack: ";
  tool.failureStatus = 1;
  tool.usageStatus = 2;
  tool.flag = "--flip";
  tool.usage =
      "Usage: aniunpack [--flip] [--delay MS] ANIMATION OUTPUT [m]\n"
      "Try \"aniunpack --help\" for more.\n";
  tool.writeInputs = [](const ScratchDirectory& dir) {
    AnimationFixture animation;
    animation.startFrames = 2;
    animation.frames.resize(2);
    writeFile(dir / "walk.dat", animationFile(animation));
  };
  tool.arguments = {"walk.dat", "walk.gif"};
  tool.output = "walk.gif";
  tool.talkativeRuns = {{{"walk.dat", "a000.png"}, {"a000.png", "a001.png"}},
                        {{"walk.dat", "a.gif"}, {"a.gif"}}};
  tool.outOfMemory = "aniunpack: out of memory\n";
  return tool;
}

// Names the tool in the messages of a failing test.
void PrintTo(const Tool& tool, std::ostream* out) { *out << tool.name; }

class EveryTool : public testing::TestWithParam<Tool> {
 protected:
  const Tool& tool() const { return GetParam(); }

  ProgramRun runOf(const ScratchDirectory& dir, const std::vector<std::string>& arguments) const {
    return {.program = tool().program, .arguments = arguments, .workingDirectory = dir.path()};
  }

  // The tool's inputs written into `dir`, and the names of what `dir` then
  // holds with the output beside them, as a run leaves it.
  std::vector<std::string> withInputs(const ScratchDirectory& dir) const {
    tool().writeInputs(dir);
    std::vector<std::string> names = dir.entries();
    names.push_back(tool().output);
    std::sort(names.begin(), names.end());
    return names;
  }

  // What the run of tool().arguments writes in `dir`, which it then removes.
  std::vector<std::uint8_t> outputOfAPlainRun(const ScratchDirectory& dir) const {
    const ProgramResult r = run(runOf(dir, tool().arguments));
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
    std::vector<std::uint8_t> bytes = readFile(dir / tool().output);
    fs::remove(dir / tool().output);
    return bytes;
  }
};

// A standard descriptor closed at the start is filled before any file is
// opened, so no picture, animation or output takes its number and nothing
// said lands in a file: each run writes what it writes with every stream
// open, whether it creates its outputs or replaces them, and leaves nothing
// else.
TEST_P(EveryTool, ClosedStandardStreamsTakeNoFile) {
  for (const WritingRun& writing : tool().talkativeRuns) {
    SCOPED_TRACE(writing.arguments.back());
    ScratchDirectory dir;
    tool().writeInputs(dir);
    ProgramRun plain = runOf(dir, writing.arguments);
    const ProgramResult reference = run(plain);
    ASSERT_EQ(reference.exitStatus, 0) << reference.standardError;
    std::vector<std::vector<std::uint8_t>> expected;
    for (const std::string& output : writing.outputs) expected.push_back(readFile(dir / output));
    const std::vector<std::string> entries = dir.entries();
    for (const std::string closed : {"<&-", ">&-", "2>&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
      for (const bool replacing : {false, true}) {
        SCOPED_TRACE(closed + std::string(replacing ? ", replacing" : ", creating"));
        if (!replacing)
          for (const std::string& output : writing.outputs) fs::remove(dir / output);
        ProgramRun closing = plain;
        closing.redirections = closed;
        const ProgramResult r = run(closing);
        EXPECT_EQ(r.exitStatus, 0) << r.standardError;
        for (std::size_t k = 0; k < writing.outputs.size(); ++k)
          EXPECT_TRUE(readFile(dir / writing.outputs[k]) == expected[k]) << writing.outputs[k];
        EXPECT_EQ(dir.entries(), entries);
      }
    }
  }
}

// Another user's writable file, in a sticky directory (where the runner may
// not rename over it) or a plain one (where a rename would give it the
// runner's owner): written in place, so owner, group, mode and inode stay.
TEST_P(EveryTool, AnotherUsersFileIsWrittenInPlace) {
  if (std::string why = whyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  for (const fs::perms directoryMode : {fs::perms::all | fs::perms::sticky_bit, fs::perms::all}) {
    SCOPED_TRACE(static_cast<int>(directoryMode));
    ScratchDirectory dir;
    const std::vector<std::string> entries = withInputs(dir);
    const std::vector<std::uint8_t> expected = outputOfAPlainRun(dir);
    const fs::path output = dir / tool().output;
    fs::permissions(dir.path(), directoryMode);
    writeFile(output, OLD_OUTPUT);
    ASSERT_EQ(::chown(output.c_str(), 4242, 4343), 0);
    fs::permissions(output, fs::perms(0666));
    struct stat before {};
    ::stat(output.c_str(), &before);
    ProgramRun asOtherUser = runOf(dir, tool().arguments);
    asOtherUser.asOtherUser = true;
    const ProgramResult r = run(asOtherUser);
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_EQ(r.standardError, tool().standardError);
    struct stat after {};
    ::stat(output.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 4242u);
    EXPECT_EQ(after.st_gid, 4343u);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_TRUE(readFile(output) == expected);
    EXPECT_EQ(dir.entries(), entries);
  }
}

// Calls that fail where no file can make them fail: a replacement that cannot
// get the target's owner or mode at the start is dropped for writing in
// place; one that cannot get its mode back at the end is not renamed over
// the target; and a run that cannot set up its signal handling does not
// start.
TEST_P(EveryTool, FailingModeOwnerAndSignalCallsAreChecked) {
  if (std::string why = whyNoPreloading(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    FailingCall call;
    std::string message;  // empty when the run completes, in place
  };
  const Case cases[] = {
      {{"fchown", 1}, ""},
      {{"fchmod", 1}, ""},
      {{"fchmod", 2}, "could not keep the mode of " + tool().output + ": Operation not permitted"},
      {{"sigaction", 1}, "could not set up the handling of signal 2 (Interrupt): Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call.function + ":" + std::to_string(c.call.nth));
    ScratchDirectory dir;
    const std::vector<std::string> entries = withInputs(dir);
    const std::vector<std::uint8_t> expected = outputOfAPlainRun(dir);
    const fs::path output = dir / tool().output;
    writeFile(output, OLD_OUTPUT);
    fs::permissions(output, fs::perms(0640));
    struct stat before {};
    ::stat(output.c_str(), &before);
    ProgramRun failing = runOf(dir, tool().arguments);
    failing.failingCall = c.call;
    const ProgramResult r = run(failing);
    struct stat after {};
    ::stat(output.c_str(), &after);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.entries(), entries);
    if (c.message.empty()) {
      EXPECT_EQ(r.exitStatus, 0) << r.standardError;
      EXPECT_TRUE(r.standardError.ends_with(tool().standardError)) << r.standardError;
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_TRUE(readFile(output) == expected);
    } else {
      EXPECT_EQ(r.exitStatus, tool().failureStatus);
      EXPECT_TRUE(r.standardError.ends_with(tool().messagePrefix + c.message + "\n"))
          << r.standardError;
      EXPECT_EQ(readFile(output), OLD_OUTPUT);
    }
  }
}

// One grammar in every tool: -h and --help anywhere before "--" are the
// help, whatever else the command line holds; an unknown option, or one
// given twice, is refused with the tool's usage status before any file is
// touched.
TEST_P(EveryTool, OneGrammarForHelpAndUnknownOptions) {
  ScratchDirectory dir;
  tool().writeInputs(dir);
  const std::vector<std::string> entries = dir.entries();
  std::vector<std::vector<std::string>> helps = {{"-h"}, {"--help"}};
  for (std::string option : {"-h", "--help"}) {
    std::vector<std::string> after = tool().arguments;
    after.push_back(option);
    helps.push_back(after);
    helps.push_back({option, "--bogus"});
  }
  for (const std::vector<std::string>& arguments : helps) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const ProgramResult r = run(runOf(dir, arguments));
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_TRUE(r.standardOutput.starts_with("Usage: ")) << r.standardOutput;
    EXPECT_NE(r.standardOutput.find("  -h, --help          this help, and nothing else\n"),
              std::string::npos);
    EXPECT_EQ(r.standardError, "");
  }
  for (const bool first : {true, false}) {
    std::vector<std::string> bogus = tool().arguments;
    bogus.insert(first ? bogus.begin() : bogus.end(), "--bogus=1");
    std::vector<std::string> twice = tool().arguments;
    twice.insert(first ? twice.begin() : twice.end(), {tool().flag, tool().flag});
    for (const auto& [arguments, message] :
         {std::pair{bogus, std::string("unknown option --bogus")},
          std::pair{twice, tool().flag + " is given twice"}}) {
      SCOPED_TRACE(testing::PrintToString(arguments));
      const ProgramResult r = run(runOf(dir, arguments));
      EXPECT_EQ(r.exitStatus, tool().usageStatus);
      EXPECT_EQ(r.standardError, tool().messagePrefix + message + "\n" + tool().usage);
      EXPECT_EQ(r.standardOutput, tool().usageOutput);
    }
  }
  EXPECT_EQ(dir.entries(), entries);
}

TEST_P(EveryTool, HelpAndVersionIntoAFailingStreamFail) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScratchDirectory dir;
  for (const std::string option : {"--help", "--version"}) {
    ProgramRun full = runOf(dir, {option});
    full.redirections = ">/dev/full";
    const ProgramResult r = run(full);
    EXPECT_EQ(r.exitStatus, tool().failureStatus) << option;
    EXPECT_EQ(r.standardError, tool().messagePrefix +
                                   "could not write to standard output: No space left on device\n")
        << option;
  }
  EXPECT_TRUE(dir.entries().empty());
}

// Under memory limits below what a run needs, down to what loading the
// program takes, the run ends with its message and status, the old output
// whole and no temporary file; never with an abort.
TEST_P(EveryTool, MemoryThatRunsOutIsReported) {
  if (SANITIZED_BUILD)
    GTEST_SKIP() << "needs ulimit -v and an allocator that throws std::bad_alloc";
  ScratchDirectory dir;
  const std::vector<std::string> entries = withInputs(dir);
  const auto runWithin = [&](int kilobytes) {
    writeFile(dir / tool().output, OLD_OUTPUT);
    ProgramRun limited = runOf(dir, tool().arguments);
    limited.addressLimitKilobytes = kilobytes;
    return run(limited);
  };
  // The least limit, to 16 KiB, under which the run completes.
  int low = 0, high = 1 << 18;
  ASSERT_EQ(runWithin(high).exitStatus, 0);
  while (high - low > 16) {
    const int middle = (low + high) / 2;
    (runWithin(middle).exitStatus == 0 ? high : low) = middle;
  }
  int reported = 0;
  for (int kilobytes = high - 2048; kilobytes < high; kilobytes += 16) {
    SCOPED_TRACE(kilobytes);
    ProgramResult r = runWithin(kilobytes);
    EXPECT_EQ(r.termSignal, 0);
    if (r.exitStatus == PROGRAM_NOT_LOADED) continue;
    EXPECT_EQ(r.exitStatus, tool().failureStatus);
    EXPECT_TRUE(r.standardError.ends_with(tool().outOfMemory)) << r.standardError;
    EXPECT_EQ(readFile(dir / tool().output), OLD_OUTPUT);
    EXPECT_EQ(dir.entries(), entries);
    ++reported;
  }
  EXPECT_GT(reported, 0);
}

INSTANTIATE_TEST_SUITE_P(ToolContract, EveryTool,
                         testing::Values(picsound(), soundpic(), anipack(), aniunpack()),
                         [](const testing::TestParamInfo<Tool>& tool) { return tool.param.name; });

}  // namespace
