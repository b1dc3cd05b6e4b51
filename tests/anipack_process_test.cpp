// anipack run as a program: arguments, the animation file it writes, the
// frames it reads, its messages, exit statuses and the files it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "test_support.h"

namespace {

using namespace std::chrono_literals;

const std::string ANIPACK = ANIPACK_PATH;
const std::string USAGE_LINE = "anipack frames.tga startfrm loopfrm ani.dat [m]\r\n";

// The layout as the file format fixes it, kept apart from the code under test.
constexpr std::size_t FRAME_BYTES = 16000;
constexpr std::size_t HEADER_BYTES = 52;
constexpr std::size_t PALETTE_BYTES = 720;
constexpr std::size_t PIXELS = 786;  // pixel data offset of the plain layout

ProgramResult anipack(const std::vector<std::string>& arguments, const ScratchDirectory& dir) {
  return runProgram(ANIPACK, arguments, "", dir.path());
}

// The colours of every picture of an animation: all different.
ColourMap animationColours() {
  ColourMap colours{};
  for (std::size_t c = 0; c < 256; ++c)
    colours[c] = Colour{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(255 - c),
                        static_cast<std::uint8_t>(c * 3)};
  return colours;
}

// Pixels that tell picture `seed` apart from the others, in the animation's
// colours.
PictureFixture numbered(std::uint16_t width, std::uint16_t height, std::uint8_t seed) {
  PictureFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.colours = animationColours();
  fixture.pixels.resize(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < fixture.pixels.size(); ++i)
    fixture.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / width + seed * 31);
  return fixture;
}

std::vector<std::uint8_t> numberedTga(std::uint16_t width, std::uint16_t height,
                                      std::uint8_t seed) {
  return paletteTga(numbered(width, height, seed));
}

// The 26-byte footer that TGA 2.0 writers append.
void appendFooter(std::vector<std::uint8_t>& bytes) {
  bytes.insert(bytes.end(), 8, 0);
  const std::string signature = "TRUEVISION-XFILE.";
  bytes.insert(bytes.end(), signature.begin(), signature.end());
  bytes.push_back(0);
}

// The frame block anipack takes from picture bytes whose pixels start at
// `pixelOffset`: the whole 160 × 100 picture, or the middle of 320-byte rows.
// Bytes past the end of the file are 0, as before any frame has been read.
std::vector<std::uint8_t> cut(const std::vector<std::uint8_t>& file, std::size_t pixelOffset,
                              bool large) {
  std::vector<std::uint8_t> block(FRAME_BYTES, 0);
  for (std::size_t row = 0; row < 100; ++row)
    for (std::size_t column = 0; column < 160; ++column) {
      std::size_t at =
          large ? pixelOffset + (50 + row) * 320 + 80 + column : pixelOffset + row * 160 + column;
      if (at < file.size()) block[row * 160 + column] = file[at];
    }
  return block;
}

std::vector<std::uint8_t> shifted(std::vector<std::uint8_t> block) {
  for (auto& b : block) b = static_cast<std::uint8_t>(b + 16);
  return block;
}

std::vector<std::uint8_t> frameOf(const std::vector<std::uint8_t>& anim, std::size_t frames,
                                  std::size_t k) {
  std::size_t at = HEADER_BYTES + 2 * frames + PALETTE_BYTES + k * FRAME_BYTES;
  if (at + FRAME_BYTES > anim.size()) return {};
  return std::vector<std::uint8_t>(anim.begin() + at, anim.begin() + at + FRAME_BYTES);
}

// Palette entry p must be colour p (shift) or 16 + p of `colours`, as red,
// green, blue divided by 4.
void expectPalette(const std::vector<std::uint8_t>& anim, std::size_t frames,
                   const ColourMap& colours, bool shift) {
  std::size_t at = HEADER_BYTES + 2 * frames;
  ASSERT_GE(anim.size(), at + PALETTE_BYTES);
  for (std::size_t p = 0; p < 240; ++p) {
    const Colour& c = colours[(shift ? 0 : 16) + p];
    ASSERT_EQ(anim[at + 3 * p], c.red / 4) << "entry " << p;
    ASSERT_EQ(anim[at + 3 * p + 1], c.green / 4) << "entry " << p;
    ASSERT_EQ(anim[at + 3 * p + 2], c.blue / 4) << "entry " << p;
  }
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::vector<std::string> warnings(const std::string& standardError) {
  std::vector<std::string> result;
  for (const std::string& line : lines(standardError))
    if (line.rfind("anipack: warning: ", 0) == 0) result.push_back(line);
  return result;
}

std::size_t dots(const std::string& standardError) {
  std::size_t count = 0;
  for (const std::string& line : lines(standardError))
    if (!line.starts_with("anipack: ")) count += std::count(line.begin(), line.end(), '.');
  return count;
}

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Waits at most `limit` for a started program; kills it and returns nullopt
// when it is still running then, so no test can hang.
std::optional<ProgramResult> waitAtMost(int pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(5ms);
  }
  ProgramResult result;
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
}

