// picsound run as a program: arguments, prompts, messages, exit status and
// the files it leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "picsound/correct_sine.h"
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
  return static_cast<std::int16_t>(
      correctlyRoundedSin(static_cast<double>(i + 256 * x + 2 * y) * f) * 255.0);
}

std::int16_t sampleAt(const std::vector<std::uint8_t>& wav, std::size_t index) {
  std::size_t at = 44 + 2 * index;
  return static_cast<std::int16_t>(wav[at] | (wav[at + 1] << 8));
}

// A 5-bit component widened to 8 bits as the reader widens it.
std::uint8_t fiveBits(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }

// A small picture of twelve colours that 5-bit components hold exactly, none
// of them grey, so every TGA kind and PNG can store it.
ColourPicture colourPicture() {
  ColourPicture picture;
  picture.width = 9;
  picture.height = 6;
  const unsigned levels[] = {0, 3, 10, 16, 21, 31};
  for (std::size_t k = 0; k < 12; ++k)
    picture.palette[k] =
        Colour{fiveBits(levels[k % 6]), fiveBits(levels[(k + 2) % 6]), fiveBits(levels[k / 2])};
  for (std::size_t i = 0; i < 9u * 6u; ++i)
    picture.indices.push_back(static_cast<std::uint8_t>((i * 5 + i / 9) % 12));
  return picture;
}

// A PNG of colourPicture() whose header claims `width` x `height` pixels,
// every checksum right.
std::vector<std::uint8_t> pngClaiming(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> png = pngOf(colourPicture(), 2, 8);
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  return withPngChecksums(std::move(png));
}

// `png` with the checksum of its image data made wrong.
std::vector<std::uint8_t> withImageDataChecksumBroken(std::vector<std::uint8_t> png) {
  const std::size_t data = *pngChunkData(png, "IDAT");
  std::size_t length = 0;
  for (std::size_t i = data - 8; i < data - 4; ++i) length = length << 8 | png[i];
  png[data + length] ^= 0x01;
  return png;
}

