#include "picture/palette_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "scratch.h"
#include "system/file_identity.h"

namespace {

// The picture in `bytes` as picsound's synthesis reads it.
PaletteImage readImage(const std::vector<std::uint8_t>& bytes) {
  PictureReading r = readPictureBytes(bytes, {});
  EXPECT_FALSE(r.refusal) << r.refusal->message;
  return toPaletteImage(std::move(r.picture));
}

TgaFixture numberedPicture(bool topDown) {
  TgaFixture fixture;
  fixture.width = 160;
  fixture.height = 100;
  fixture.topDown = topDown;
  fixture.pixels.resize(160 * 100);
  for (std::size_t i = 0; i < fixture.pixels.size(); ++i)
    fixture.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 160);
  return fixture;
}

TEST(PalettePicture, PixelAtCountsRowsFromTheTopInEitherStoredOrder) {
  for (bool topDown : {false, true}) {
    TgaFixture fixture = numberedPicture(topDown);
    fixture.descriptorBits = 0xCF;  // alpha bits, bits 6 and 7
    auto bytes = tgaFile(fixture);
    const PaletteImage image = readImage(bytes);
    std::size_t topRowOffset = PIXEL_DATA_OFFSET + (topDown ? 0 : 99 * 160);
    EXPECT_EQ(pixelAt(image, 0, 0), bytes[topRowOffset]) << topDown;
    EXPECT_EQ(pixelAt(image, 159, 0), bytes[topRowOffset + 159]) << topDown;
    std::size_t bottomRowOffset = PIXEL_DATA_OFFSET + (topDown ? 99 * 160 : 0);
    EXPECT_EQ(pixelAt(image, 5, 99), bytes[bottomRowOffset + 5]) << topDown;
  }
}

TEST(PalettePicture, BrightnessIsTheMeanRoundedDown) {
  ColourMap colours{};
  colours[0] = {255, 255, 255};
  colours[1] = {1, 1, 0};
  colours[2] = {2, 2, 2};
  colours[3] = {0, 0, 200};
  colours[4] = {10, 0, 0};
  auto brightness = brightnessTable(colours);
  EXPECT_EQ(brightness[0], 255);
  EXPECT_EQ(brightness[1], 0);
  EXPECT_EQ(brightness[2], 2);
  EXPECT_EQ(brightness[3], 66);
  EXPECT_EQ(brightness[4], 3);
}

// A picture as ImageMagick and others write it: an image ID, a colour map of
// a few 32-bit entries starting past index 0, and a footer after the pixels.
TEST(PalettePicture, ReadsTheLayoutTheHeaderDeclares) {
  TgaFixture f;
  f.id = "name";
  f.firstEntry = 254;
  f.entrySize = 32;
  // Entries 254..257; the last two do not exist.
  f.palette = {Colour{30, 60, 90}, Colour{3, 3, 3}, Colour{9, 9, 9}, Colour{8, 8, 8}};
  f.width = 2;
  f.height = 1;
  f.topDown = true;
  f.pixels = {254, 7};
  f.footer = true;
  PictureReading r = readPictureBytes(tgaFile(f), {});
  ASSERT_FALSE(r.refusal) << r.refusal->message;
  EXPECT_EQ(r.picture.colours[254].blue, 30);
  EXPECT_EQ(r.picture.colours[254].red, 90);
  const PaletteImage image = toPaletteImage(std::move(r.picture));
  EXPECT_EQ(image.brightness[254], 60);
  EXPECT_EQ(image.brightness[255], 3);
  EXPECT_EQ(image.brightness[7], 0);
  EXPECT_EQ(pixelAt(image, 0, 0), 254);
  EXPECT_EQ(pixelAt(image, 1, 0), 7);
}

// A file shorter than its header declares is refused, never read with
// missing bytes left undefined; from a pipe the colours that arrived are
// kept and the others are black.
TEST(PalettePicture, ShortFilesAreRefused) {
  TgaFixture fixture = numberedPicture(true);
  const ColourMap grey = greyColours();
  fixture.palette.assign(grey.begin(), grey.end());
  const auto bytes = tgaFile(fixture);
  for (FixtureSource source : {FixtureSource::RegularFile, FixtureSource::Pipe}) {
    PictureReading shortPixels = readPictureBytes(truncated(bytes, bytes.size() - 1), {}, source);
    ASSERT_TRUE(shortPixels.refusal);
    EXPECT_EQ(shortPixels.refusal->kind, RefusalKind::TooShort);
  }
  PictureReading shortMap =
      readPictureBytes(truncated(bytes, 18 + 3 * 100 + 1), {}, FixtureSource::Pipe, "p.tga");
  ASSERT_TRUE(shortMap.refusal);
  EXPECT_EQ(shortMap.refusal->message, "p.tga ends before the end of its colour map");
  EXPECT_EQ(shortMap.picture.colours[99].red, 99);
  EXPECT_EQ(shortMap.picture.colours[100].red, 0);
  EXPECT_EQ(shortMap.picture.decodedPixels, 0u);
}

