// picsound run as a program: arguments, prompts, messages, exit status and
// the files it leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string PICSOUND = PICSOUND_PATH;
const std::vector<std::uint8_t> OLD_SOUND = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};

ProgramResult picsound(const ScratchDirectory& dir, const std::vector<std::string>& arguments,
                       const std::string& input = "") {
  return runProgram(PICSOUND, arguments, input, dir.path());
}

// A grey picture of the given size whose only non-black pixel is at
// column 0 of row height / 2 (counted from the top), brightness 255.
std::vector<std::uint8_t> middleRowPicture(std::uint16_t width, std::uint16_t height) {
  PictureFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.colours = greyColours();
  fixture.pixels.assign(static_cast<std::size_t>(width) * height, 0);
  std::size_t storedRow = height - 1 - height / 2;  // bottom-up
  fixture.pixels[storedRow * width] = 255;
  return paletteTga(fixture);
}

// A grey picture whose column x has one pixel of brightness 255, in row
// 1 + x % (height − 1) from the top: every column sounds different.
std::vector<std::uint8_t> diagonalPicture(std::uint16_t width, std::uint16_t height) {
  PictureFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.topDown = true;
  fixture.colours = greyColours();
  fixture.pixels.assign(static_cast<std::size_t>(width) * height, 0);
  for (std::size_t x = 0; x < width; ++x) fixture.pixels[(1 + x % (height - 1)) * width + x] = 255;
  return paletteTga(fixture);
}

// Sample i of column x of that picture at amplification 1: one sine.
std::int16_t diagonalSample(std::uint16_t height, std::size_t x, std::size_t i) {
  const std::size_t y = 1 + x % (height - 1);
  const double f = static_cast<double>(y) / height;
  return static_cast<std::int16_t>(std::sin(static_cast<double>(i + 256 * x + 2 * y) * f) * 255.0);
}

std::int16_t sampleAt(const std::vector<std::uint8_t>& wav, std::size_t index) {
  std::size_t at = 44 + 2 * index;
  return static_cast<std::int16_t>(wav[at] | (wav[at + 1] << 8));
}

std::string sizeReport(int height, int width) {
  return "height: " + std::to_string(height) + "\nwidth: " + std::to_string(width) +
         "\nsize of wav file: " + std::to_string(width * 512 + 44) + "\n";
}

TEST(PicsoundProcess, BaseNameAndAmplificationConvertWithoutAPrompt) {
  ScratchDirectory dir;
  writeFile(dir / "song.tga", middleRowPicture(3, 10));
  ProgramResult r = picsound(dir, {"song", "1"});
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(r.standardError, "");
  EXPECT_EQ(r.standardOutput, sizeReport(10, 3) + "\r33%\r66%\n");
  std::vector<std::uint8_t> wav = readFile(dir / "song.wav");
  ASSERT_EQ(wav.size(), 3u * 512 + 44);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  for (std::size_t i = 0; i < 256; ++i)
    ASSERT_EQ(sampleAt(wav, i), static_cast<std::int16_t>(255.0 * std::sin(0.5 * (i + 10.0))));
  for (std::size_t i = 256; i < 768; ++i) ASSERT_EQ(sampleAt(wav, i), 0);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"song.tga", "song.wav"}));
}

// The columns are computed on several threads, but the percent display and
// the samples still come in column order.
TEST(PicsoundProcess, WidePictureShowsEveryPercentInOrder) {
  ScratchDirectory dir;
  writeFile(dir / "wide.tga", diagonalPicture(700, 5));
  ProgramResult r = picsound(dir, {"wide", "1"});
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  std::string percents;
  for (int p = 1; p < 100; ++p) percents += "\r" + std::to_string(p) + "%";
  EXPECT_EQ(r.standardOutput, sizeReport(5, 700) + percents + "\n");
  std::vector<std::uint8_t> wav = readFile(dir / "wide.wav");
  ASSERT_EQ(wav.size(), 700u * 512 + 44);
  for (std::size_t x = 0; x < 700; ++x)
    for (std::size_t i = 0; i < 256; ++i)
      ASSERT_EQ(sampleAt(wav, 256 * x + i), diagonalSample(5, x, i)) << x << ' ' << i;
}