// A run-length encoded 4 x 4 picture whose second packet, a run of 128,
// runs past its 16 pixels.
std::vector<std::uint8_t> runLengthPastThePicture() {
  TgaFixture f;
  f.imageType = 9;
  const ColourMap grey = greyColours();
  f.colourMap.assign(grey.begin(), grey.end());
  f.width = 4;
  f.height = 4;
  f.pixelBytes = std::vector<std::uint8_t>{0x81, 200, 0xFF, 7};
  return tgaFile(f);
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
  const std::vector<std::string> arguments = {
      "-c",
      "export ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" && ulimit -u 1 && exec \"$0\" wide 1",
      PICSOUND};
  // The limit binds every user but root; root runs the program as another user.
  ProgramResult r;
  if (::geteuid() != 0) {
    r = runProgram("/bin/bash", arguments, "", dir.path());
  } else if (std::string why = whyNoOtherUser(); why.empty()) {
    r = runProgramAsOtherUser("/bin/bash", arguments, "", dir.path());
  } else {
    GTEST_SKIP() << why;
  }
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
      {"cut inside its header",
       {"song", "2"},
       "",
       {0, 1, 1},
       false,
       "song.tga ends inside its 18-byte header\n",
       false},
      {"empty picture",
       {"song", "2"},
       "",
       {},
       false,
       "tga file is not of uncompressed palette type\n",
       false},
      {"image type 32",
       {"song", "2"},
       "",
       withByte(good, 2, 32),
       false,
       "tga file is not of uncompressed palette type\n",
       false},
      {"a PNG signature alone",
       {"song", "2"},
       "",
       truncated(pngOf(colourPicture(), 2, 8), 8),
       false,
       "song.tga ends before the end of its header\n",
       false},
      {"damaged PNG header",
       {"song", "2"},
       "",
       withByte(pngOf(colourPicture(), 2, 8), 29, 0x7F),  // the header's checksum
       false,
       "song.tga is a damaged PNG: invalid chunk checksum\n",
       false},
      {"PNG too wide",
       {"song", "2"},
       "",
       pngClaiming(70000, 1),
       false,
       "song.tga cannot be read: it is more than 65535 pixels wide\n",
       false},
      {"no colour map",
       {"song", "2"},
       "",
       withByte(good, 1, 0),
       false,
       "song.tga cannot be read: it has no colour map (colour-map type 0)\n",
       false},
      {"12-bit entries",
       {"song", "2"},
       "",
       withByte(good, 7, 12),
       false,
       "song.tga cannot be read: its colour map has 12-bit entries; only 15-, 16-, 24- and "
       "32-bit entries are supported\n",
       false},
      {"16-bit pixels",
       {"song", "2"},
       "",
       withByte(good, 16, 16),
       false,
       "song.tga cannot be read: it has 16-bit colour-mapped pixels; only 8 bits are supported\n",
       false},
      {"8-bit true colour",
       {"song", "2"},
       "",
       withByte(withByte(good, 2, 2), 16, 8),
       false,
       "song.tga cannot be read: it has 8-bit true-colour pixels; only 15, 16, 24 and 32 bits "
       "are supported\n",
       false},
      {"run-length packet past the picture",
       {"song", "2"},
       "",
       runLengthPastThePicture(),
       false,
       "song.tga is too short for its run-length packets: the packet at byte 788 runs past the "
       "last of its 16 pixels\n",
       true},
      {"damaged PNG data",
       {"song", "2"},
       "",
       withByte(pngOf(colourPicture(), 2, 8), *pngChunkData(pngOf(colourPicture(), 2, 8), "IDAT"),
                0x00),
       false,
       "song.tga is a damaged PNG: IDAT stream error\n",
       true},
      {"PNG data checksum",
       {"song", "2"},
       "",
       withImageDataChecksumBroken(pngOf(colourPicture(), 2, 8)),
       false,
       "song.tga is a damaged PNG: invalid chunk checksum\n",
       true},
      {"PNG cut short",
       {"song", "2"},
       "",
       truncated(pngOf(colourPicture(), 2, 8), 60),
       false,
       "song.tga ends before the last of its 9 x 6 pixels\n",
       true},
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

// A picture of a format picsound does not read keeps the line scripts look
// for, alone, and a line after it names the format and the command that
// makes a PNG of it; nothing is created, from a pipe as from a file.
TEST(PicsoundProcess, PicturesOfOtherFormatsAreNamedWithACommandToConvertThem) {
  ::signal(SIGPIPE, SIG_IGN);
  struct Case {
    FileFormat format;
    std::string pictureFile;  // in a directory of its own when the name has one
    std::vector<std::string> arguments;
    bool throughFifo;
    std::string hint;
  };
  const std::string reads = " picture; picsound reads TGA and PNG pictures: convert ";
  const Case cases[] = {
      {FileFormat::Jpeg,
       "photo.jpg",
       {"photo.jpg", "song.wav"},
       false,
       "photo.jpg is a JPEG" + reads + "photo.jpg photo.png"},
      {FileFormat::Gif,
       "song.tga",
       {"song", "2"},
       false,
       "song.tga is a GIF" + reads + "song.tga song.png"},
      {FileFormat::Bmp,
       "scan.bmp",
       {"scan.bmp", "song.wav"},
       false,
       "scan.bmp is a BMP" + reads + "scan.bmp scan.png"},
      {FileFormat::Tiff,
       "pics.d/scan",
       {"pics.d/scan", "song.wav"},
       false,
       "pics.d/scan is a TIFF" + reads + "pics.d/scan pics.d/scan.png"},
      {FileFormat::WebP,
       "my photo.webp",
       {"my photo.webp", "song.wav"},
       false,
       "my photo.webp is a WebP" + reads + "'my photo.webp' 'my photo.png'"},
      {FileFormat::Jpeg,
       "pipe.jpg",
       {"pipe.jpg", "song.wav"},
       true,
       "pipe.jpg is a JPEG" + reads + "pipe.jpg pipe.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pictureFile);
    ScratchDirectory dir;
    writeFile(dir / "song.wav", OLD_SOUND);
    const fs::path picture = dir / c.pictureFile;
    fs::create_directories(picture.parent_path());
    const std::vector<std::uint8_t> bytes = otherFormatPicture(c.format);
    std::thread writer;
    if (c.throughFifo) {
      ASSERT_EQ(::mkfifo(picture.c_str(), 0600), 0);
      writer = std::thread([&] { writeToFifo(picture, bytes, 10000); });
    } else {
      writeFile(picture, bytes);
    }
    const std::vector<std::string> before = dir.entries();
    ProgramResult r = picsound(dir, c.arguments, "3\n");
    if (writer.joinable()) writer.join();
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.standardError, "tga file is not of uncompressed palette type\n" + c.hint + "\n");
    EXPECT_EQ(r.standardOutput.find("height: "), std::string::npos);
    EXPECT_EQ(readFile(dir / "song.wav"), OLD_SOUND);
    EXPECT_EQ(dir.entries(), before);
  }
}

// A (sparse) file large enough for its 65535 × 65535 pixels, in a process
// whose address space cannot hold them: the size report comes first, then the
// refusal, and no sound file is made.
TEST(PicsoundProcess, PixelStoreThatCannotBeAllocatedIsReported) {
  if (SANITIZED_BUILD)
    GTEST_SKIP() << "needs ulimit -v and an allocator that throws std::bad_alloc";
  ScratchDirectory dir;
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

// The same picture as a TGA of every kind, stored in every order, and as
// PNG of every colour type sounds the same: brightness is the floor of the
// mean of red, green and blue, and a grey picture's grey is that mean.
TEST(PicsoundProcess, SamePictureInEveryKindGivesTheSameSound) {
  const ColourPicture picture = colourPicture();
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> kinds;
  for (std::uint8_t descriptor : {0x00, 0x20, 0x10, 0x30}) {
    const std::string order = " stored " + std::to_string(descriptor);
    for (std::uint8_t type : {1, 9})
      for (std::uint8_t entrySize : {15, 16, 24, 32})
        kinds.emplace_back("type " + std::to_string(type) + ", " + std::to_string(entrySize) +
                               "-bit entries" + order,
                           tgaOf(picture, TgaKind{type, 8, entrySize, descriptor}));
    for (std::uint8_t type : {2, 10})
      for (std::uint8_t depth : {15, 16, 24, 32})
        kinds.emplace_back(
            "type " + std::to_string(type) + ", " + std::to_string(depth) + " bits" + order,
            tgaOf(picture, TgaKind{type, depth, 0, descriptor}));
    for (std::uint8_t type : {3, 11})
      for (std::uint8_t depth : {8, 16})
        kinds.emplace_back(
            "type " + std::to_string(type) + ", " + std::to_string(depth) + " bits" + order,
            tgaOf(picture, TgaKind{type, depth, 0, descriptor}));
  }
  const struct {
    std::uint8_t colourType, bitDepth;
    bool interlaced;
  } pngKinds[] = {{3, 8, false}, {3, 4, true},  {2, 8, false},  {2, 16, true},
                  {6, 8, false}, {0, 8, false}, {0, 16, false}, {4, 8, true}};
  for (const auto& k : pngKinds)
    kinds.emplace_back("PNG colour type " + std::to_string(k.colourType) + ", " +
                           std::to_string(k.bitDepth) + " bits" +
                           (k.interlaced ? ", interlaced" : ""),
                       pngOf(picture, k.colourType, k.bitDepth, k.interlaced));

  ScratchDirectory dir;
  writeFile(dir / "song.tga", tgaOf(picture, TgaKind{}));
  ASSERT_EQ(picsound(dir, {"song", "40"}).exitStatus, 0);
  const std::vector<std::uint8_t> expected = readFile(dir / "song.wav");
  ASSERT_EQ(expected.size(), 44u + 9 * 512);
  for (const auto& [what, bytes] : kinds) {
    SCOPED_TRACE(what);
    writeFile(dir / "picture", bytes);
    ProgramResult r = picsound(dir, {"picture", "picture.wav"}, "40\n");
    ASSERT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_EQ(r.standardOutput,
              "Amplify: " + sizeReport(6, 9) + "\r11%\r22%\r33%\r44%\r55%\r66%\r77%\r88%\n");
    EXPECT_TRUE(readFile(dir / "picture.wav") == expected);
  }
}

// Hostile PNGs are refused after the size report, before any store of
// their claimed size is taken, in a process that could not hold one: a
// header claiming 65535 x 65535 pixels over a few bytes of image data (from
// a file and from a pipe), image data cut short, a checksum that fails.
TEST(PicsoundProcess, HostilePngsAreRefusedWithinLittleMemory) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string says;
  };
  const auto huge = pngClaiming(65535, 65535);
  std::vector<std::uint8_t> hugeAndLong = huge;
  hugeAndLong.resize(200000, 0);  // bytes after the image data are no image data
  const Case cases[] = {
      {"huge claim", huge,
       " is too short: its 65535 x 65535 pixels take at least 12485053 bytes of compressed image "
       "data, it holds 131\n"},
      {"huge claim, long file", hugeAndLong, " is too short: its 65535 x 65535 pixels"},
      {"cut short", truncated(huge, 50),
       " is too short: its 65535 x 65535 pixels take at least 12485053 bytes of compressed image "
       "data, it holds 9\n"},
      {"bad checksum", withImageDataChecksumBroken(pngOf(colourPicture(), 6, 16)),
       " is a damaged PNG: invalid chunk checksum\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    writeFile(dir / "big.tga", c.bytes);
    ASSERT_EQ(::mkfifo((dir / "pipe.tga").c_str(), 0600), 0);
    for (bool piped : {false, true}) {
      ProgramResult r =
          piped ? runProgramWithMemoryLimit(
                      "/bin/sh", {"-c", "cat big.tga >pipe.tga & exec \"$0\" pipe 1", PICSOUND}, "",
                      dir.path(), 200)
                : runProgramWithMemoryLimit(PICSOUND, {"big", "1"}, "", dir.path(), 200);
      const std::string name = piped ? "pipe.tga" : "big.tga";
      EXPECT_EQ(r.exitStatus, 1) << name;
      EXPECT_TRUE(r.standardOutput.starts_with("height: ")) << name;
      EXPECT_EQ(r.standardError.rfind(name + c.says, 0), 0u) << r.standardError;
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"big.tga", "pipe.tga"})) << name;
    }
  }
}

