// picsound run as a program: arguments, prompts, the sound it writes and
// where, the percent display, messages, exit status and the files it leaves
// behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "picsound_process_fixtures.h"
#include "synthesis/correct_sine.h"

namespace {

namespace fs = std::filesystem;

// Sample i of column x of diagonalPicture(…, height) at amplification 1: one
// sine.
std::int16_t diagonalSample(std::uint16_t height, std::size_t x, std::size_t i) {
  const std::size_t y = 1 + x % (height - 1);
  const double f = static_cast<double>(y) / height;
  return static_cast<std::int16_t>(
      correctlyRoundedSin(static_cast<double>(i + 256 * x + 2 * y) * f) * 255.0);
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
    ASSERT_EQ(sampleAt(wav, i),
              static_cast<std::int16_t>(255.0 * correctlyRoundedSin(0.5 * (i + 10.0))));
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
  for (int p = 1; p < 100; ++p) percents.append("\r").append(std::to_string(p)).append("%");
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
  ScratchDirectory dir;
  fs::permissions(dir.path(), fs::perms::all);
  writeFile(dir / "wide.tga", diagonalPicture(300, 7));
  ASSERT_EQ(picsound(dir, {"wide", "1"}).exitStatus, 0);
  fs::rename(dir / "wide.wav", dir / "unlimited.wav");
  // The limit binds every user but root; root runs the program as another user.
  const bool asOtherUser = ::geteuid() == 0;
  if (std::string why = whyNoOtherUser(); asOtherUser && !why.empty()) GTEST_SKIP() << why;
  ProgramResult r = run(
      {.program = "/bin/bash",
       .arguments = {"-c",
                     "export ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" && ulimit -u 1 && exec "
                     "\"$0\" wide 1",
                     PICSOUND},
       .workingDirectory = dir.path(),
       .asOtherUser = asOtherUser});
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
  EXPECT_EQ(sampleAt(wav, 1),
            static_cast<std::int16_t>(2.5 * 255 * correctlyRoundedSin(0.5 * (1 + 4.0))));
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

// -h, --help and --version anywhere ask for that alone; a picture whose
// name starts with two dashes, or is -h, is reached after "--" or as
// "./--…", and any other word with one dash is a name.
TEST(PicsoundProcess, HelpAndVersionAnywhereAndNamesThatStartWithDashes) {
  ScratchDirectory dir;
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--help"},
                                                    {"song", "--help", "3"},
                                                    {"--column=0", "--help"},
                                                    {"-h"},
                                                    {"song", "-h"}}) {
    ProgramResult help = picsound(dir, arguments);
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.standardOutput.rfind("Usage: picsound", 0), 0u) << help.standardOutput;
    EXPECT_EQ(help.standardError, "");
  }
  ProgramResult version = picsound(dir, {"x", "--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.standardOutput.rfind("picsound ", 0), 0u);
  EXPECT_EQ(std::count(version.standardOutput.begin(), version.standardOutput.end(), '\n'), 1);
  EXPECT_TRUE(dir.entries().empty());

  ProgramResult dashed = picsound(dir, {"-4"}, "2");
  EXPECT_EQ(dashed.standardError, "could not read -4.tga\n");
  ProgramResult shortHelp = picsound(dir, {"--", "-h"}, "2");
  EXPECT_EQ(shortHelp.standardError, "could not read -h.tga\n");
  ProgramResult pair = picsound(dir, {"--", "--help", "x"}, "2");
  EXPECT_EQ(pair.standardError, "could not read --help\n");
  writeFile(dir / "--help.tga", middleRowPicture(1, 2));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"./--help", "1"}, {"--", "--help", "1"}}) {
    fs::remove(dir / "--help.wav");
    ProgramResult file = picsound(dir, arguments);
    EXPECT_EQ(file.exitStatus, 0) << file.standardError;
    EXPECT_TRUE(fs::exists(dir / "--help.wav"));
  }
}