// With the user's process limit reached no thread can be started: the run
// does all the work on its own thread and writes the same sound. (Nor can
// LeakSanitizer start the thread it checks with at exit, so it is left out.)
TEST(PicsoundProcess, ThreadsThatCannotStartLeaveTheWorkToTheRun) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "needs bash for ulimit -u";
  // The limit binds every user but root; root runs the program as nobody.
  const bool asRoot = ::geteuid() == 0;
  if (asRoot && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv as root";
  ScratchDirectory dir;
  fs::permissions(dir.path(), fs::perms::all);
  writeFile(dir / "wide.tga", diagonalPicture(300, 7));
  ASSERT_EQ(picsound(dir, {"wide", "1"}).exitStatus, 0);
  fs::rename(dir / "wide.wav", dir / "unlimited.wav");
  std::vector<std::string> command = {"/bin/bash", "-c",
                                      "export ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" && "
                                      "ulimit -u 1 && exec \"$0\" wide 1",
                                      PICSOUND};
  if (asRoot)
    command.insert(command.begin(),
                   {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  ProgramResult r =
      runProgram(command.front(), {command.begin() + 1, command.end()}, "", dir.path());
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(r.standardError, "");
  EXPECT_TRUE(readFile(dir / "wide.wav") == readFile(dir / "unlimited.wav"));
}

TEST(PicsoundProcess, PromptedAmplificationAndNamesUsedUnchanged) {
  ScratchDirectory dir;
  writeFile(dir / "in.tga", middleRowPicture(2, 4));
  ProgramResult r = picsound(dir, {"in.tga", "out.wav"}, "2.5\n");
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(r.standardOutput, "Amplify: " + sizeReport(4, 2) + "\r50%\n");
  std::vector<std::uint8_t> wav = readFile(dir / "out.wav");
  ASSERT_EQ(wav.size(), 2u * 512 + 44);
  EXPECT_EQ(sampleAt(wav, 1), static_cast<std::int16_t>(2.5 * 255 * std::sin(0.5 * (1 + 4.0))));
}

TEST(PicsoundProcess, BothAnswersCanComeAtTheFirstPrompt) {
  ScratchDirectory dir;
  writeFile(dir / "song.tga", middleRowPicture(1, 2));
  ProgramResult r = picsound(dir, {}, "song 2.5\n");
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(r.standardOutput, "filename without suffix: Amplify: " + sizeReport(2, 1) + "\n");
  EXPECT_TRUE(fs::exists(dir / "song.wav"));
}

TEST(PicsoundProcess, InputAtItsEndAsksBothThenFails) {
  ScratchDirectory dir;
  ProgramResult r = picsound(dir, {});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.standardOutput, "filename without suffix: Amplify: \n");
  EXPECT_EQ(r.standardError, "amplification too low!\n");
}

struct FailureCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string input;
  std::vector<std::uint8_t> picture;  // written as song.tga unless empty and `noPicture`
  bool noPicture;
  std::string standardError;
  bool sizeReported;
};

