// picsound run as a program: the pictures it reads, of every kind and from
// pipes, and those it refuses, with their messages and exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "picsound_process_fixtures.h"

namespace {

namespace fs = std::filesystem;

// A 5-bit component widened to 8 bits as the reader widens it.
std::uint8_t fiveBits(unsigned v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }

// A small picture of twelve colours that 5-bit components hold exactly, none
// of them grey, so every TGA kind and PNG can store it; stored top row
// first.
TgaFixture colourPicture() {
  TgaFixture picture;
  picture.width = 9;
  picture.height = 6;
  picture.topDown = true;
  const unsigned levels[] = {0, 3, 10, 16, 21, 31};
  for (std::size_t k = 0; k < 12; ++k)
    picture.palette[k] =
        Colour{fiveBits(levels[k % 6]), fiveBits(levels[(k + 2) % 6]), fiveBits(levels[k / 2])};
  for (std::size_t i = 0; i < 9u * 6u; ++i)
    picture.pixels.push_back(static_cast<std::uint8_t>((i * 5 + i / 9) % 12));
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
  f.palette.assign(grey.begin(), grey.end());
  f.width = 4;
  f.height = 4;
  f.pixelBytes = std::vector<std::uint8_t>{0x81, 200, 0xFF, 7};
  return tgaFile(f);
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
  const std::string reads =
      " picture; picsound reads TGA, PNG, BMP, JPEG, WebP and GIF pictures: convert ";
  const Case cases[] = {
      {FileFormat::Tiff,
       "song.tga",
       {"song", "2"},
       false,
       "song.tga is a TIFF" + reads + "song.tga song.png"},
      {FileFormat::Tiff,
       "pics.d/scan",
       {"pics.d/scan", "song.wav"},
       false,
       "pics.d/scan is a TIFF" + reads + "pics.d/scan pics.d/scan.png"},
      {FileFormat::Tiff,
       "my scan.tif",
       {"my scan.tif", "song.wav"},
       false,
       "my scan.tif is a TIFF" + reads + "'my scan.tif' 'my scan.png'"},
      {FileFormat::Tiff,
       "pipe.tif",
       {"pipe.tif", "song.wav"},
       true,
       "pipe.tif is a TIFF" + reads + "pipe.tif pipe.png"},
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
  ProgramResult r = run({.program = PICSOUND,
                         .arguments = {"big", "1"},
                         .workingDirectory = dir.path(),
                         .addressLimitKilobytes = 1000000});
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
  ProgramResult r = run({.program = PICSOUND,
                         .arguments = {"big", "1"},
                         .workingDirectory = dir.path(),
                         .memoryLimitMegabytes = 1000});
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
  const TgaFixture picture = colourPicture();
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
          piped ? run({.program = "/bin/sh",
                       .arguments = {"-c", "cat big.tga >pipe.tga & exec \"$0\" pipe 1", PICSOUND},
                       .workingDirectory = dir.path(),
                       .memoryLimitMegabytes = 200})
                : run({.program = PICSOUND,
                       .arguments = {"big", "1"},
                       .workingDirectory = dir.path(),
                       .memoryLimitMegabytes = 200});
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
  TgaFixture picture;
  picture.width = 4;
  picture.height = 3;
  picture.topDown = true;
  const ColourMap grey = greyColours();
  picture.palette.assign(grey.begin(), grey.end());
  picture.pixels = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
  writeFile(dir / "tiny.png", pngOf(picture, 2, 8));
  ASSERT_EQ(::mkfifo((dir / "pipe.tga").c_str(), 0600), 0);
  ProgramResult r = run(
      {.program = "/bin/sh",
       .arguments = {"-c",
                     "(cat tiny.png; head -c 300000000 /dev/zero) >pipe.tga & exec \"$0\" pipe 1",
                     PICSOUND},
       .workingDirectory = dir.path(),
       .addressLimitKilobytes = 200000});
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(r.standardError, "");
  EXPECT_EQ(readFile(dir / "pipe.wav").size(), 4u * 512 + 44);
}

// A large true-colour PNG, stored top row first, has its sums started while
// it is read; its sound is byte for byte that of the same picture as a TGA
// stored bottom row first, whose sums wait for the whole picture.
TEST(PicsoundProcess, ALargePngSoundsAsTheSameTga) {
  ScratchDirectory dir;
  TgaFixture picture;
  picture.width = 1024;
  picture.height = 1024;
  std::mt19937 random(1024);
  for (Colour& colour : picture.palette)
    colour = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
              static_cast<std::uint8_t>(random())};
  picture.pixels.resize(std::size_t{picture.width} * picture.height);
  for (std::uint8_t& pixel : picture.pixels) pixel = static_cast<std::uint8_t>(random());
  writeFile(dir / "big.tga", tgaFile(picture));
  writeFile(dir / "big.png", pngOf(picture, 2, 8));
  for (const char* name : {"big.tga", "big.png"}) {
    ProgramResult r = picsound(dir, {"--amplification=1", name, std::string(name) + ".wav"}, "");
    ASSERT_EQ(r.exitStatus, 0) << name << ": " << r.standardError;
  }
  const std::vector<std::uint8_t> fromTga = readFile(dir / "big.tga.wav");
  EXPECT_EQ(fromTga.size(), 1024u * 512 + 44);
  EXPECT_TRUE(readFile(dir / "big.png.wav") == fromTga);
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

}  // namespace