TEST(PicsoundProcess, WidthZeroGivesTheHeaderAlone) {
  ScratchDirectory dir;
  TgaFixture fixture;
  fixture.height = 5;
  writeFile(dir / "empty.tga", tgaFile(fixture));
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

TEST(PicsoundProcess, FileSizeLimitIsAWriteFailure) {
  ScratchDirectory dir;
  writeFile(dir / "song.tga", middleRowPicture(100, 2));
  writeFile(dir / "song.wav", OLD_SOUND);
  ProgramResult r = run({.program = PICSOUND,
                         .arguments = {"song", "1"},
                         .workingDirectory = dir.path(),
                         .fileSizeLimit = 10});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.standardError, "could not write song.wav: File too large\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"song.tga", "song.wav"}));
  EXPECT_EQ(readFile(dir / "song.wav"), OLD_SOUND);
}

// "-" and the names of the process's own standard output (here a pipe) put
// the WAV bytes alone there; what would be shown on it goes to standard
// error, the prompt included.
TEST(PicsoundProcess, SoundToStandardOutputCarriesOnlyTheWav) {
  ScratchDirectory dir;
  writeFile(dir / "song.tga", middleRowPicture(3, 10));
  ASSERT_EQ(picsound(dir, {"song", "1"}).exitStatus, 0);
  const std::vector<std::uint8_t> wav = readFile(dir / "song.wav");
  for (const std::string name : {"-", "/dev/stdout", "/proc/self/fd/1"}) {
    ProgramResult r = picsound(dir, {"song.tga", name}, "1");
    EXPECT_EQ(r.exitStatus, 0) << name << r.standardError;
    EXPECT_TRUE(r.standardOutput == std::string(wav.begin(), wav.end())) << name;
    EXPECT_EQ(r.standardError, "Amplify: " + sizeReport(10, 3) + "\r33%\r66%\n") << name;
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"song.tga", "song.wav"}));
}

// A sound name is resolved as the kernel resolves it: a ".." after a folder
// that does not exist fails as creating the file would, and is never
// dropped on paper to land on the picture or beside it.
TEST(PicsoundProcess, NamesThroughMissingFoldersAreNotCreated) {
  const struct {
    std::vector<std::string> arguments;
    std::string standardError;
  } cases[] = {
      {{"song.tga", "nosuchdir/../song.tga"},
       "could not create nosuchdir/../song.tga: No such file or directory\n"},
      {{"song.tga", "nosuchdir/../elsewhere.wav"},
       "could not create nosuchdir/../elsewhere.wav: No such file or directory\n"},
      {{"song.tga", "link.wav"}, "could not create link.wav: No such file or directory\n"},
      {{"song.tga", "song.tga/../x.wav"}, "could not create song.tga/../x.wav: Not a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    ScratchDirectory dir;
    const std::vector<std::uint8_t> picture = middleRowPicture(3, 10);
    writeFile(dir / "song.tga", picture);
    fs::create_symlink("nodir/../song.tga", dir / "link.wav");
    ProgramResult r = picsound(dir, c.arguments, "1");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.standardOutput, "Amplify: " + sizeReport(10, 3) + "\n");
    EXPECT_EQ(r.standardError, c.standardError);
    EXPECT_EQ(readFile(dir / "song.tga"), picture);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link.wav", "song.tga"}));
  }
}

// Standard output open on the picture is named as what it is.
TEST(PicsoundProcess, StandardOutputOnThePictureIsRefusedByItsName) {
  ScratchDirectory dir;
  const std::vector<std::uint8_t> picture = middleRowPicture(3, 10);
  writeFile(dir / "song.tga", picture);
  for (const std::string name : {"-", "/dev/stdout"}) {
    ProgramResult r = run({.program = PICSOUND,
                           .arguments = {"song.tga", name},
                           .input = "1",
                           .workingDirectory = dir.path(),
                           .redirections = "1<>song.tga"});
    EXPECT_EQ(r.exitStatus, 1) << name;
    // The final end of line of what would be shown comes last, as always.
    EXPECT_EQ(r.standardError, "Amplify: " + sizeReport(10, 3) +
                                   "could not create standard output: it is the picture file "
                                   "itself\n\n")
        << name;
    EXPECT_EQ(readFile(dir / "song.tga"), picture) << name;
  }
}

// A FIFO without a reader keeps the open waiting; an interrupt still ends it.
TEST(PicsoundProcess, InterruptWhileWaitingForAFifoReader) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer holds an asynchronous signal until the thread leaves
  // the call it waits in, and the open of the FIFO (openat, inside the
  // output's folder) never returns without a reader.
  GTEST_SKIP() << "ThreadSanitizer defers the signal while openat waits";