TEST(AnipackProcess, FewerThanFourArgumentsPrintOnlyTheUsageLine) {
  const std::vector<std::vector<std::string>> argumentLists = {
      {}, {"walk000.tga"}, {"walk000.tga", "2"}, {"walk000.tga", "2", "3"}, {"--help", "2"}};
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
    PictureFixture fixture = numbered(160, 100, i);
    fixture.colours[16] = Colour{255, 128, 3};
    pictures.push_back(paletteTga(fixture));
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
  PictureFixture first = numbered(160, 100, 0);
  first.colours[16] = Colour{255, 128, 3};
  expectPalette(anim, 5, first.colours, false);
  for (std::size_t k = 0; k < 5; ++k)
    EXPECT_EQ(frameOf(anim, 5, k), cut(pictures[k], PIXELS, false)) << "frame " << k;
  EXPECT_EQ(frameOf(anim, 5, 0)[0], anim[782]);  // the frames start at 782

  struct stat status {};
  ASSERT_EQ(::stat((dir / "walk.dat").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600 & ~currentUmask());
  EXPECT_EQ(dir.entries().size(), 7u);  // no temporary file left
}

TEST(AnipackProcess, ShiftOptionTakesColoursZeroTo239AndRaisesEveryPixelBy16) {
  const std::vector<std::vector<std::string>> extras = {{"m"}, {"anything"}, {"x", "ignored"}};
  for (const auto& extra : extras) {
    ScratchDirectory dir;
    std::vector<std::vector<std::uint8_t>> pictures;
    for (std::uint8_t i = 0; i < 3; ++i) {
      pictures.push_back(numberedTga(160, 100, i));
      writeFile(dir / ("walk00" + std::to_string(i) + ".tga"), pictures.back());
    }
    std::vector<std::string> arguments = {"walk000.tga", "1", "2", "walk.dat"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    ProgramResult r = anipack(arguments, dir);
    EXPECT_EQ(r.exitStatus, 0) << extra[0];
    EXPECT_EQ(r.standardError, "...\r\n");
    auto anim = readFile(dir / "walk.dat");
    ASSERT_EQ(anim.size(), 772u + 3 * 16002) << extra[0];
    expectPalette(anim, 3, numbered(160, 100, 0).colours, true);
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_EQ(frameOf(anim, 3, k), shifted(cut(pictures[k], PIXELS, false))) << k;
  }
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
    expectPalette(anim, 0, numbered(160, 100, 0).colours, false);
    auto warned = warnings(r.standardError);
    ASSERT_EQ(warned.size(), c.warnedCounts.size()) << r.standardError;
    for (std::size_t i = 0; i < warned.size(); ++i)
      EXPECT_NE(warned[i].find(c.warnedCounts[i]), std::string::npos) << warned[i];
    EXPECT_EQ(dots(r.standardError), 0u);
    EXPECT_TRUE(r.standardError.ends_with("\n\r\n") || r.standardError == "\r\n");
  }
}

// One frame, the template itself: which part of it is packed shows the mode.
TEST(AnipackProcess, FrameModeFollowsTheDeclaredSizeThenTheLength) {
  struct Case {
    std::string what;
    std::vector<std::uint8_t> picture;
    bool large;
    std::size_t warnings;
  };
  auto withFooter = numberedTga(160, 100, 1);
  appendFooter(withFooter);
  auto topDownTall = numbered(320, 240, 3);
  topDownTall.topDown = true;
  auto padded = [](std::size_t length) {
    auto bytes = numberedTga(100, 50, 4);
    for (std::size_t i = bytes.size(); i < length; ++i)
      bytes.push_back(static_cast<std::uint8_t>(i));
    return bytes;
  };
  auto rgbHeader = numberedTga(320, 200, 5);
  rgbHeader[2] = 2;  // true colour of 8 bits: a header the reader cannot follow
  const Case cases[] = {
      {"160 x 100, 16786 bytes", numberedTga(160, 100, 0), false, 0},
      {"160 x 100 with a footer, 16812 bytes", withFooter, false, 0},
      {"320 x 200", numberedTga(320, 200, 2), true, 0},
      {"320 x 240 top-down", paletteTga(topDownTall), true, 0},
      {"100 x 50 padded to 16786 bytes", padded(16786), false, 1},
      // The cut lies past the end: a second warning, and zeros.
      {"100 x 50 padded to 16787 bytes", padded(16787), true, 2},
      {"unreadable header, 64786 bytes", rgbHeader, true, 2},
  };
  ASSERT_EQ(withFooter.size(), 16812u);
  for (const Case& c : cases) {
    ScratchDirectory dir;
    writeFile(dir / "walk000.tga", c.picture);
    ProgramResult r = anipack({"walk000.tga", "1", "0", "walk.dat"}, dir);
    EXPECT_EQ(r.exitStatus, 0) << c.what;
    EXPECT_EQ(warnings(r.standardError).size(), c.warnings) << c.what << "\n" << r.standardError;
    auto anim = readFile(dir / "walk.dat");
    ASSERT_EQ(anim.size(), 772u + 16002) << c.what;
    EXPECT_TRUE(frameOf(anim, 1, 0) == cut(c.picture, PIXELS, c.large)) << c.what;
    ColourMap colours{};
    for (std::size_t i = 0; i < 256; ++i)
      colours[i] = Colour{c.picture[18 + 3 * i], c.picture[19 + 3 * i], c.picture[20 + 3 * i]};
    expectPalette(anim, 1, colours, false);
  }
}

// A picture as ImageMagick and others write it: an image ID, a colour map of
// only the colours used, in 32-bit entries, and a footer.
std::vector<std::uint8_t> writerTga(std::uint8_t seed, std::uint16_t entries) {
  PictureFixture picture = numbered(160, 100, seed);
  TgaFixture tga;
  tga.id = "picture";
  tga.colourMap.assign(picture.colours.begin(), picture.colours.begin() + entries);
  tga.entrySize = 32;
  tga.width = 160;
  tga.height = 100;
  tga.descriptor = TOP_DOWN_BIT | 8;  // eight alpha bits
  tga.pixels.assign(picture.pixels.begin(), picture.pixels.end());
  tga.footer = true;
  return tgaFile(tga);
}

TEST(AnipackProcess, ReadsColourMapAndPixelsWhereTheHeaderSaysThem) {
  for (bool shift : {false, true}) {
    ScratchDirectory dir;
    auto first = writerTga(0, 40);
    auto second = writerTga(1, 40);
    writeFile(dir / "walk000.tga", first);
    writeFile(dir / "walk001.tga", second);
    std::vector<std::string> arguments = {"walk000.tga", "2", "0", "walk.dat"};
    if (shift) arguments.push_back("m");
    ProgramResult r = anipack(arguments, dir);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.standardError, "..\r\n");
    auto anim = readFile(dir / "walk.dat");
    ColourMap colours{};  // colours the file lacks are black
    for (std::size_t i = 0; i < 40; ++i) colours[i] = numbered(160, 100, 0).colours[i];
    expectPalette(anim, 2, colours, shift);
    const std::size_t offset = 18 + 7 + 40 * 4;
    auto expect0 = cut(first, offset, false);
    auto expect1 = cut(second, offset, false);
    EXPECT_TRUE(frameOf(anim, 2, 0) == (shift ? shifted(expect0) : expect0)) << shift;
    EXPECT_TRUE(frameOf(anim, 2, 1) == (shift ? shifted(expect1) : expect1)) << shift;
  }
}