// Every failure leaves an existing song.wav exactly as it was and no other
// file behind.
TEST(PicsoundProcess, FailuresReportAndLeaveTheExistingSoundAlone) {
  const auto good = middleRowPicture(4, 4);
  const FailureCase cases[] = {
      {"low prompt", {"song"}, "0.99\n", good, false, "amplification too low!\n", false},
      {"word at prompt", {"song"}, "loud\n", good, false, "amplification too low!\n", false},
      {"huge prompt", {"song"}, "1e999\n", good, false, "amplification too low!\n", false},
      {"missing picture", {"song", "2"}, "", {}, true, "could not read song.tga\n", false},
      {"empty picture",
       {"song", "2"},
       "",
       {},
       false,
       "tga file is not of uncompressed palette type\n",
       false},
      {"run-length type",
       {"song", "2"},
       "",
       withByte(good, 2, 9),
       false,
       "tga file is not of uncompressed palette type\n",
       false},
      {"grey-scale type",
       {"song", "2"},
       "",
       withByte(good, 2, 3),
       false,
       "tga file is not of uncompressed palette type\n",
       false},
      {"no colour map",
       {"song", "2"},
       "",
       withByte(good, 1, 0),
       false,
       "song.tga cannot be read: it has no colour map (colour-map type 0)\n",
       false},
      {"16-bit entries",
       {"song", "2"},
       "",
       withByte(good, 7, 16),
       false,
       "song.tga cannot be read: its colour map has 16-bit entries; only 24-bit and 32-bit "
       "colour maps are supported\n",
       false},
      {"16-bit pixels",
       {"song", "2"},
       "",
       withByte(good, 16, 16),
       false,
       "song.tga cannot be read: it has 16-bit pixels, not 8-bit\n",
       false},
      {"short pixels",
       {"song", "2"},
       "",
       truncated(good, good.size() - 1),
       false,
       "song.tga is too short: its header declares 802 bytes, the file holds 801\n",
       true},
      {"sound is the picture",
       {"song.tga", "song.tga"},
       "3",
       good,
       false,
       "could not create song.tga: it is the picture file itself\n",
       true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    writeFile(dir / "song.wav", OLD_SOUND);
    if (!c.noPicture) writeFile(dir / "song.tga", c.picture);
    ProgramResult r = picsound(dir, c.arguments, c.input);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.standardError, c.standardError);
    EXPECT_EQ(r.standardOutput.find("height: ") != std::string::npos, c.sizeReported);
    EXPECT_EQ(r.standardOutput.back(), '\n');
    EXPECT_EQ(readFile(dir / "song.wav"), OLD_SOUND);
    if (!c.noPicture) {
      EXPECT_EQ(readFile(dir / "song.tga"), c.picture);
    }
    EXPECT_EQ(dir.entries().size(), c.noPicture ? 1u : 2u);
  }
}

// A (sparse) file large enough for its 65535 × 65535 pixels, in a process
// whose address space cannot hold them: the size report comes first, then the
// refusal, and no sound file is made.
TEST(PicsoundProcess, PixelStoreThatCannotBeAllocatedIsReported) {
  if (SANITIZED_BUILD)
    GTEST_SKIP() << "needs ulimit -v and an allocator that throws std::bad_alloc";
  ScratchDirectory dir;
  PictureFixture fixture;
  fixture.width = 1;
  fixture.height = 1;
  std::vector<std::uint8_t> bytes = paletteTga(fixture);
  bytes[12] = bytes[13] = bytes[14] = bytes[15] = 0xFF;
  writeFile(dir / "big.tga", hugePictureCutShort());
  fs::resize_file(dir / "big.tga", 786 + 65535ull * 65535ull);
  ProgramResult r = runProgram(
      "/bin/sh", {"-c", "ulimit -v 1000000 && exec \"$0\" big 1", PICSOUND}, "", dir.path());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.standardOutput, sizeReport(65535, 65535) + "\n");
  EXPECT_EQ(r.standardError, "could not alloc memory. Perhaps the picture is too large?\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"big.tga"});
}

// A 60-byte file whose header claims 65535 × 65535 pixels is refused by its
// length before any pixel store is taken, in a process that could not hold one.
TEST(PicsoundProcess, HeaderClaimingMoreThanTheFileHoldsIsRefusedBeforeAllocating) {
  ScratchDirectory dir;
  writeFile(dir / "big.tga", hugePictureCutShort());
  ProgramResult r = runProgramWithMemoryLimit(PICSOUND, {"big", "1"}, "", dir.path(), 1000);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.standardOutput, sizeReport(65535, 65535) + "\n");
  EXPECT_EQ(r.standardError,
            "big.tga is too short: its header declares 4294837011 bytes, the file holds 60\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"big.tga"});
}