// A PNG ends with its end chunk: what a pipe sends after it is not read, so
// a picture of 4 x 3 pixels followed by 300 MB reads in a process that could
// not hold them.
TEST(PicsoundProcess, MemoryThatRunsOutIsNotSpentOnWhatFollowsAPng) {
  if (SANITIZED_BUILD) GTEST_SKIP() << "needs ulimit -v";
  ScratchDirectory dir;
  ColourPicture picture;
  picture.width = 4;
  picture.height = 3;
  picture.palette = greyColours();
  picture.indices = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
  writeFile(dir / "tiny.png", pngOf(picture, 2, 8));
  ASSERT_EQ(::mkfifo((dir / "pipe.tga").c_str(), 0600), 0);
  ProgramResult r = runProgramUnderAddressLimit(
      "/bin/sh",
      {"-c", "(cat tiny.png; head -c 300000000 /dev/zero) >pipe.tga & exec \"$0\" pipe 1",
       PICSOUND},
      "", dir.path(), 200000);
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(r.standardError, "");
  EXPECT_EQ(readFile(dir / "pipe.wav").size(), 4u * 512 + 44);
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
    ProgramResult r =
        runProgram("/bin/sh", {"-c", "exec \"$0\" song.tga \"$1\" 1<>song.tga", PICSOUND, name},
                   "1", dir.path());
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
// goes, the old sound stays, and the shell sees the signal. The signal comes
// once the first percent shows, when the temporary file exists and the sound
// is far from done.
TEST(PicsoundProcess, InterruptRemovesThePartialSound) {
  for (int signalNumber : {SIGINT, SIGTERM}) {
    ScratchDirectory dir;
    PictureFixture fixture;
    fixture.width = 20000;
    fixture.height = 1000;
    fixture.colours = greyColours();
    fixture.pixels.assign(20000u * 1000u, 200);
    writeFile(dir / "long.tga", paletteTga(fixture));
    writeFile(dir / "long.wav", OLD_SOUND);
    // The plain kernel keeps the run long enough to be interrupted in it.
    StartedProgram started = startProgramReadingOutput(
        "/usr/bin/env", {"PICSOUND_KERNEL=plain", PICSOUND, "long", "1"}, dir.path());
    const bool percentShown = awaitOutput(started.standardOutput, "\r1%", 60000);
    ::kill(started.pid, signalNumber);
    ProgramResult r = waitProgram(started.pid);
    ::close(started.standardOutput);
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
  ProgramResult r = runProgram(
      "/bin/sh",
      {"-c", "\"$0\" song.tga /dev/stdout | sox -t wav - out.flac && sox out.flac -t s16 out.raw",
       PICSOUND},
      "1\n", dir.path());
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
    ProgramResult r =
        runProgram("/bin/sh", {"-c", "exec \"$0\" song.tga \"$1\" >/dev/full", PICSOUND, name}, "1",
                   dir.path());
    EXPECT_EQ(r.exitStatus, 1) << name;
    EXPECT_TRUE(
        r.standardError.ends_with("\ncould not write standard output: No space left on device\n"))
        << r.standardError;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"song.tga"});
  }
}