#endif
  ScratchDirectory dir;
  writeFile(dir / "song.tga", middleRowPicture(1, 2));
  ASSERT_EQ(::mkfifo((dir / "song.wav").c_str(), 0600), 0);
  StartedProgram started =
      start({.program = PICSOUND, .arguments = {"song", "1"}, .workingDirectory = dir.path()});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(started.pid, SIGTERM);
  std::optional<ProgramResult> r = waitWithin(started, 5000);
  ASSERT_TRUE(r.has_value()) << "picsound ignored SIGTERM";
  EXPECT_EQ(r->termSignal, SIGTERM);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"song.tga", "song.wav"}));
}

// Interrupted while it synthesises a long sound: the hidden temporary file
// goes, the old sound stays, and the shell sees the signal. The signal comes
// once the first percent shows, when the temporary file exists and the sound
// is far from done.
TEST(PicsoundProcess, InterruptRemovesThePartialSound) {
  for (int signalNumber : {SIGINT, SIGTERM}) {
    ScratchDirectory dir;
    TgaFixture fixture;
    fixture.width = 20000;
    fixture.height = 1000;
    const ColourMap grey = greyColours();
    fixture.palette.assign(grey.begin(), grey.end());
    fixture.pixels.assign(20000u * 1000u, 200);
    writeFile(dir / "long.tga", tgaFile(fixture));
    writeFile(dir / "long.wav", OLD_SOUND);
    // The plain kernel keeps the run long enough to be interrupted in it.
    StartedProgram started = start({.program = PICSOUND,
                                    .arguments = {"long", "1"},
                                    .workingDirectory = dir.path(),
                                    .environment = {{"PICSOUND_KERNEL", "plain"}}},
                                   StartedOutput::Piped);
    const bool percentShown = awaitOutput(started.standardOutput, "\r1%", 60000);
    ::kill(started.pid, signalNumber);
    ProgramResult r = waitFor(started);
    ASSERT_TRUE(percentShown);
    EXPECT_EQ(r.termSignal, signalNumber);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"long.tga", "long.wav"}));
    EXPECT_EQ(readFile(dir / "long.wav"), OLD_SOUND);
  }
}

// The issue's own pipe: sox reads the WAV from picsound's standard output.
TEST(PicsoundProcess, SoundPipedIntoSox) {
  if (::access("/usr/bin/sox", X_OK) != 0) GTEST_SKIP() << "needs sox";
  ScratchDirectory dir;
  writeFile(dir / "song.tga", diagonalPicture(300, 9));
  ASSERT_EQ(picsound(dir, {"song", "1"}).exitStatus, 0);
  ProgramResult r = run(
      {.program = "/bin/sh",
       .arguments = {"-c",
                     "\"$0\" song.tga /dev/stdout | sox -t wav - out.flac && sox out.flac -t s16 "
                     "out.raw",
                     PICSOUND},
       .input = "1\n",
       .workingDirectory = dir.path()});
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  const std::vector<std::uint8_t> wav = readFile(dir / "song.wav");
  EXPECT_TRUE(readFile(dir / "out.raw") == std::vector<std::uint8_t>(wav.begin() + 44, wav.end()));
}

// Standard output cannot be complete or absent: the stream just stops, and
// the status says so.
TEST(PicsoundProcess, StandardOutputThatFailsEndsWithStatus1) {
  ScratchDirectory dir;
  writeFile(dir / "song.tga", middleRowPicture(3000, 2));
  for (const std::string name : {"-", "/dev/stdout"}) {
    ProgramResult r = run({.program = PICSOUND,
                           .arguments = {"song.tga", name},
                           .input = "1",
                           .workingDirectory = dir.path(),
                           .redirections = ">/dev/full"});
    EXPECT_EQ(r.exitStatus, 1) << name;
    EXPECT_TRUE(
        r.standardError.ends_with("\ncould not write standard output: No space left on device\n"))
        << r.standardError;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"song.tga"});
  }
}