TEST(PicsoundProcess, HelpAndVersionOnlyAsTheSoleArgument) {
  ScratchDirectory dir;
  ProgramResult help = picsound(dir, {"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.standardOutput.rfind("Usage: picsound", 0), 0u) << help.standardOutput;
  EXPECT_EQ(help.standardError, "");
  ProgramResult version = picsound(dir, {"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.standardOutput.rfind("picsound ", 0), 0u);
  EXPECT_EQ(std::count(version.standardOutput.begin(), version.standardOutput.end(), '\n'), 1);

  // Anything else keeps its meaning: names, even when they start with dashes.
  ProgramResult dashed = picsound(dir, {"-h"}, "2");
  EXPECT_EQ(dashed.standardError, "could not read -h.tga\n");
  ProgramResult pair = picsound(dir, {"--help", "x"}, "2");
  EXPECT_EQ(pair.standardError, "could not read --help\n");
  writeFile(dir / "--help.tga", middleRowPicture(1, 2));
  ProgramResult file = picsound(dir, {"./--help", "1"});
  EXPECT_EQ(file.exitStatus, 0) << file.standardError;
  EXPECT_TRUE(fs::exists(dir / "--help.wav"));
}

TEST(PicsoundProcess, WidthZeroGivesTheHeaderAlone) {
  ScratchDirectory dir;
  PictureFixture fixture;
  fixture.height = 5;
  writeFile(dir / "empty.tga", paletteTga(fixture));
  ProgramResult r = picsound(dir, {"empty", "1"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.standardOutput, sizeReport(5, 0) + "\n");
  std::vector<std::uint8_t> wav = readFile(dir / "empty.wav");
  ASSERT_EQ(wav.size(), 44u);
  EXPECT_EQ(wav[4], 36);
  EXPECT_EQ(wav[40], 0);
}

TEST(PicsoundProcess, FullDiskFailsWithAMessage) {
  ScratchDirectory dir;
  writeFile(dir / "song.tga", middleRowPicture(300, 2));
  ProgramResult r = picsound(dir, {"song.tga", "/dev/full"}, "1");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.standardError.rfind("could not write /dev/full: ", 0), 0u) << r.standardError;
}

TEST(PicsoundProcess, ReadsAPictureFromAPipe) {
  ScratchDirectory dir;
  fs::path fifo = dir / "pipe.tga";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::uint8_t> picture = middleRowPicture(2, 4);
  std::thread writer([&] { writeToFifo(fifo, picture, 10000); });
  ProgramResult r = picsound(dir, {"pipe.tga", "out.wav"}, "1\n");
  writer.join();
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(readFile(dir / "out.wav").size(), 2u * 512 + 44);
}

TEST(PicsoundProcess, FileSizeLimitIsAWriteFailure) {
  ScratchDirectory dir;
  writeFile(dir / "song.tga", middleRowPicture(100, 2));
  writeFile(dir / "song.wav", OLD_SOUND);
  ProgramResult r =
      runProgram("/bin/sh", {"-c", "ulimit -f 10 && exec \"$0\" song 1", PICSOUND}, "", dir.path());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.standardError, "could not write song.wav: File too large\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"song.tga", "song.wav"}));
  EXPECT_EQ(readFile(dir / "song.wav"), OLD_SOUND);
}

// /dev/stdout is the process's own standard output, here a pipe: the sound
// goes into it after the size report.
TEST(PicsoundProcess, SoundToStandardOutput) {
  ScratchDirectory dir;
  writeFile(dir / "song.tga", middleRowPicture(1, 2));
  ProgramResult r = picsound(dir, {"song.tga", "/dev/stdout"}, "1");
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  std::size_t riff = r.standardOutput.find("RIFF");
  ASSERT_NE(riff, std::string::npos);
  EXPECT_EQ(r.standardOutput.size(), riff + 44 + 512 + 1);  // and the final line end
}

// A FIFO without a reader keeps the open waiting; an interrupt still ends it.
TEST(PicsoundProcess, InterruptWhileWaitingForAFifoReader) {
  ScratchDirectory dir;
  writeFile(dir / "song.tga", middleRowPicture(1, 2));
  ASSERT_EQ(::mkfifo((dir / "song.wav").c_str(), 0600), 0);
  int pid = startProgram(PICSOUND, {"song", "1"}, dir.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(pid, SIGTERM);
  std::optional<ProgramResult> r = waitProgramWithin(pid, 5000);
  ASSERT_TRUE(r.has_value()) << "picsound ignored SIGTERM";
  EXPECT_EQ(r->termSignal, SIGTERM);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"song.tga", "song.wav"}));
}

// Interrupted while it synthesises a long sound: the hidden temporary file
// goes, the old sound stays, and the shell sees the signal.
TEST(PicsoundProcess, InterruptRemovesThePartialSound) {
  for (int signalNumber : {SIGINT, SIGTERM}) {
    ScratchDirectory dir;
    PictureFixture fixture;
    fixture.width = 4000;
    fixture.height = 1000;
    fixture.colours = greyColours();
    fixture.pixels.assign(4000u * 1000u, 200);
    writeFile(dir / "long.tga", paletteTga(fixture));
    writeFile(dir / "long.wav", OLD_SOUND);
    // The plain kernel keeps the run long enough to be interrupted in it.
    int pid =
        startProgram("/usr/bin/env", {"PICSOUND_KERNEL=plain", PICSOUND, "long", "1"}, dir.path());
    bool started = false;
    for (int tries = 0; tries < 1000 && !started; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      started = dir.entries().size() == 3;
    }
    ASSERT_TRUE(started);
    // The file appears just before the threads start; let them run a little.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(pid, signalNumber);
    ProgramResult r = waitProgram(pid);
    EXPECT_EQ(r.termSignal, signalNumber);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"long.tga", "long.wav"}));
    EXPECT_EQ(readFile(dir / "long.wav"), OLD_SOUND);
  }
}