TEST(AnipackProcess, FrameFilesAreNamedInTheFileNamePartOfTheTemplate) {
  struct Case {
    std::string templateName;
    std::vector<std::string> names;  // of frames 0, 1, 2
  };
  const std::string longName = "a_frame_name_far_longer_than_thirteen_characters_";
  const Case cases[] = {
      {"frames.v2/walk000.tga",
       {"frames.v2/walk000.tga", "frames.v2/walk001.tga", "frames.v2/walk002.tga"}},
      {"./walk000.tga", {"walk000.tga", "walk001.tga", "walk002.tga"}},
      {"walk198.x.tga", {"walk198.x.tga", "walk199.x.tga", "walk19:.x.tga"}},  // no carry
      {longName + "000.tga", {longName + "000.tga", longName + "001.tga", longName + "002.tga"}},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    std::filesystem::create_directory(dir / "frames.v2");
    std::vector<std::vector<std::uint8_t>> pictures;
    for (std::uint8_t i = 0; i < 3; ++i) {
      pictures.push_back(numberedTga(160, 100, i));
      writeFile(dir / c.names[i], pictures.back());
    }
    ProgramResult r = anipack({c.templateName, "1", "2", "walk.dat"}, dir);
    EXPECT_EQ(r.exitStatus, 0) << c.templateName;
    EXPECT_EQ(r.standardError, "...\r\n") << c.templateName;
    auto anim = readFile(dir / "walk.dat");
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_TRUE(frameOf(anim, 3, k) == cut(pictures[k], PIXELS, false))
          << c.templateName << " frame " << k;
  }
}

TEST(AnipackProcess, RefusesTemplatesThatCannotNumberTheFramesBeforeTouchingAFile) {
  struct Case {
    std::string templateName, start, loop;
  };
  const Case cases[] = {
      {"walk", "1", "0"},
      {"ab.tga", "1", "0"},
      {"frames.v2/walk", "1", "0"},  // the directory's dot does not count
      {"walk00-.tga", "1", "1"},     // frame 1 would be walk00..tga
      {"walk\xF7"
       "00.tga",
       "901", "0"},  // frame 900 would hold a NUL byte
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    std::filesystem::create_directory(dir / "frames.v2");
    writeFile(dir / "walk00-.tga", numberedTga(160, 100, 0));
    writeFile(dir / "walk.dat", bytesOf("an earlier animation"));
    auto before = dir.entries();
    ProgramResult r = anipack({c.templateName, c.start, c.loop, "walk.dat"}, dir);
    EXPECT_EQ(r.exitStatus, 10) << c.templateName;
    auto said = lines(r.standardError);
    ASSERT_EQ(said.size(), 1u) << r.standardError;
    EXPECT_TRUE(said[0].starts_with("anipack: ")) << said[0];
    EXPECT_NE(said[0].find(c.templateName), std::string::npos) << said[0];
    EXPECT_EQ(readFile(dir / "walk.dat"), bytesOf("an earlier animation"));
    EXPECT_EQ(dir.entries(), before);
  }
}

// walk001.tga missing, walk002.tga ending halfway: the bytes they lack are
// the frame before as read, shifted once like every other frame.
TEST(AnipackProcess, MissingAndShortFramesRepeatTheFrameBeforeShiftedOnce) {
  for (bool shift : {false, true}) {
    ScratchDirectory dir;
    auto frame0 = numberedTga(160, 100, 0);
    auto frame2 = numberedTga(160, 100, 2);
    frame2.resize(PIXELS + 8000);
    auto frame3 = numberedTga(160, 100, 3);
    writeFile(dir / "walk000.tga", frame0);
    writeFile(dir / "walk002.tga", frame2);
    writeFile(dir / "walk003.tga", frame3);
    std::vector<std::string> arguments = {"walk000.tga", "4", "0", "walk.dat"};
    if (shift) arguments.push_back("m");
    ProgramResult r = anipack(arguments, dir);
    EXPECT_EQ(r.exitStatus, 0);
    auto warned = warnings(r.standardError);
    ASSERT_EQ(warned.size(), 2u) << r.standardError;
    EXPECT_NE(warned[0].find("walk001.tga"), std::string::npos) << warned[0];
    EXPECT_NE(warned[1].find("walk002.tga"), std::string::npos) << warned[1];
    EXPECT_EQ(dots(r.standardError), 4u);
    EXPECT_TRUE(r.standardError.starts_with("..\nanipack: warning: ")) << r.standardError;
    EXPECT_TRUE(r.standardError.ends_with("\n.\r\n")) << r.standardError;

    auto expected0 = cut(frame0, PIXELS, false);
    auto expected2 = expected0;
    std::copy(frame2.begin() + PIXELS, frame2.end(), expected2.begin());
    auto expected3 = cut(frame3, PIXELS, false);
    auto asWritten = [&](const std::vector<std::uint8_t>& b) { return shift ? shifted(b) : b; };
    auto anim = readFile(dir / "walk.dat");
    ASSERT_EQ(anim.size(), 772u + 4 * 16002);
    EXPECT_TRUE(frameOf(anim, 4, 0) == asWritten(expected0));
    EXPECT_TRUE(frameOf(anim, 4, 1) == asWritten(expected0));
    EXPECT_TRUE(frameOf(anim, 4, 2) == asWritten(expected2));
    EXPECT_TRUE(frameOf(anim, 4, 3) == asWritten(expected3));
  }
}