// A sound name that fills the name limit still gets a temporary file beside
// it: a failed run leaves the old file whole.
TEST(PicsoundProcess, LongSoundNameFailsWithoutTouchingTheOldFile) {
  ScratchDirectory dir;
  const std::string base(static_cast<std::size_t>(::pathconf(dir.path().c_str(), _PC_NAME_MAX)) - 4,
                         's');
  writeFile(dir / (base + ".tga"), middleRowPicture(100, 2));
  writeFile(dir / (base + ".wav"), OLD_SOUND);
  ProgramResult r = run({.program = PICSOUND,
                         .arguments = {base, "1"},
                         .workingDirectory = dir.path(),
                         .fileSizeLimit = 10});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.standardError, "could not write " + base + ".wav: File too large\n");
  EXPECT_EQ(readFile(dir / (base + ".wav")), OLD_SOUND);
  EXPECT_EQ(dir.entries().size(), 2u);
  r = picsound(dir, {base, "1"});
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(readFile(dir / (base + ".wav")).size(), 100u * 512 + 44);
}

// A failure after a percent has been shown starts on a line of its own, and
// standard output still ends with one end of line after the last percent.
TEST(PicsoundProcess, MessageAfterAPercentStartsOnALineOfItsOwn) {
  ScratchDirectory dir;
  writeFile(dir / "song.tga", middleRowPicture(3000, 2));
  ProgramResult r = run({.program = PICSOUND,
                         .arguments = {"song", "1"},
                         .workingDirectory = dir.path(),
                         .fileSizeLimit = 100});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.standardError, "could not write song.wav: File too large\n");
  const std::size_t lastPercent = r.standardOutput.rfind('%');
  ASSERT_NE(lastPercent, std::string::npos) << r.standardOutput;
  EXPECT_EQ(r.standardOutput.substr(lastPercent), "%\n");
}

// The number of samples of a WAV file written at the clipping limit.
std::size_t samplesAtTheLimit(const std::vector<std::uint8_t>& wav) {
  std::size_t count = 0;
  for (std::size_t i = 0; 44 + 2 * i + 1 < wav.size(); ++i)
    count += std::abs(sampleAt(wav, i)) == 32700;
  return count;
}