// PICSOUND_KERNEL picks the kernel; every one writes the same sound, and an
// empty value counts as unset.
TEST(PicsoundProcess, EveryKernelWritesTheSameSound) {
  ScratchDirectory dir;
  PictureFixture fixture;
  fixture.width = 40;
  fixture.height = 300;
  fixture.colours = greyColours();
  fixture.pixels.resize(40u * 300u);
  for (std::size_t i = 0; i < fixture.pixels.size(); ++i)
    fixture.pixels[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  writeFile(dir / "song.tga", paletteTga(fixture));
  ProgramResult plain =
      runProgram("/usr/bin/env", {"PICSOUND_KERNEL=plain", PICSOUND, "song", "7"}, "", dir.path());
  ASSERT_EQ(plain.exitStatus, 0) << plain.standardError;
  const std::vector<std::uint8_t> expected = readFile(dir / "song.wav");
  for (const std::string setting : {"sse2", "avx2", ""}) {
    SCOPED_TRACE(setting);
    fs::remove(dir / "song.wav");
    ProgramResult r = runProgram(
        "/usr/bin/env", {"PICSOUND_KERNEL=" + setting, PICSOUND, "song", "7"}, "", dir.path());
    if (r.exitStatus == 1 &&
        r.standardError == "PICSOUND_KERNEL=" + setting + " is not available on this processor\n")
      continue;  // a kernel this processor lacks
    ASSERT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_EQ(r.standardOutput, plain.standardOutput);
    EXPECT_TRUE(readFile(dir / "song.wav") == expected);
  }
}

// An unknown kernel ends the run before any prompt or file.
TEST(PicsoundProcess, UnknownKernelIsRefusedBeforeAnything) {
  ScratchDirectory dir;
  writeFile(dir / "song.tga", middleRowPicture(3, 10));
  ProgramResult r =
      runProgram("/usr/bin/env", {"PICSOUND_KERNEL=fast", PICSOUND}, "song 1\n", dir.path());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.standardError, "PICSOUND_KERNEL=fast is not available on this processor\n");
  EXPECT_EQ(r.standardOutput, "\n");  // no prompt; the line end of the exit
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"song.tga"});
}

}  // namespace