// A standard descriptor that is closed at the start is filled, so neither
// the picture nor the sound can take its number.
TEST(PicsoundProcess, ClosedStandardStreamsTakeNoFile) {
  ScratchDirectory dir;
  writeFile(dir / "song.tga", diagonalPicture(300, 9));
  ASSERT_EQ(picsound(dir, {"song", "20"}).exitStatus, 0);  // clips, so it has a line to say
  fs::rename(dir / "song.wav", dir / "reference.wav");
  for (const std::string closed : {"<&-", ">&-", "2>&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
    ProgramResult r =
        runProgram("/bin/sh", {"-c", "exec \"$0\" song 20 " + closed, PICSOUND}, "", dir.path());
    EXPECT_EQ(r.exitStatus, 0) << closed;
    EXPECT_TRUE(readFile(dir / "song.wav") == readFile(dir / "reference.wav")) << closed;
    EXPECT_EQ(dir.entries().size(), 3u) << closed;
  }
}

// Another user's writable file, in a sticky directory (where that user may
// not rename over it) or a plain one (where a rename would give it the
// runner's owner): written in place, so owner, group, mode and inode stay.
TEST(PicsoundProcess, AnotherUsersFileIsWrittenInPlace) {
  if (std::string why = whyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  for (const fs::perms directoryMode : {fs::perms::all | fs::perms::sticky_bit, fs::perms::all}) {
    ScratchDirectory dir;
    writeFile(dir / "song.tga", diagonalPicture(300, 9));
    ASSERT_EQ(picsound(dir, {"song", "1"}).exitStatus, 0);
    fs::rename(dir / "song.wav", dir / "reference.wav");
    fs::permissions(dir.path(), directoryMode);
    writeFile(dir / "song.wav", OLD_SOUND);
    ASSERT_EQ(::chown((dir / "song.wav").c_str(), 4242, 4343), 0);
    fs::permissions(dir / "song.wav", fs::perms(0666));
    struct stat before {};
    ::stat((dir / "song.wav").c_str(), &before);
    ProgramResult r = runProgramAsOtherUser(PICSOUND, {"song", "1"}, "", dir.path());
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_EQ(r.standardError, "");
    struct stat after {};
    ::stat((dir / "song.wav").c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 4242u);
    EXPECT_EQ(after.st_gid, 4343u);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_TRUE(readFile(dir / "song.wav") == readFile(dir / "reference.wav"));
    EXPECT_EQ(dir.entries().size(), 3u);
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
  ProgramResult r = runProgram(
      "/bin/sh", {"-c", "ulimit -f 10 && exec \"$0\" \"$1\" 1", PICSOUND, base}, "", dir.path());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.standardError, "could not write " + base + ".wav: File too large\n");
  EXPECT_EQ(readFile(dir / (base + ".wav")), OLD_SOUND);
  EXPECT_EQ(dir.entries().size(), 2u);
  r = picsound(dir, {base, "1"});
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(readFile(dir / (base + ".wav")).size(), 100u * 512 + 44);
}

// A read that fails says why; it is not taken for the end of the file.
TEST(PicsoundProcess, ReadErrorIsReportedWithItsReason) {
  // The kernel answers every read of this file with EINVAL; only root may
  // open it for reading.
  const int probe = ::open("/proc/self/clear_refs", O_RDONLY);
  if (probe < 0) GTEST_SKIP() << "/proc/self/clear_refs cannot be opened for reading here";
  ::close(probe);
  ScratchDirectory dir;
  fs::create_symlink("/proc/self/clear_refs", dir / "song.tga");
  writeFile(dir / "song.wav", OLD_SOUND);
  ProgramResult r = picsound(dir, {"song", "1"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.standardError, "could not read song.tga: Invalid argument\n");
  EXPECT_EQ(r.standardOutput, "\n");
  EXPECT_EQ(readFile(dir / "song.wav"), OLD_SOUND);
}

// Calls that fail where no file can make them fail: a replacement that cannot
// get the target's owner or mode at the start is dropped for writing in
// place; one that cannot get its mode back at the end is not renamed over
// the target; and a run that cannot set up its signal handling does not
// start.
TEST(PicsoundProcess, FailingModeOwnerAndSignalCallsAreChecked) {
  if (std::string why = whyNoPreloading(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    std::string function;
    int nth;
    int exitStatus;
    std::string standardError;
    bool inPlace;
  };
  const Case cases[] = {
      {"fchown", 1, 0, "", true},
      {"fchmod", 1, 0, "", true},
      {"fchmod", 2, 1, "could not keep the mode of song.wav: Operation not permitted\n", false},
      {"sigaction", 1, 1,
       "could not set up the handling of signal 2 (Interrupt): Invalid argument\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function + ":" + std::to_string(c.nth));
    ScratchDirectory dir;
    writeFile(dir / "song.tga", middleRowPicture(3, 10));
    writeFile(dir / "song.wav", OLD_SOUND);
    fs::permissions(dir / "song.wav", fs::perms(0640));
    struct stat before {};
    ::stat((dir / "song.wav").c_str(), &before);
    ProgramResult r =
        runProgramWithFailingCall(PICSOUND, {"song", "1"}, "", dir.path(), c.function, c.nth);
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    EXPECT_TRUE(r.standardError.ends_with(c.standardError)) << r.standardError;
    struct stat after {};
    ::stat((dir / "song.wav").c_str(), &after);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"song.tga", "song.wav"}));
    if (c.exitStatus == 0) {
      EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace);
      EXPECT_EQ(readFile(dir / "song.wav").size(), 3u * 512 + 44);
    } else {
      EXPECT_EQ(readFile(dir / "song.wav"), OLD_SOUND);
    }
  }
}

TEST(PicsoundProcess, HelpAndVersionIntoAFailingStreamFail) {
  ScratchDirectory dir;
  for (const std::string argument : {"--help", "--version"}) {
    ProgramResult r = runProgram(
        "/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", PICSOUND, argument}, "", dir.path());
    EXPECT_EQ(r.exitStatus, 1) << argument;
    EXPECT_EQ(r.standardError, "could not write to standard output: No space left on device\n");
  }
}