// Headers that claim 65535 × 65535 pixels in files of 60 bytes cost no memory
// of that size: the run packs what the files hold, in a process that could
// not hold such a picture.
TEST(AnipackProcess, HeadersClaimingHugePicturesCostNoMemory) {
  ScratchDirectory dir;
  const std::vector<std::uint8_t> bytes = hugePictureCutShort();
  writeFile(dir / "walk000.tga", bytes);
  writeFile(dir / "walk001.tga", bytes);
  ProgramResult r = runProgramWithMemoryLimit(ANIPACK, {"walk000.tga", "1", "1", "walk.dat"}, "",
                                              dir.path(), 1000);
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_NE(r.standardError.find("walk000.tga is 65535 x 65535 pixels"), std::string::npos)
      << r.standardError;
  auto anim = readFile(dir / "walk.dat");
  ASSERT_EQ(anim.size(), 772u + 2 * 16002);
  EXPECT_TRUE(frameOf(anim, 2, 1) == std::vector<std::uint8_t>(FRAME_BYTES, 0));
}

TEST(AnipackProcess, FramesUnlikeTheTemplateAreWarnedOfAndPackedAsTheModeSays) {
  ScratchDirectory dir;
  auto wide = numberedTga(200, 100, 1);
  auto topDown = numbered(160, 100, 2);
  topDown.topDown = true;
  auto noPicture = numberedTga(160, 100, 3);
  noPicture[2] = 0;                      // image type 0: the header cannot be followed
  auto fromAWriter = writerTga(4, 256);  // top-down too, but no other trouble
  writeFile(dir / "walk000.tga", numberedTga(160, 100, 0));
  writeFile(dir / "walk001.tga", wide);
  writeFile(dir / "walk002.tga", paletteTga(topDown));
  writeFile(dir / "walk003.tga", noPicture);
  writeFile(dir / "walk004.tga", fromAWriter);
  ProgramResult r = anipack({"walk000.tga", "5", "0", "walk.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 0);
  auto warned = warnings(r.standardError);
  ASSERT_EQ(warned.size(), 4u) << r.standardError;
  EXPECT_NE(warned[0].find("walk001.tga is 200 x 100"), std::string::npos) << warned[0];
  EXPECT_NE(warned[1].find("walk002.tga"), std::string::npos) << warned[1];
  EXPECT_NE(warned[2].find("walk003.tga is neither a TGA picture"), std::string::npos) << warned[2];
  EXPECT_NE(warned[2].find("its pixels are read from byte 786"), std::string::npos) << warned[2];
  EXPECT_NE(warned[3].find("walk004.tga"), std::string::npos) << warned[3];
  EXPECT_NE(warned[3].find("top row first"), std::string::npos) << warned[3];
  auto anim = readFile(dir / "walk.dat");
  EXPECT_TRUE(frameOf(anim, 5, 1) == cut(wide, PIXELS, false));
  EXPECT_TRUE(frameOf(anim, 5, 2) == cut(paletteTga(topDown), PIXELS, false));
  EXPECT_TRUE(frameOf(anim, 5, 3) == cut(noPicture, PIXELS, false));
  EXPECT_TRUE(frameOf(anim, 5, 4) == cut(fromAWriter, 18 + 7 + 256 * 4, false));

  // Large frames are cut from 320-byte rows whatever the frame's own size.
  auto square = numberedTga(300, 300, 5);
  writeFile(dir / "walk000.tga", numberedTga(320, 200, 0));
  writeFile(dir / "walk001.tga", square);
  r = anipack({"walk000.tga", "2", "0", "walk.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 0);
  warned = warnings(r.standardError);
  ASSERT_EQ(warned.size(), 1u) << r.standardError;
  EXPECT_NE(warned[0].find("walk001.tga is 300 x 300"), std::string::npos) << warned[0];
  anim = readFile(dir / "walk.dat");
  EXPECT_TRUE(frameOf(anim, 2, 1) == cut(square, PIXELS, true));
}

// A 160 × 100 frame in the animation's colours, its pixels sixteen of them:
// indices 16, 30, ... 226, whose colours are greys that 5-bit components
// hold exactly, so that a frame of any kind can hold the frame exactly.
ColourPicture everyKindFrame() {
  ColourPicture picture;
  picture.width = 160;
  picture.height = 100;
  picture.palette = animationColours();
  for (unsigned k = 0; k < 16; ++k) {
    const auto grey = static_cast<std::uint8_t>((2 * k) << 3 | (2 * k) >> 2);
    picture.palette[16 + 14 * k] = Colour{grey, grey, grey};
  }
  for (std::size_t i = 0; i < 16000; ++i)
    picture.indices.push_back(static_cast<std::uint8_t>(16 + 14 * ((i / 7 + i / 160 / 3) % 16)));
  return picture;
}

// The same frame under other indices, with a colour map of its own, as a
// picture quantised alone has.
ColourPicture withColoursOfItsOwn(ColourPicture picture) {
  ColourMap own{};
  for (std::size_t c = 0; c < 256; ++c) own[255 - c] = picture.palette[c];
  picture.palette = own;
  for (std::uint8_t& index : picture.indices) index = static_cast<std::uint8_t>(255 - index);
  return picture;
}

// Frames of every TGA kind and as PNG of every colour type, all stored top
// row first as a PNG is, make the same animation, whether the template is a
// plain palette picture, run-length encoded or an indexed PNG.
TEST(AnipackProcess, FramesOfEveryKindMakeTheSameAnimation) {
  const ColourPicture frame = everyKindFrame();
  const std::uint8_t TOP = 0x20;
  const std::vector<std::vector<std::uint8_t>> frames = {
      tgaOf(frame, TgaKind{1, 8, 16, TOP}),  // its unused entries lose their low bits
      tgaOf(frame, TgaKind{1, 8, 24, TOP | 0x10}),
      tgaOf(frame, TgaKind{9, 8, 32, TOP}),
      tgaOf(frame, TgaKind{9, 8, 15, TOP | 0x10}),
      tgaOf(frame, TgaKind{2, 24, 0, TOP}),
      tgaOf(frame, TgaKind{2, 16, 0, TOP}),
      tgaOf(frame, TgaKind{10, 32, 0, TOP | 0x10}),
      tgaOf(frame, TgaKind{10, 15, 0, TOP}),
      tgaOf(frame, TgaKind{3, 8, 0, TOP}),
      tgaOf(frame, TgaKind{11, 16, 0, TOP}),
      tgaOf(withColoursOfItsOwn(frame), TgaKind{1, 8, 24, TOP}),
      pngOf(frame, 3, 8),
      pngOf(withColoursOfItsOwn(frame), 3, 8, true),
      pngOf(frame, 2, 8),
      pngOf(frame, 2, 16, true),
      pngOf(frame, 6, 8),
      pngOf(frame, 0, 8),
      pngOf(frame, 4, 16),
  };
  const std::size_t count = frames.size() + 1;
  std::vector<std::uint8_t> block(frame.indices.begin(), frame.indices.end());
  const std::vector<std::vector<std::uint8_t>> templates = {tgaOf(frame, TgaKind{1, 8, 24, TOP}),
                                                            tgaOf(frame, TgaKind{9, 8, 24, TOP}),
                                                            pngOf(frame, 3, 8)};
  for (bool shift : {false, true}) {
    std::optional<std::vector<std::uint8_t>> first;
    for (const auto& templateBytes : templates) {
      ScratchDirectory dir;
      writeFile(dir / "walk000.tga", templateBytes);
      for (std::size_t k = 0; k < frames.size(); ++k) {
        const std::string number = std::to_string(k + 1);
        writeFile(dir / ("walk" + std::string(3 - number.size(), '0') + number + ".tga"),
                  frames[k]);
      }
      std::vector<std::string> arguments = {"walk000.tga", std::to_string(count), "0", "walk.dat"};
      if (shift) arguments.push_back("m");
      ProgramResult r = anipack(arguments, dir);
      ASSERT_EQ(r.exitStatus, 0) << r.standardError;
      // Only the thirteen frames packed by colour are warned of, three of
      // them and a line for the rest.
      const std::vector<std::string> warned = warnings(r.standardError);
      ASSERT_EQ(warned.size(), 4u) << r.standardError;
      EXPECT_NE(warned[0].find("walk005.tga is a true-colour TGA that has no colour map"),
                std::string::npos)
          << warned[0];
      EXPECT_NE(warned[3].find("\u2026 and 10 more frames had colours of their own"),
                std::string::npos)
          << warned[3];
      auto anim = readFile(dir / "walk.dat");
      ASSERT_EQ(anim.size(), 772u + count * 16002);
      expectPalette(anim, count, frame.palette, shift);
      for (std::size_t k = 0; k < count; ++k)
        ASSERT_TRUE(frameOf(anim, count, k) == (shift ? shifted(block) : block)) << "frame " << k;
      if (first) {
        EXPECT_TRUE(anim == *first);
      }
      first = anim;
    }
  }
}

// The palette comes from frame 0's colour map: a template without one is
// refused before any file is made.
TEST(AnipackProcess, TemplateWithoutAColourMapIsRefused) {
  const ColourPicture frame = everyKindFrame();
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string kind;
  };
  const Case cases[] = {
      {tgaOf(frame, TgaKind{2, 24, 0, 0}), "a true-colour TGA"},
      {tgaOf(frame, TgaKind{11, 8, 0, 0}), "a run-length encoded grey TGA"},
      {pngOf(frame, 2, 8), "a true-colour PNG"},
      {pngOf(frame, 0, 8), "a grey PNG"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    writeFile(dir / "walk000.tga", c.bytes);
    writeFile(dir / "walk.dat", bytesOf("an earlier animation"));
    ProgramResult r = anipack({"walk000.tga", "1", "0", "walk.dat"}, dir);
    EXPECT_EQ(r.exitStatus, 255) << c.kind;
    EXPECT_EQ(r.standardError, "anipack: walk000.tga is " + c.kind +
                                   " without a colour map; the animation's palette comes from "
                                   "the first frame, so it must have one\n");
    EXPECT_EQ(readFile(dir / "walk.dat"), bytesOf("an earlier animation"));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"walk.dat", "walk000.tga"}));
  }
}

const std::pair<FileFormat, std::string> OTHER_FORMATS[] = {
    {FileFormat::Jpeg, "JPEG"}, {FileFormat::Gif, "GIF"},   {FileFormat::Bmp, "BMP"},
    {FileFormat::Tiff, "TIFF"}, {FileFormat::WebP, "WebP"},
};

// A template of another picture format is named for what it is and refused
// before any file is made, never read at the fixed offsets; from a pipe too.
TEST(AnipackProcess, TemplateOfAnotherPictureFormatIsRefused) {
  ::signal(SIGPIPE, SIG_IGN);
  for (bool throughFifo : {false, true})
    for (const auto& [format, word] : OTHER_FORMATS) {
      SCOPED_TRACE(word + (throughFifo ? " through a FIFO" : ""));
      ScratchDirectory dir;
      const std::vector<std::uint8_t> bytes = otherFormatPicture(format);
      std::thread writer;
      if (throughFifo) {
        ASSERT_EQ(::mkfifo((dir / "walk000.tga").c_str(), 0600), 0);
        writer = std::thread([&] { writeToFifo(dir / "walk000.tga", bytes, 10000); });
      } else {
        writeFile(dir / "walk000.tga", bytes);
      }
      writeFile(dir / "walk.dat", bytesOf("an earlier animation"));
      ProgramResult r = anipack({"walk000.tga", "1", "0", "walk.dat"}, dir);
      if (writer.joinable()) writer.join();
      EXPECT_EQ(r.exitStatus, 255);
      EXPECT_EQ(r.standardError, "anipack: walk000.tga is a " + word +
                                     " picture; anipack reads TGA and PNG pictures\n");
      EXPECT_EQ(readFile(dir / "walk.dat"), bytesOf("an earlier animation"));
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"walk.dat", "walk000.tga"}));
    }
}