// After a complete run that clipped, one line says how many of how many
// samples, and the largest amplification of three digits that clips none:
// that one clips nothing, one step of its third digit more clips. The sound
// and the status are as ever.
TEST(PicsoundProcess, ClippedSamplesAreReportedAfterTheSound) {
  struct Case {
    std::string what;
    std::vector<std::uint8_t> picture;
    std::vector<std::string> arguments;
    std::string input;
    std::string limit;  // the amplification that clips nothing; empty when nothing clips
    std::string step;   // one step of its third digit
    bool belowOne = false;
  };
  // One column whose bright rows are those whose sine is above 0.5 at its
  // first sample: together they pass the limit even at amplification 1.
  TgaFixture bright;
  bright.width = 1;
  bright.height = 1000;
  bright.topDown = true;
  const ColourMap grey = greyColours();
  bright.palette.assign(grey.begin(), grey.end());
  for (int y = 0; y < 1000; ++y)
    bright.pixels.push_back(correctlyRoundedSin(2.0 * y * y / 1000.0) > 0.5 ? 255 : 0);
  // The diagonal's loudest sample is 255 times a sine next to 1.
  const Case cases[] = {
      {"loud", diagonalPicture(300, 9), {"song", "200"}, "", "128", "129"},
      {"quiet", diagonalPicture(300, 9), {"song", "100"}, "", "", ""},
      {"many digits", diagonalPicture(300, 9), {"song", "9999999"}, "", "128", "129"},
      {"a fraction", diagonalPicture(300, 9), {"song"}, "250.5\n", "128", "129"},
      {"too bright for any", tgaFile(bright), {"song", "1"}, "", "0.46", "0.461", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    writeFile(dir / "song.tga", c.picture);
    ProgramResult r = picsound(dir, c.arguments, c.input);
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
    const std::vector<std::uint8_t> wav = readFile(dir / "song.wav");
    const std::size_t clipped = samplesAtTheLimit(wav);
    EXPECT_EQ(clipped > 0, !c.limit.empty());
    if (c.limit.empty()) {
      EXPECT_EQ(r.standardError, "");
    } else {
      std::string advice = "amplifications up to " + c.limit + " clip nothing";
      if (c.belowOne) advice += "; --amplification=" + c.limit + " or --normalize go below 1";
      EXPECT_EQ(r.standardError, std::to_string(clipped) + " of " +
                                     std::to_string((wav.size() - 44) / 2) +
                                     " samples were clipped at +-32700; " + advice + "\n");
      const ProgramResult limit =
          picsound(dir, {"song.tga", "--amplification=" + c.limit, "x.wav"});
      EXPECT_EQ(limit.standardError, "");
      EXPECT_EQ(samplesAtTheLimit(readFile(dir / "x.wav")), 0u);
      const ProgramResult step = picsound(dir, {"song.tga", "--amplification=" + c.step, "x.wav"});
      EXPECT_TRUE(step.standardError.find(" samples were clipped at +-32700; ") !=
                  std::string::npos)
          << step.standardError;
    }
    EXPECT_EQ(std::count(r.standardOutput.begin(), r.standardOutput.end(), '\n'), 4);
    EXPECT_TRUE(r.standardOutput.ends_with("\n"));
  }
}

// Sums that are not numbers come from products that overflow: the line says
// so instead of an amplification that clips nothing.
TEST(PicsoundProcess, ClippingAtAnAmplificationWhoseProductsOverflowSaysSo) {
  ScratchDirectory dir;
  writeFile(dir / "song.tga", middleRowPicture(2, 4));
  ProgramResult r = picsound(dir, {"song"}, "1e308\n");
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(r.standardError,
            "256 of 512 samples were clipped at +-32700; at amplification 1e+308 the sums "
            "overflow: give a smaller one\n");
}

// Runs under memory limits from just above what loading the program takes
// and from just above what the pixel store needs, where what comes next (the
// output buffer, the column slots, threads) cannot all be had: each run ends
// with "could not alloc memory" (or the pixel store's own message), status
// 1, the old sound whole and no temporary file, or completes; none aborts.
TEST(PicsoundProcess, MemoryThatRunsOutAnywhereIsReported) {
  if (SANITIZED_BUILD)
    GTEST_SKIP() << "needs ulimit -v and an allocator that throws std::bad_alloc";
  ScratchDirectory dir;
  constexpr std::uint16_t WIDTH = 1000, HEIGHT = 8000;  // 8 MB of black pixels
  TgaFixture fixture;
  fixture.width = WIDTH;
  fixture.height = HEIGHT;
  fixture.pixelBytes.emplace();  // the pixels are the zeros of a sparse file
  writeFile(dir / "song.tga", tgaFile(fixture));
  fs::resize_file(dir / "song.tga", 786 + std::uint64_t{WIDTH} * HEIGHT);
  const std::string pixelsMessage = "could not alloc memory. Perhaps the picture is too large?\n";
  const auto runWithin = [&](int kilobytes) {
    writeFile(dir / "song.wav", OLD_SOUND);
    return run({.program = PICSOUND,
                .arguments = {"song", "1"},
                .workingDirectory = dir.path(),
                .addressLimitKilobytes = kilobytes});
  };
  const auto loaded = [](const ProgramResult& r) { return r.exitStatus != PROGRAM_NOT_LOADED; };
  // The least limit, to 16 KiB, for which `holds` is true.
  const auto leastLimit = [&](auto holds) {
    int low = 0, high = 1 << 20;
    EXPECT_TRUE(holds(runWithin(high)));
    while (high - low > 16) {
      const int middle = (low + high) / 2;
      (holds(runWithin(middle)) ? high : low) = middle;
    }
    return high;
  };
  const int loading = leastLimit(loaded);
  const int pixelStore = leastLimit([&](const ProgramResult& r) {
    return r.standardOutput.starts_with(sizeReport(HEIGHT, WIDTH)) &&
           r.standardError != pixelsMessage;
  });
  int lateFailures = 0;
  for (const auto& [from, to] :
       {std::pair{loading, loading + 512}, std::pair{pixelStore, pixelStore + 2048}}) {
    for (int kilobytes = from; kilobytes < to; kilobytes += 64) {
      SCOPED_TRACE(kilobytes);
      ProgramResult r = runWithin(kilobytes);
      EXPECT_EQ(r.termSignal, 0) << r.standardError;
      if (!loaded(r)) continue;
      if (r.exitStatus == 0) {
        EXPECT_EQ(readFile(dir / "song.wav").size(), std::uint64_t{WIDTH} * 512 + 44);
      } else {
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_TRUE(r.standardError == "could not alloc memory\n" ||
                    r.standardError == pixelsMessage)
            << r.standardError;
        EXPECT_EQ(readFile(dir / "song.wav"), OLD_SOUND);
        lateFailures += kilobytes >= pixelStore && r.standardError != pixelsMessage;
      }
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"song.tga", "song.wav"}));
    }
  }
  EXPECT_GT(lateFailures, 0);
}

