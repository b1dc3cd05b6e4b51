#include "picture/palette_picture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

#include "test_support.h"

namespace {

struct ReadResult {
  TgaHeader header;
  ColourMap colours{};
  bool colourMapComplete = false;
  PixelRead pixels = PixelRead::TooShort;
  PaletteImage image;
};

ReadResult readPicture(const std::filesystem::path& path) {
  ReadResult r;
  auto file = PictureFile::open(path.string());
  EXPECT_TRUE(file.has_value());
  r.header = readTgaHeader(*file);
  r.colourMapComplete = readColourMap(*file, r.header, r.colours);
  r.pixels = readPixels(*file, r.header, r.image.pixels);
  r.image.width = r.header.width;
  r.image.height = r.header.height;
  r.image.rowsBottomUp = r.header.rowsBottomUp();
  r.image.brightness = brightnessTable(r.colours);
  return r;
}

PictureFixture numberedPicture(bool topDown) {
  PictureFixture fixture;
  fixture.width = 160;
  fixture.height = 100;
  fixture.topDown = topDown;
  fixture.pixels.resize(160 * 100);
  for (std::size_t i = 0; i < fixture.pixels.size(); ++i)
    fixture.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 160);
  return fixture;
}

TEST(PalettePicture, PixelAtCountsRowsFromTheTopInEitherStoredOrder) {
  ScratchDirectory dir;
  for (bool topDown : {false, true}) {
    PictureFixture fixture = numberedPicture(topDown);
    fixture.descriptorExtraBits = 0xDF & ~TOP_DOWN_BIT;  // alpha bits, bit 4, bits 6 and 7
    auto bytes = paletteTga(fixture);
    writeFile(dir / "p.tga", bytes);
    ReadResult r = readPicture(dir / "p.tga");
    ASSERT_EQ(r.pixels, PixelRead::Complete);
    std::size_t topRowOffset = PIXEL_DATA_OFFSET + (topDown ? 0 : 99 * 160);
    EXPECT_EQ(pixelAt(r.image, 0, 0), bytes[topRowOffset]) << topDown;
    EXPECT_EQ(pixelAt(r.image, 159, 0), bytes[topRowOffset + 159]) << topDown;
    std::size_t bottomRowOffset = PIXEL_DATA_OFFSET + (topDown ? 99 * 160 : 0);
    EXPECT_EQ(pixelAt(r.image, 5, 99), bytes[bottomRowOffset + 5]) << topDown;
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
  TgaHeader h;
  h.idLength = 4;
  h.colourMapType = 1;
  h.imageType = 1;
  h.firstEntry = 254;
  h.colourMapLength = 4;  // entries 254..257; the last two do not exist
  h.entrySize = 32;
  h.width = 2;
  h.height = 1;
  h.pixelDepth = 8;
  h.descriptor = TOP_DOWN_BIT;
  auto head = h.encode();
  std::vector<std::uint8_t> bytes(head.begin(), head.end());
  bytes.insert(bytes.end(), {'n', 'a', 'm', 'e'});
  bytes.insert(bytes.end(), {30, 60, 90, 255, 3, 3, 3, 0, 9, 9, 9, 9, 8, 8, 8, 8});
  bytes.insert(bytes.end(), {254, 7});
  bytes.insert(bytes.end(), 26, 'F');  // footer, ignored
  ScratchDirectory dir;
  writeFile(dir / "m.tga", bytes);
  ReadResult r = readPicture(dir / "m.tga");
  EXPECT_TRUE(r.colourMapComplete);
  ASSERT_EQ(r.pixels, PixelRead::Complete);
  EXPECT_EQ(r.colours[254].blue, 30);
  EXPECT_EQ(r.colours[254].red, 90);
  EXPECT_EQ(r.image.brightness[254], 60);
  EXPECT_EQ(r.image.brightness[255], 3);
  EXPECT_EQ(r.image.brightness[7], 0);
  EXPECT_EQ(pixelAt(r.image, 0, 0), 254);
  EXPECT_EQ(pixelAt(r.image, 1, 0), 7);
}

TEST(PalettePicture, ShortFilesAreReportedNeverLeftUndefined) {
  ScratchDirectory dir;
  PictureFixture fixture = numberedPicture(true);
  auto bytes = paletteTga(fixture);

  auto shortPixels = bytes;
  shortPixels.resize(bytes.size() - 1);
  writeFile(dir / "a.tga", shortPixels);
  ReadResult a = readPicture(dir / "a.tga");
  EXPECT_TRUE(a.colourMapComplete);
  EXPECT_EQ(a.pixels, PixelRead::TooShort);
  EXPECT_EQ(a.image.pixels.size(), 16000u - 1);

  auto shortMap = bytes;
  shortMap.resize(18 + 3 * 100 + 1);
  writeFile(dir / "b.tga", shortMap);
  ReadResult b = readPicture(dir / "b.tga");
  EXPECT_FALSE(b.colourMapComplete);
  EXPECT_EQ(b.pixels, PixelRead::TooShort);
}

TEST(PalettePicture, EmptyPictureHasAnEmptyStore) {
  ScratchDirectory dir;
  PictureFixture fixture;
  fixture.width = 0;
  fixture.height = 7;
  writeFile(dir / "e.tga", paletteTga(fixture));
  ReadResult r = readPicture(dir / "e.tga");
  EXPECT_EQ(r.pixels, PixelRead::Complete);
  EXPECT_TRUE(r.image.pixels.empty());
}

// A pipe has no length: a header claiming 65535 × 65535 pixels that is
// followed by a few bytes costs no more memory than what arrived.
TEST(PalettePicture, PipeThatEndsEarlyIsRefusedAtTheFirstShortRead) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  TgaHeader h;
  h.colourMapType = 1;
  h.imageType = 1;
  h.colourMapLength = 256;
  h.entrySize = 24;
  h.width = 65535;
  h.height = 65535;
  h.pixelDepth = 8;
  auto head = h.encode();
  std::vector<std::uint8_t> bytes(head.begin(), head.end());
  bytes.resize(bytes.size() + 768 + 1000, 1);
  std::thread writer([&] {
    ssize_t put = ::write(fds[1], bytes.data(), bytes.size());
    (void)put;
    ::close(fds[1]);
  });
  auto file = PictureFile::open("/dev/fd/" + std::to_string(fds[0]));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->length(), std::nullopt);
  TgaHeader read = readTgaHeader(*file);
  ColourMap colours{};
  EXPECT_TRUE(readColourMap(*file, read, colours));
  std::vector<std::uint8_t> pixels;
  EXPECT_EQ(readPixels(*file, read, pixels), PixelRead::TooShort);
  EXPECT_EQ(pixels.size(), 1000u);
  EXPECT_LE(pixels.capacity(), 4u << 20);
  writer.join();
  ::close(fds[0]);
}

// A read that fails is no end of file: the reason is kept, and nothing after
// it is taken for data.
TEST(PictureFile, FailingReadIsKeptApartFromTheEndOfTheFile) {
  ScratchDirectory dir;
  writeFile(dir / "short.tga", {1, 2, 3});
  auto ended = PictureFile::open((dir / "short.tga").string());
  ASSERT_TRUE(ended.has_value());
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