// A later frame of another picture format is warned of as a frame that
// cannot be read: it repeats the frame before whole, and none of its bytes
// are packed.
TEST(AnipackProcess, LaterFrameOfAnotherPictureFormatRepeatsTheFrameBefore) {
  for (const auto& [format, word] : OTHER_FORMATS) {
    SCOPED_TRACE(word);
    ScratchDirectory dir;
    writeFile(dir / "walk000.tga", numberedTga(160, 100, 0));
    writeFile(dir / "walk001.tga", otherFormatPicture(format));
    writeFile(dir / "walk002.tga", numberedTga(160, 100, 2));
    ProgramResult r = anipack({"walk000.tga", "3", "0", "walk.dat"}, dir);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(warnings(r.standardError),
              std::vector<std::string>{"anipack: warning: walk001.tga is a " + word +
                                       " picture, not a TGA or PNG; the frame repeats the one "
                                       "before"});
    auto anim = readFile(dir / "walk.dat");
    ASSERT_EQ(anim.size(), 772u + 3 * 16002);
    EXPECT_TRUE(frameOf(anim, 3, 1) == frameOf(anim, 3, 0));
    EXPECT_TRUE(frameOf(anim, 3, 2) == cut(numberedTga(160, 100, 2), PIXELS, false));
  }
}