// --normalize keeps the sums of its first pass where there is memory for
// them. Under a limit where they fit but the pass's own buffers and threads
// do not fit beside them, the run makes its sound without them, the bytes
// of a run that never had them; from what a run at the amplification found
// needs, the sums (100 MiB here) less a little is such a limit.
TEST(PicsoundProcess, NormalizingWithoutRoomBesideItsSumsMakesTheSoundWithoutThem) {
  if (SANITIZED_BUILD)
    GTEST_SKIP() << "needs ulimit -v and an allocator that throws std::bad_alloc";
  ScratchDirectory dir;
  constexpr std::uint16_t WIDTH = 200, HEIGHT = 20;
  TgaFixture fixture;
  fixture.width = WIDTH;
  fixture.height = HEIGHT;
  for (std::size_t c = 0; c < fixture.palette.size(); ++c) {
    const auto grey = static_cast<std::uint8_t>(c);
    fixture.palette[c] = Colour{grey, grey, grey};
  }
  std::mt19937 random(31);
  fixture.pixels.resize(std::size_t{WIDTH} * HEIGHT);
  for (std::uint8_t& pixel : fixture.pixels) pixel = static_cast<std::uint8_t>(random());
  writeFile(dir / "song.tga", tgaFile(fixture));
  const auto runWithin = [&](std::vector<std::string> arguments, std::optional<int> kilobytes) {
    std::filesystem::remove(dir / "song.wav");
    return run({.program = PICSOUND,
                .arguments = std::move(arguments),
                .workingDirectory = dir.path(),
                .addressLimitKilobytes = kilobytes});
  };
  const std::vector<std::string> normalize = {"--normalize", "--column=65536", "song.tga",
                                              "song.wav"};
  const ProgramResult unlimited = runWithin(normalize, std::nullopt);
  ASSERT_EQ(unlimited.exitStatus, 0) << unlimited.standardError;
  const std::vector<std::uint8_t> expected = readFile(dir / "song.wav");
  const std::string prefix = "normalized to amplification ";
  const std::size_t at = unlimited.standardError.rfind(prefix);
  ASSERT_NE(at, std::string::npos) << unlimited.standardError;
  const std::string amplification = unlimited.standardError.substr(
      at + prefix.size(), unlimited.standardError.find('\n', at) - at - prefix.size());
  const std::vector<std::string> given = {"--amplification=" + amplification, "--column=65536",
                                          "song.tga", "song.wav"};
  int low = 0, high = 1 << 21;
  ASSERT_EQ(runWithin(given, high).exitStatus, 0);
  while (high - low > 16) {
    const int middle = (low + high) / 2;
    (runWithin(given, middle).exitStatus == 0 ? high : low) = middle;
  }
  const int keptKilobytes = WIDTH * 65536 * 8 / 1024;
  const ProgramResult tight = runWithin(normalize, high + keptKilobytes - 512);
  EXPECT_EQ(tight.exitStatus, 0) << tight.standardError;
  EXPECT_EQ(tight.standardError, unlimited.standardError);
  EXPECT_TRUE(readFile(dir / "song.wav") == expected);
}

// glibc takes another sine when its processor check is told there is no
// AVX2 or FMA; the sound must not notice.
const std::pair<std::string, std::string> OTHER_LIBRARY_SINE = {"GLIBC_TUNABLES",
                                                                "glibc.cpu.hwcaps=-AVX2,-FMA"};

// picsound run with PICSOUND_KERNEL=`kernel`, and glibc's other sine when
// `otherSine`; nullopt when the kernel asked for is not one this processor
// has.
std::optional<ProgramResult> picsoundWith(const ScratchDirectory& dir, const std::string& kernel,
                                          bool otherSine, const std::vector<std::string>& arguments,
                                          const std::string& input = "") {
  ProgramRun program{.program = PICSOUND,
                     .arguments = arguments,
                     .input = input,
                     .workingDirectory = dir.path(),
                     .environment = {{"PICSOUND_KERNEL", kernel}}};
  if (otherSine) program.environment.push_back(OTHER_LIBRARY_SINE);
  ProgramResult r = run(program);
  if (r.exitStatus == 1 &&
      r.standardError == "PICSOUND_KERNEL=" + kernel + " is not available on this processor\n")
    return std::nullopt;
  return r;
}