TEST(PalettePicture, EmptyPictureHasAnEmptyStore) {
  TgaFixture fixture;
  fixture.width = 0;
  fixture.height = 7;
  const PaletteImage image = readImage(tgaFile(fixture));
  EXPECT_EQ(image.height, 7);
  EXPECT_TRUE(image.pixels.empty());
}

// A pipe has no length: a header claiming 65535 × 65535 pixels that is
// followed by a few bytes costs no more memory than what arrived.
TEST(PalettePicture, PipeThatEndsEarlyIsRefusedAtTheFirstShortRead) {
  TgaFixture fixture;
  fixture.width = 65535;
  fixture.height = 1;
  auto bytes = withByte(withByte(tgaFile(fixture), 14, 0xFF), 15, 0xFF);
  bytes.resize(PIXEL_DATA_OFFSET + 1000, 1);
  PictureReading r = readPictureBytes(bytes, {}, FixtureSource::Pipe);
  ASSERT_TRUE(r.refusal);
  EXPECT_EQ(r.refusal->kind, RefusalKind::TooShort);
  EXPECT_EQ(r.picture.decodedPixels, 1000u);
  EXPECT_LE(r.picture.pixels.capacity(), 4u << 20);
}

// A file that cannot be opened says why, naming it.
TEST(PictureFile, FileThatCannotBeOpenedIsRefusedWithTheReason) {
  ScratchDirectory dir;
  const std::string missing = (dir / "missing.tga").string();
  const Result<PictureFile> none = PictureFile::open(missing);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.refusal().kind, RefusalKind::NotFound);
  EXPECT_EQ(none.refusal().message, "could not open " + missing + ": No such file or directory");
  const Result<PictureFile> directory = PictureFile::open(dir.path().string());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.refusal().kind, RefusalKind::SystemError);
  EXPECT_EQ(directory.refusal().message,
            "could not open " + dir.path().string() + ": Is a directory");
}

// The bytes read ahead at the first read are the file's: reads and skips
// within them, across their end and past the file's end give what reading the
// file piece by piece gives, in either order of the first steps.
TEST(PictureFile, ReadsAndSkipsAcrossTheBytesReadAheadAsAcrossTheFile) {
  ScratchDirectory dir;
  std::vector<std::uint8_t> bytes(READ_AHEAD + 5000);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  writeFile(dir / "long.tga", bytes);
  struct Step {
    bool skip;
    std::size_t count;
  };
  const std::vector<std::vector<Step>> plans = {
      {{false, 18},
       {true, 100},
       {false, 1000},
       {true, READ_AHEAD - 2000},
       {false, 3000},
       {true, 10000},
       {false, 10}},
      {{true, 5}, {false, 18}, {false, READ_AHEAD}, {false, 6000}},
      {{false, READ_AHEAD + 4000}, {true, 999}, {false, 2}},
  };
  for (const std::vector<Step>& plan : plans) {
    Result<PictureFile> file = PictureFile::open((dir / "long.tga").string());
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file->identity(), fileIdentity((dir / "long.tga").string()));
    std::size_t at = 0;
    for (const Step& step : plan) {
      const std::size_t within = std::min(step.count, bytes.size() - at);
      if (step.skip) {
        EXPECT_EQ(file->skip(step.count), within == step.count);
      } else {
        std::vector<std::uint8_t> got(step.count);
        ASSERT_EQ(file->read(got), within);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(within),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at)));
      }
      at += within;
      EXPECT_EQ(file->position(), at);
    }
    EXPECT_EQ(file->readError(), 0);
  }
}

// A read that fails is no end of file: the reason is kept, and nothing after
// it is taken for data.
TEST(PictureFile, FailingReadIsKeptApartFromTheEndOfTheFile) {
  ScratchDirectory dir;
  writeFile(dir / "short.tga", {1, 2, 3});
  auto ended = PictureFile::open((dir / "short.tga").string());
  ASSERT_TRUE(ended.ok());
  std::array<std::uint8_t, 8> buffer{};
  EXPECT_EQ(ended->read(buffer), 3u);
  EXPECT_EQ(ended->readError(), 0);

  // The kernel answers every read of this file with EINVAL; only root may
  // open it for reading.
  auto failing = PictureFile::open("/proc/self/clear_refs");
  if (!failing) GTEST_SKIP() << "/proc/self/clear_refs cannot be opened for reading here";
  EXPECT_EQ(failing->read(buffer), 0u);
  EXPECT_EQ(failing->readError(), EINVAL);
  EXPECT_FALSE(failing->skip(10));
  EXPECT_EQ(failing->read(buffer), 0u);
}

}  // namespace