// PNG frames that claim far more than they hold, are cut short or fail
// their checksums are warned of and cost no memory of their claimed size;
// what they lack repeats the frame before.
TEST(AnipackProcess, HostilePngFramesAreWarnedOfWithinLittleMemory) {
  const ColourPicture frame = everyKindFrame();
  std::vector<std::uint8_t> huge = pngOf(frame, 3, 8);
  for (int i = 0; i < 8; ++i) huge[16 + i] = i % 4 < 2 ? 0 : 0xFF;  // 65535 x 65535
  huge = withPngChecksums(truncated(huge, 200));
  std::vector<std::uint8_t> badChecksum = pngOf(frame, 3, 8);
  badChecksum[*pngChunkData(badChecksum, "IDAT") + 3] ^= 1;
  ScratchDirectory dir;
  writeFile(dir / "walk000.tga", tgaOf(frame, TgaKind{1, 8, 24, 0x20}));
  writeFile(dir / "walk001.tga", huge);
  writeFile(dir / "walk002.tga", truncated(pngOf(frame, 2, 8), 300));
  writeFile(dir / "walk003.tga", badChecksum);
  writeFile(dir / "walk004.tga", truncated(huge, 20));
  ProgramResult r = runProgramWithMemoryLimit(ANIPACK, {"walk000.tga", "5", "0", "walk.dat"}, "",
                                              dir.path(), 200);
  ASSERT_EQ(r.exitStatus, 0) << r.standardError;
  const std::vector<std::string> warned = warnings(r.standardError);
  const auto saidOf = [&](const std::string& name, const std::string& what) {
    return std::any_of(warned.begin(), warned.end(), [&](const std::string& line) {
      return line.find(name) != std::string::npos && line.find(what) != std::string::npos;
    });
  };
  EXPECT_TRUE(saidOf("walk001.tga is 65535 x 65535 pixels", "")) << r.standardError;
  EXPECT_TRUE(saidOf("walk001.tga ends before", "the pixels it lacks repeat the frame before"))
      << r.standardError;
  EXPECT_TRUE(saidOf("walk002.tga ends before", "the pixels it lacks repeat the frame before"))
      << r.standardError;
  EXPECT_TRUE(saidOf("walk003.tga is a damaged PNG", "the pixels it lacks repeat the frame before"))
      << r.standardError;
  EXPECT_TRUE(
      saidOf("walk004.tga ends before the end of its header", "the frame repeats the one before"))
      << r.standardError;
  auto anim = readFile(dir / "walk.dat");
  ASSERT_EQ(anim.size(), 772u + 5 * 16002);
  const std::vector<std::uint8_t> block(frame.indices.begin(), frame.indices.end());
  for (std::size_t k = 0; k < 5; ++k) EXPECT_TRUE(frameOf(anim, 5, k) == block) << "frame " << k;
}

// Writes `bytes` into the FIFO `path` once a reader has opened it; gives up
// at `deadline` and never blocks.
void feedFifo(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
              std::chrono::steady_clock::time_point deadline) {
  int fd = -1;
  while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) std::this_thread::sleep_for(5ms);  // ENXIO until the reader comes
  }
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EAGAIN) {
      pollfd waitFor{fd, POLLOUT, 0};
      ::poll(&waitFor, 1, 10);
    } else {
      break;  // the reader has gone
    }
  }
  ::close(fd);
}

// The template comes through a FIFO: no length to go by, a 320 × 200 header,
// and frame 0 read on from the one opening of it.
TEST(AnipackProcess, PicturesMayArriveThroughPipes) {
  ::signal(SIGPIPE, SIG_IGN);
  ScratchDirectory dir;
  auto picture = numberedTga(320, 200, 0);
  auto second = numberedTga(320, 200, 1);
  ASSERT_EQ(::mkfifo((dir / "walk000.tga").c_str(), 0600), 0);
  writeFile(dir / "walk001.tga", second);
  int pid = startProgram(ANIPACK, {"walk000.tga", "1", "1", "walk.dat"}, dir.path());
  auto deadline = std::chrono::steady_clock::now() + 20s;
  std::thread writer(feedFifo, dir / "walk000.tga", std::cref(picture), deadline);
  std::optional<ProgramResult> r = waitAtMost(pid, 20s);
  writer.join();
  ASSERT_TRUE(r.has_value()) << "anipack did not finish";
  EXPECT_EQ(r->exitStatus, 0);
  auto anim = readFile(dir / "walk.dat");
  ASSERT_EQ(anim.size(), 772u + 2 * 16002);
  expectPalette(anim, 2, numbered(320, 200, 0).colours, false);
  EXPECT_TRUE(frameOf(anim, 2, 0) == cut(picture, PIXELS, true));
  EXPECT_TRUE(frameOf(anim, 2, 1) == cut(second, PIXELS, true));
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
    int pid = startProgram(ANIPACK, {"walk000.tga", "2", "0", "walk.dat"}, dir.path());

    auto deadline = std::chrono::steady_clock::now() + 20s;
    bool temporarySeen = false;
    while (!temporarySeen && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : dir.entries())
        if (name.starts_with(".walk.dat.")) temporarySeen = true;
      if (!temporarySeen) std::this_thread::sleep_for(5ms);
    }
    if (temporarySeen) ::kill(pid, signalNumber);
    std::optional<ProgramResult> r = waitAtMost(pid, temporarySeen ? 20s : 0ms);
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