// PICSOUND_KERNEL picks the kernel; every one writes the same sound, with the
// C library's other sine as without it, and an empty value counts as unset.
TEST(PicsoundProcess, EveryKernelWritesTheSameSound) {
  ScratchDirectory dir;
  TgaFixture fixture;
  fixture.width = 40;
  fixture.height = 300;
  const ColourMap grey = greyColours();
  fixture.palette.assign(grey.begin(), grey.end());
  fixture.pixels.resize(40u * 300u);
  for (std::size_t i = 0; i < fixture.pixels.size(); ++i)
    fixture.pixels[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  writeFile(dir / "song.tga", tgaFile(fixture));
  const std::optional<ProgramResult> plain = picsoundWith(dir, "plain", false, {"song", "7"});
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->exitStatus, 0) << plain->standardError;
  const std::vector<std::uint8_t> expected = readFile(dir / "song.wav");
  // The kernels are chosen from what the processor says of itself, not from
  // the C library's view, which the tunable changes.
  std::vector<std::string> available;
  for (bool otherSine : {false, true}) {
    for (const std::string setting : {"plain", "sse2", "avx2", "avx512", ""}) {
      SCOPED_TRACE((otherSine ? "the other sine, PICSOUND_KERNEL=" : "PICSOUND_KERNEL=") + setting);
      fs::remove(dir / "song.wav");
      const std::optional<ProgramResult> r = picsoundWith(dir, setting, otherSine, {"song", "7"});
      const bool wasAvailable =
          std::find(available.begin(), available.end(), setting) != available.end();
      EXPECT_TRUE(r || !otherSine || !wasAvailable) << "a kernel lost to the tunable";
      if (!r) continue;  // a kernel this processor lacks
      if (!otherSine) available.push_back(setting);
      ASSERT_EQ(r->exitStatus, 0) << r->standardError;
      EXPECT_EQ(r->standardOutput, plain->standardOutput);
      EXPECT_TRUE(readFile(dir / "song.wav") == expected);
    }
  }
}

// One pixel, row 382 of a column 2500 rows high, at an amplification that
// puts sample 153's sum on 10000 to within the last bit of its sine: the
// correctly rounded sine makes it 10000 (the FMA sine of glibc gave 9999, its
// other sine 10000), under every kernel and with either of glibc's sines.
TEST(PicsoundProcess, SampleOnTheLastBitOfASineIsTheSameEverywhere) {
  ScratchDirectory dir;
  TgaFixture fixture;
  fixture.width = 1;
  fixture.height = 2500;
  fixture.topDown = true;
  const ColourMap grey = greyColours();
  fixture.palette.assign(grey.begin(), grey.end());
  fixture.pixels.assign(2500, 0);
  fixture.pixels[382] = 255;
  writeFile(dir / "tone.tga", tgaFile(fixture));
  std::optional<std::vector<std::uint8_t>> first;
  for (bool otherSine : {false, true}) {
    for (const std::string setting : {"plain", "sse2", "avx2", "avx512"}) {
      SCOPED_TRACE((otherSine ? "the other sine, PICSOUND_KERNEL=" : "PICSOUND_KERNEL=") + setting);
      fs::remove(dir / "tone.wav");
      const std::optional<ProgramResult> r =
          picsoundWith(dir, setting, otherSine, {"tone"}, "41.268378098407645\n");
      if (!r) continue;
      ASSERT_EQ(r->exitStatus, 0) << r->standardError;
      const std::vector<std::uint8_t> wav = readFile(dir / "tone.wav");
      ASSERT_EQ(wav.size(), 44u + 512u);
      EXPECT_EQ(sampleAt(wav, 153), 10000);
      if (!first) first = wav;
      EXPECT_TRUE(wav == *first);
    }
  }
}

// An unknown kernel ends the run before any prompt or file.
TEST(PicsoundProcess, UnknownKernelIsRefusedBeforeAnything) {
  ScratchDirectory dir;
  writeFile(dir / "song.tga", middleRowPicture(3, 10));
  ProgramResult r = run({.program = PICSOUND,
                         .input = "song 1\n",
                         .workingDirectory = dir.path(),
                         .environment = {{"PICSOUND_KERNEL", "fast"}}});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.standardError, "PICSOUND_KERNEL=fast is not available on this processor\n");
  EXPECT_EQ(r.standardOutput, "\n");  // no prompt; the line end of the exit
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"song.tga"});
}

}  // namespace
