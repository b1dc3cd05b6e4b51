// anipack reads frames ahead on every processor: the file, the messages and
// the dots are those of a run that reads one frame after another, whatever
// the number of processors, and what ends a run ends it in its frame's turn.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "anipack_process_fixtures.h"

namespace {

namespace fs = std::filesystem;

// More frames than the threads of a large machine read ahead at once.
constexpr std::uint16_t SERIES_FRAMES = 150;

// A true-colour 160 × 100 picture of many colours, told apart by `seed`.
std::vector<std::uint8_t> manyColours(std::uint32_t seed) {
  std::vector<std::uint32_t> values;
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 160; ++x) {
      const std::uint32_t red = (x * 3 + seed) & 0xFF;
      const std::uint32_t green = (y * 2 + seed * 5) & 0xFF;
      const std::uint32_t blue = ((x + y) * seed) & 0xFF;
      values.push_back(red << 16 | green << 8 | blue);
    }
  return trueColourTga(160, 100, std::move(values));
}

// A series of palette frames with, among them, frames packed by colour,
// a missing frame and frames cut short, whose pixels come from the frame
// before: frame k is walkKKK.tga.
void writeSeries(const ScratchDirectory& dir) {
  for (std::uint32_t k = 0; k < SERIES_FRAMES; ++k) {
    const std::string name = "walk" +
                             std::string(k < 10    ? "00"
                                         : k < 100 ? "0"
                                                   : "") +
                             std::to_string(k) + ".tga";
    if (k == 37) continue;
    std::vector<std::uint8_t> bytes = numberedTga(160, 100, static_cast<std::uint8_t>(k));
    if (k % 10 == 3) bytes = manyColours(k);
    if (k == 51 || k == 88) bytes = truncated(bytes, bytes.size() / 2);
    writeFile(dir / name, bytes);
  }
}

// The run of `arguments` in `dir` as given, then on one processor, then with
// no thread to be had: the same output and the same standard error.
TEST(AnipackReadAhead, TheSameBytesOnOneProcessorAndOnEvery) {
  const bool taskset = fs::exists("/usr/bin/taskset");
  const bool bash = fs::exists("/bin/bash");
  const std::string frames = std::to_string(SERIES_FRAMES - 20);
  const std::vector<std::vector<std::string>> runs = {
      {"walk000.tga", frames, "20", "out.dat"},
      {"walk000.tga", frames, "20", "out.dat", "m"},
      {"--shared-palette", "walk000.tga", frames, "20", "out.dat"},
  };
  for (const std::vector<std::string>& arguments : runs) {
    SCOPED_TRACE(arguments.front());
    ScratchDirectory dir;
    fs::permissions(dir.path(), fs::perms::all);
    writeSeries(dir);
    const ProgramResult every = anipack(arguments, dir);
    ASSERT_EQ(every.exitStatus, 0) << every.standardError;
    EXPECT_FALSE(warnings(every.standardError).empty());
    EXPECT_EQ(dots(every.standardError), SERIES_FRAMES);
    const std::vector<std::uint8_t> expected = readFile(dir / "out.dat");
    fs::remove(dir / "out.dat");
    if (taskset) {
      std::vector<std::string> onOne = {"-c", "0", ANIPACK};
      onOne.insert(onOne.end(), arguments.begin(), arguments.end());
      const ProgramResult r =
          run({.program = "/usr/bin/taskset", .arguments = onOne, .workingDirectory = dir.path()});
      EXPECT_EQ(r.exitStatus, 0) << r.standardError;
      EXPECT_EQ(r.standardError, every.standardError);
      EXPECT_TRUE(readFile(dir / "out.dat") == expected);
      fs::remove(dir / "out.dat");
    }
    // The limit binds every user but root; root runs the program as another
    // user. (Nor can LeakSanitizer start the thread it checks with at exit.)
    const bool asOtherUser = ::geteuid() == 0;
    if (!bash || (asOtherUser && !whyNoOtherUser().empty())) continue;
    std::string command =
        "export ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" && ulimit -u 1 && exec \"$0\"";
    for (std::size_t a = 0; a < arguments.size(); ++a)
      command += " \"$" + std::to_string(a + 1) + "\"";
    std::vector<std::string> limited = {"-c", command, ANIPACK};
    limited.insert(limited.end(), arguments.begin(), arguments.end());
    const ProgramResult r = run({.program = "/bin/bash",
                                 .arguments = limited,
                                 .workingDirectory = dir.path(),
                                 .asOtherUser = asOtherUser});
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_EQ(r.standardError, every.standardError);
    EXPECT_TRUE(readFile(dir / "out.dat") == expected);
  }
}

// A frame that changed between --shared-palette's readings, in the middle
// of a series the threads read ahead of: the run ends in that frame's turn,
// after its dot, and leaves the old output as it was.
TEST(AnipackReadAhead, AFrameChangedInTheMiddleEndsTheRunInItsTurn) {
  if (std::string why = whyNoPreloading(); !why.empty()) GTEST_SKIP() << why;
  ScratchDirectory dir;
  for (std::uint32_t k = 0; k < SERIES_FRAMES; ++k)
    writeFile(dir / ("walk" +
                     std::string(k < 10    ? "00"
                                 : k < 100 ? "0"
                                           : "") +
                     std::to_string(k) + ".tga"),
              numberedTga(160, 100, static_cast<std::uint8_t>(k)));
  writeFile(dir / "walk.dat", {'o', 'l', 'd'});
  const ProgramResult r =
      runHeld({.program = ANIPACK,
               .arguments = {"--shared-palette", "walk000.tga", std::to_string(SERIES_FRAMES), "0",
                             "walk.dat"},
               .workingDirectory = dir.path(),
               .heldCall = FailingCall{"create", 1}},
              [&] { writeFile(dir / "walk070.tga", numberedTga(160, 100, 200)); });
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.standardError, std::string(71, '.') +
                                 "\nanipack: walk070.tga changed between --shared-palette's two "
                                 "readings of it; the animation is not written\n");
  EXPECT_EQ(readFile(dir / "walk.dat"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  for (const std::string& entry : dir.entries()) EXPECT_NE(entry[0], '.') << entry;
}

// A FIFO among regular frames is opened only in its turn, as the frames
// before it are written, and gives the frame its writer gives it.
TEST(AnipackReadAhead, AFifoFrameIsOpenedInItsTurn) {
  ScratchDirectory dir;
  writeSeries(dir);
  const std::string frames = std::to_string(SERIES_FRAMES);
  const ProgramResult regular = anipack({"walk000.tga", frames, "0", "regular.dat"}, dir);
  ASSERT_EQ(regular.exitStatus, 0) << regular.standardError;
  const std::vector<std::uint8_t> fed = readFile(dir / "walk060.tga");
  fs::remove(dir / "walk060.tga");
  ASSERT_EQ(::mkfifo((dir / "walk060.tga").c_str(), 0600), 0);
  bool written = false;
  std::thread writer([&] { written = writeToFifo(dir / "walk060.tga", fed, 20000); });
  const ProgramResult r = anipack({"walk000.tga", frames, "0", "fifo.dat"}, dir);
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(r.standardError, regular.standardError);
  EXPECT_TRUE(readFile(dir / "fifo.dat") == readFile(dir / "regular.dat"));
}

}  // namespace