// A failure after a percent has been shown starts on a line of its own, and
// standard output still ends with one end of line after the last percent.
TEST(PicsoundProcess, MessageAfterAPercentStartsOnALineOfItsOwn) {
  ScratchDirectory dir;
  writeFile(dir / "song.tga", middleRowPicture(3000, 2));
  ProgramResult r = runProgram("/bin/sh", {"-c", "ulimit -f 100 && exec \"$0\" song 1", PICSOUND},
                               "", dir.path());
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
// samples; the sound and the status are as ever.
TEST(PicsoundProcess, ClippedSamplesAreReportedAfterTheSound) {
  struct Case {
    std::string what;
    std::vector<std::uint8_t> picture;
    std::vector<std::string> arguments;
    std::string input;
    std::string advice;  // after the counts; empty when nothing clips
  };
  // One column whose bright rows are those whose sine is above 0.5 at its
  // first sample: together they pass the limit even at amplification 1.
  PictureFixture bright;
  bright.width = 1;
  bright.height = 1000;
  bright.topDown = true;
  bright.colours = greyColours();
  for (int y = 0; y < 1000; ++y)
    bright.pixels.push_back(correctlyRoundedSin(2.0 * y * y / 1000.0) > 0.5 ? 255 : 0);
  const Case cases[] = {
      {"loud",
       diagonalPicture(300, 9),
       {"song", "200"},
       "",
       "; try an amplification lower than 200"},
      {"quiet", diagonalPicture(300, 9), {"song", "100"}, "", ""},
      // Every digit of the amplification, as given, never a rounded one.
      {"many digits",
       diagonalPicture(300, 9),
       {"song", "9999999"},
       "",
       "; try an amplification lower than 9999999"},
      {"a fraction",
       diagonalPicture(300, 9),
       {"song"},
       "250.5\n",
       "; try an amplification lower than 250.5"},
      {"not a number",
       middleRowPicture(2, 4),
       {"song"},
       "1e308\n",
       "; try an amplification lower than 1e+308"},
      {"too bright for any",
       paletteTga(bright),
       {"song", "1"},
       "",
       ", even at the lowest amplification (1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    writeFile(dir / "song.tga", c.picture);
    ProgramResult r = picsound(dir, c.arguments, c.input);
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
    const std::vector<std::uint8_t> wav = readFile(dir / "song.wav");
    const std::size_t clipped = samplesAtTheLimit(wav);
    EXPECT_EQ(clipped > 0, !c.advice.empty());
    if (c.advice.empty()) {
      EXPECT_EQ(r.standardError, "");
    } else {
      EXPECT_EQ(r.standardError, std::to_string(clipped) + " of " +
                                     std::to_string((wav.size() - 44) / 2) +
                                     " samples were clipped at +-32700" + c.advice + "\n");
    }
    EXPECT_EQ(std::count(r.standardOutput.begin(), r.standardOutput.end(), '\n'), 4);
    EXPECT_TRUE(r.standardOutput.ends_with("\n"));
  }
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
  fixture.colourMap.assign(256, Colour{});
  fixture.width = WIDTH;
  fixture.height = HEIGHT;
  fixture.pixelBytes.emplace();  // the pixels are the zeros of a sparse file
  writeFile(dir / "song.tga", tgaFile(fixture));
  fs::resize_file(dir / "song.tga", 786 + std::uint64_t{WIDTH} * HEIGHT);
  const std::string pixelsMessage = "could not alloc memory. Perhaps the picture is too large?\n";
  const auto runWithin = [&](int kilobytes) {
    writeFile(dir / "song.wav", OLD_SOUND);
    return runProgramUnderAddressLimit(PICSOUND, {"song", "1"}, "", dir.path(), kilobytes);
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

// glibc takes another sine when its processor check is told there is no
// AVX2 or FMA; the sound must not notice.
const std::string OTHER_LIBRARY_SINE = "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA";

// picsound run by env with the settings `environment`, or nullopt when the
// kernel asked for is not one this processor has.
std::optional<ProgramResult> picsoundWith(const ScratchDirectory& dir,
                                          const std::vector<std::string>& environment,
                                          const std::vector<std::string>& arguments,
                                          const std::string& input = "") {
  std::vector<std::string> command = environment;
  command.push_back(PICSOUND);
  command.insert(command.end(), arguments.begin(), arguments.end());
  ProgramResult r = runProgram("/usr/bin/env", command, input, dir.path());
  for (const std::string& setting : environment)
    if (setting.starts_with("PICSOUND_KERNEL=") && r.exitStatus == 1 &&
        r.standardError == setting + " is not available on this processor\n")
      return std::nullopt;
  return r;
}

// PICSOUND_KERNEL picks the kernel; every one writes the same sound, with the
// C library's other sine as without it, and an empty value counts as unset.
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
  for (const std::string library : {"", OTHER_LIBRARY_SINE.c_str()}) {
    for (const std::string setting : {"plain", "sse2", "avx2", ""}) {
      SCOPED_TRACE(library + " PICSOUND_KERNEL=" + setting);
      fs::remove(dir / "song.wav");
      std::vector<std::string> environment = {"PICSOUND_KERNEL=" + setting};
      if (!library.empty()) environment.push_back(library);
      const std::optional<ProgramResult> r = picsoundWith(dir, environment, {"song", "7"});
      if (!r) continue;  // a kernel this processor lacks
      ASSERT_EQ(r->exitStatus, 0) << r->standardError;
      EXPECT_EQ(r->standardOutput, plain.standardOutput);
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
  PictureFixture fixture;
  fixture.width = 1;
  fixture.height = 2500;
  fixture.topDown = true;
  fixture.colours = greyColours();
  fixture.pixels.assign(2500, 0);
  fixture.pixels[382] = 255;
  writeFile(dir / "tone.tga", paletteTga(fixture));
  std::optional<std::vector<std::uint8_t>> first;
  for (const std::string library : {"", OTHER_LIBRARY_SINE.c_str()}) {
    for (const std::string setting : {"plain", "sse2", "avx2"}) {
      SCOPED_TRACE(library + " PICSOUND_KERNEL=" + setting);
      fs::remove(dir / "tone.wav");
      std::vector<std::string> environment = {"PICSOUND_KERNEL=" + setting};
      if (!library.empty()) environment.push_back(library);
      const std::optional<ProgramResult> r =
          picsoundWith(dir, environment, {"tone"}, "41.268378098407645\n");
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
  ProgramResult r =
      runProgram("/usr/bin/env", {"PICSOUND_KERNEL=fast", PICSOUND}, "song 1\n", dir.path());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.standardError, "PICSOUND_KERNEL=fast is not available on this processor\n");
  EXPECT_EQ(r.standardOutput, "\n");  // no prompt; the line end of the exit
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"song.tga"});
}

}  // namespace