void writeTwoFrames(const ScratchDirectory& dir) {
  writeFile(dir / "walk000.tga", numberedTga(160, 100, 0));
  writeFile(dir / "walk001.tga", numberedTga(160, 100, 1));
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
  ProgramResult r = runProgram(
      "/bin/sh", {"-c", "exec \"$0\" walk000.tga 2 0 - >/dev/full", ANIPACK}, "", dir.path());
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_TRUE(r.standardError.ends_with(
      "anipack: could not write standard output: No space left on device\n"))
      << r.standardError;
  // Standard output open on a frame file (without truncating it) is a clash.
  r = runProgram("/bin/sh", {"-c", "exec \"$0\" walk000.tga 2 0 - 1<>walk001.tga", ANIPACK}, "",
                 dir.path());
  EXPECT_EQ(r.exitStatus, 10);
  EXPECT_EQ(r.standardError,
            "anipack: standard output is the frame file walk001.tga of this run; it would be "
            "overwritten while it is read\n");
  EXPECT_EQ(readFile(dir / "walk001.tga"), numberedTga(160, 100, 1));
}

// A standard descriptor closed at the start is filled before any file is
// opened, so the output never gets the number that the dots are written to.
TEST(AnipackProcess, ClosedStandardStreamsTakeNoFile) {
  ScratchDirectory dir;
  writeTwoFrames(dir);
  const std::vector<std::uint8_t> expected = packedAsAFile(dir);
  for (const std::string closed : {"2>&-", "<&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
    ProgramResult r =
        runProgram("/bin/sh", {"-c", "exec \"$0\" walk000.tga 2 0 walk.dat " + closed, ANIPACK}, "",
                   dir.path());
    EXPECT_EQ(r.exitStatus, 0) << closed;
    EXPECT_TRUE(readFile(dir / "walk.dat") == expected) << closed;
  }
  ProgramResult r = runProgram("/bin/sh", {"-c", "exec \"$0\" walk000.tga 0 0 z.dat 2>&-", ANIPACK},
                               "", dir.path());
  EXPECT_EQ(r.exitStatus, 0);
  auto empty = readFile(dir / "z.dat");
  ASSERT_EQ(empty.size(), 772u);
  EXPECT_EQ(std::string(empty.begin(), empty.begin() + 5), "MURVO");
}

// Another user's writable file, in a sticky directory or a plain one, is
// written in place: its owner, group, mode and inode stay.
TEST(AnipackProcess, AnotherUsersFileIsWrittenInPlace) {
  if (std::string why = whyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  using std::filesystem::perms;
  for (const perms directoryMode : {perms::all | perms::sticky_bit, perms::all}) {
    ScratchDirectory dir;
    writeTwoFrames(dir);
    const std::vector<std::uint8_t> expected = packedAsAFile(dir);
    std::filesystem::permissions(dir.path(), directoryMode);
    writeFile(dir / "walk.dat", bytesOf("an earlier animation"));
    ASSERT_EQ(::chown((dir / "walk.dat").c_str(), 4242, 4343), 0);
    std::filesystem::permissions(dir / "walk.dat", perms(0666));
    struct stat before {};
    ::stat((dir / "walk.dat").c_str(), &before);
    ProgramResult r =
        runProgramAsOtherUser(ANIPACK, {"walk000.tga", "2", "0", "walk.dat"}, "", dir.path());
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_EQ(r.standardError, "..\r\n");
    struct stat after {};
    ::stat((dir / "walk.dat").c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 4242u);
    EXPECT_EQ(after.st_gid, 4343u);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_TRUE(readFile(dir / "walk.dat") == expected);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"walk.dat", "walk000.tga", "walk001.tga"}));
  }
}

// An output name that fills the name limit still gets a temporary file
// beside it: a failed run leaves the old file whole.
TEST(AnipackProcess, LongOutputNameFailsWithoutTouchingTheOldFile) {
  ScratchDirectory dir;
  writeTwoFrames(dir);
  const std::string output(static_cast<std::size_t>(::pathconf(dir.path().c_str(), _PC_NAME_MAX)),
                           'o');
  writeFile(dir / output, bytesOf("an earlier animation"));
  ProgramResult r = runProgram(
      "/bin/sh", {"-c", "ulimit -f 10 && exec \"$0\" walk000.tga 2 0 \"$1\"", ANIPACK, output}, "",
      dir.path());
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_TRUE(r.standardError.ends_with("could not write " + output + ": File too large\n"))
      << r.standardError;
  EXPECT_EQ(readFile(dir / output), bytesOf("an earlier animation"));
  EXPECT_EQ(dir.entries().size(), 3u);
}

// A read that fails says why: for the template the run ends, for a later
// frame it is a warning and the frame repeats the one before.
TEST(AnipackProcess, ReadErrorsAreReportedWithTheirReason) {
  const int probe = ::open("/proc/self/clear_refs", O_RDONLY);
  if (probe < 0) GTEST_SKIP() << "/proc/self/clear_refs cannot be opened for reading here";
  ::close(probe);
  ScratchDirectory dir;
  std::filesystem::create_symlink("/proc/self/clear_refs", dir / "walk000.tga");
  writeFile(dir / "walk.dat", bytesOf("an earlier animation"));
  ProgramResult r = anipack({"walk000.tga", "2", "0", "walk.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.standardError, "anipack: could not read walk000.tga: Invalid argument\n");
  EXPECT_EQ(readFile(dir / "walk.dat"), bytesOf("an earlier animation"));

  std::filesystem::remove(dir / "walk000.tga");
  writeFile(dir / "walk000.tga", numberedTga(160, 100, 0));
  std::filesystem::create_symlink("/proc/self/clear_refs", dir / "walk001.tga");
  writeFile(dir / "walk002.tga", numberedTga(160, 100, 2));
  r = anipack({"walk000.tga", "3", "0", "walk.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.standardError,
            "..\nanipack: warning: could not read walk001.tga: Invalid argument; the frame "
            "repeats the one before\n.\r\n");
  auto anim = readFile(dir / "walk.dat");
  EXPECT_TRUE(frameOf(anim, 3, 1) == frameOf(anim, 3, 0));
  EXPECT_TRUE(frameOf(anim, 3, 2) == cut(numberedTga(160, 100, 2), PIXELS, false));
}

// Calls that fail where no file can make them fail (see the picsound test
// of the same name): the output keeps the old file's mode or is not renamed
// over it, and a run without its signal handling does not start.
TEST(AnipackProcess, FailingModeOwnerAndSignalCallsAreChecked) {
  if (std::string why = whyNoPreloading(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    std::string function;
    int nth;
    int exitStatus;
    std::string lastLine;
    bool inPlace;
  };
  const Case cases[] = {
      {"fchown", 1, 0, "..\r\n", true},
      {"fchmod", 1, 0, "..\r\n", true},
      {"fchmod", 2, 255, "anipack: could not keep the mode of walk.dat: Operation not permitted\n",
       false},
      {"sigaction", 1, 255,
       "anipack: could not set up the handling of signal 2 (Interrupt): Invalid argument\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function + ":" + std::to_string(c.nth));
    ScratchDirectory dir;
    writeTwoFrames(dir);
    writeFile(dir / "walk.dat", bytesOf("an earlier animation"));
    std::filesystem::permissions(dir / "walk.dat", std::filesystem::perms(0640));
    struct stat before {};
    ::stat((dir / "walk.dat").c_str(), &before);
    ProgramResult r = runProgramWithFailingCall(ANIPACK, {"walk000.tga", "2", "0", "walk.dat"}, "",
                                                dir.path(), c.function, c.nth);
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_TRUE(r.standardError.ends_with(c.lastLine)) << r.standardError;
    struct stat after {};
    ::stat((dir / "walk.dat").c_str(), &after);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"walk.dat", "walk000.tga", "walk001.tga"}));
    if (c.exitStatus == 0) {
      EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace);
      EXPECT_EQ(readFile(dir / "walk.dat").size(), 772u + 2 * 16002);
    } else {
      EXPECT_EQ(readFile(dir / "walk.dat"), bytesOf("an earlier animation"));
    }
  }
}

TEST(AnipackProcess, HelpAndVersionIntoAFailingStreamFail) {
  ScratchDirectory dir;
  for (const std::string argument : {"--help", "--version"}) {
    ProgramResult r = runProgram(
        "/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", ANIPACK, argument}, "", dir.path());
    EXPECT_EQ(r.exitStatus, 255) << argument;
    EXPECT_EQ(r.standardError,
              "anipack: could not write to standard output: No space left on device\n");
  }
}

// A picture of the right image type that ends inside its 18 header bytes is
// said to, then read at the fixed offsets as any other.
TEST(AnipackProcess, PictureEndingInsideItsHeaderIsWarnedOf) {
  ScratchDirectory dir;
  const std::vector<std::uint8_t> cutShort = {0, 1, 1};
  writeFile(dir / "walk000.tga", cutShort);
  ProgramResult r = anipack({"walk000.tga", "1", "0", "walk.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 0);
  auto warned = warnings(r.standardError);
  ASSERT_FALSE(warned.empty()) << r.standardError;
  EXPECT_EQ(warned[0], "anipack: warning: walk000.tga ends inside its 18-byte header");
  EXPECT_EQ(r.standardError.find("0-bit"), std::string::npos) << r.standardError;
  auto anim = readFile(dir / "walk.dat");
  ASSERT_EQ(anim.size(), 772u + 16002);
  EXPECT_TRUE(frameOf(anim, 1, 0) == std::vector<std::uint8_t>(FRAME_BYTES, 0));

  writeFile(dir / "walk000.tga", numberedTga(160, 100, 0));
  writeFile(dir / "walk001.tga", cutShort);
  r = anipack({"walk000.tga", "2", "0", "walk.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 0);
  warned = warnings(r.standardError);
  ASSERT_EQ(warned.size(), 2u) << r.standardError;
  EXPECT_EQ(warned[0], "anipack: warning: walk001.tga ends inside its 18-byte header");
  EXPECT_NE(warned[1].find("walk001.tga ends before its frame is complete"), std::string::npos);
}

// A mistyped count with two frame files: three warnings of the kind, then
// one line that sums up the rest before the final line end. Held-back
// warnings leave the line of dots whole.
TEST(AnipackProcess, RepeatedWarningsAreSummedUp) {
  ScratchDirectory dir;
  writeTwoFrames(dir);
  ProgramResult r = anipack({"walk000.tga", "300", "0", "x.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 0);
  std::string expected = "...";
  for (int frame = 2; frame <= 4; ++frame)
    expected += "\nanipack: warning: could not open walk00" + std::to_string(frame) +
                ".tga: No such file or directory; the frame repeats the one before\n" +
                (frame < 4 ? "." : "");
  expected += std::string(295, '.') +
              "\nanipack: warning: \u2026 and 295 more frames were missing; each repeats the "
              "frame before it\n\r\n";
  EXPECT_EQ(r.standardError, expected);
  auto anim = readFile(dir / "x.dat");
  ASSERT_EQ(anim.size(), 772u + 300 * 16002);
  EXPECT_TRUE(frameOf(anim, 300, 299) == frameOf(anim, 300, 1));
}

// Under memory limits below what a run needs, down to what loading the
// program takes, the run ends with a message and status 255, the old output
// whole and no temporary file; never with an abort.
TEST(AnipackProcess, MemoryThatRunsOutIsReported) {
  if (SANITIZED_BUILD)
    GTEST_SKIP() << "needs ulimit -v and an allocator that throws std::bad_alloc";
  ScratchDirectory dir;
  writeTwoFrames(dir);
  const auto runWithin = [&](int kilobytes) {
    writeFile(dir / "walk.dat", bytesOf("an earlier animation"));
    return runProgramUnderAddressLimit(ANIPACK, {"walk000.tga", "2", "0", "walk.dat"}, "",
                                       dir.path(), kilobytes);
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
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_TRUE(r.standardError.ends_with("anipack: out of memory\n")) << r.standardError;
    EXPECT_EQ(readFile(dir / "walk.dat"), bytesOf("an earlier animation"));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"walk.dat", "walk000.tga", "walk001.tga"}));
    ++reported;
  }
  EXPECT_GT(reported, 0);
}

}  // namespace
