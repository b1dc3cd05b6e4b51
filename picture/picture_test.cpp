#include "picture/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

constexpr std::uint16_t WIDTH = 7;
constexpr std::uint16_t HEIGHT = 5;
// Grey levels that 5-bit components hold exactly: (v << 3) | (v >> 2) for
// v = 0, 1, 10, 16, 31.
constexpr std::uint8_t LEVELS[] = {0, 8, 82, 132, 255};

// The level of the pixel at `column`, `row` (0 at the top), with runs that
// go on from one row into the next.
std::uint8_t levelAt(std::size_t column, std::size_t row) {
  return row >= 3 ? 4 : static_cast<std::uint8_t>((column + row) / 2 % 5);
}

Colour greyColour(std::uint8_t v) { return Colour{v, v, v}; }

struct Kind {
  std::uint8_t imageType;
  std::uint8_t depth;
  std::uint8_t entrySize;  // colour-mapped kinds
};

// The test picture as a TGA of `kind`, stored as `descriptor` says, with an
// image ID, colour maps where the kind uses none, and a footer.
std::vector<std::uint8_t> testTga(const Kind& kind, std::uint8_t descriptor) {
  TgaFixture f;
  f.imageType = kind.imageType;
  f.id = "test";
  f.width = WIDTH;
  f.height = HEIGHT;
  f.pixelDepth = kind.depth;
  f.topDown = (descriptor & 0x20) != 0;
  f.rightToLeft = (descriptor & 0x10) != 0;
  f.footer = true;
  const bool mapped = kind.imageType % 8 == 1;
  const bool grey = kind.imageType % 8 == 3;
  f.entrySize = mapped ? kind.entrySize : 24;
  f.colourMapType = grey ? 0 : 1;  // true colour carries a map it does not use
  f.palette.clear();
  if (!grey)
    for (std::uint8_t level : LEVELS)
      f.palette.push_back(mapped ? greyColour(level) : Colour{1, 2, 3});
  if (!mapped) f.pixelValues.emplace();
  const bool bottomUp = (descriptor & 0x20) == 0;
  const bool rightToLeft = (descriptor & 0x10) != 0;
  for (std::size_t s = 0; s < HEIGHT; ++s)
    for (std::size_t c = 0; c < WIDTH; ++c) {
      const std::uint8_t index =
          levelAt(rightToLeft ? WIDTH - 1 - c : c, bottomUp ? HEIGHT - 1 - s : s);
      const std::uint8_t level = LEVELS[index];
      if (mapped)
        f.pixels.push_back(index);
      else if (grey)
        f.pixelValues->push_back(kind.depth == 16 ? level | 0x7F00u : level);  // alpha ignored
      else
        f.pixelValues->push_back(tgaPixel(greyColour(level), kind.depth));
    }
  return tgaFile(f);
}

const Kind EVERY_KIND[] = {
    {1, 8, 15},  {1, 8, 16},  {1, 8, 24}, {1, 8, 32}, {9, 8, 15}, {9, 8, 16},  {9, 8, 24},
    {9, 8, 32},  {2, 15, 0},  {2, 16, 0}, {2, 24, 0}, {2, 32, 0}, {10, 15, 0}, {10, 16, 0},
    {10, 24, 0}, {10, 32, 0}, {3, 8, 0},  {3, 16, 0}, {11, 8, 0}, {11, 16, 0},
};

std::string describe(const Kind& kind, std::uint8_t descriptor) {
  return "TGA type " + std::to_string(kind.imageType) + ", " + std::to_string(kind.depth) +
         " bits, entries " + std::to_string(kind.entrySize) + ", descriptor " +
         std::to_string(descriptor);
}

struct PngKind {
  std::uint8_t colourType;
  std::uint8_t bitDepth;
  bool interlaced;
};

const PngKind PNG_KINDS[] = {
    {0, 8, false}, {0, 16, true}, {2, 8, false}, {2, 16, true},
    {3, 8, true},  {3, 4, false}, {4, 8, false}, {6, 16, false},
};

// The test picture as a PNG of `kind`.
std::vector<std::uint8_t> testPng(const PngKind& kind) {
  PngFixture f;
  f.width = WIDTH;
  f.height = HEIGHT;
  f.colourType = kind.colourType;
  f.bitDepth = kind.bitDepth;
  f.interlaced = kind.interlaced;
  for (std::uint8_t level : LEVELS) f.palette.push_back(greyColour(level));
  const std::uint16_t scale = kind.bitDepth == 16 ? 257 : 1;
  for (std::size_t y = 0; y < HEIGHT; ++y)
    for (std::size_t x = 0; x < WIDTH; ++x) {
      const std::uint8_t index = levelAt(x, y);
      const auto level = static_cast<std::uint16_t>(LEVELS[index] * scale);
      switch (kind.colourType) {
        case 3:
          f.samples.push_back(index);
          break;
        case 0:
        case 4:
          f.samples.push_back(level);
          break;
        default:
          f.samples.insert(f.samples.end(), {level, level, level});
      }
      if (kind.colourType == 4 || kind.colourType == 6) f.samples.push_back(7);  // alpha
    }
  return pngFile(f);
}

// What readPicture gives for `bytes`, in both forms and from both sources,
// matches the test picture: the colours in stored rows from the left, the
// brightness seen from the top row.
void expectTheTestPicture(const std::vector<std::uint8_t>& bytes, const std::string& what) {
  for (FixtureSource source : {FixtureSource::RegularFile, FixtureSource::Pipe}) {
    PictureReading colours = readPictureBytes(bytes, {PixelForm::IndexOrRgb, std::nullopt}, source);
    ASSERT_FALSE(colours.refusal) << what << ": " << colours.refusal->message;
    const Picture& p = colours.picture;
    ASSERT_EQ(p.columns, WIDTH) << what;
    ASSERT_EQ(p.rows, HEIGHT) << what;
    EXPECT_EQ(p.decodedPixels, WIDTH * HEIGHT) << what;
    const bool bottomUp = p.header.rowsBottomUp;
    for (std::size_t s = 0; s < HEIGHT; ++s)
      for (std::size_t x = 0; x < WIDTH; ++x) {
        const Colour c = pixelColour(p, s * WIDTH + x);
        const std::uint8_t level = LEVELS[levelAt(x, bottomUp ? HEIGHT - 1 - s : s)];
        ASSERT_TRUE(c.red == level && c.green == level && c.blue == level)
            << what << " at " << x << ", " << s << ": " << int(c.red) << " not " << int(level);
      }

    PictureReading bright = readPictureBytes(bytes, {}, source);
    ASSERT_FALSE(bright.refusal) << what;
    const PaletteImage image = toPaletteImage(std::move(bright.picture));
    for (std::size_t y = 0; y < HEIGHT; ++y)
      for (std::size_t x = 0; x < WIDTH; ++x)
        ASSERT_EQ(image.brightness[pixelAt(image, x, y)], LEVELS[levelAt(x, y)]) << what;
  }
}

TEST(Picture, SamePictureInEveryTgaKindAndOrderAndAsPngReadsTheSame) {
  for (const Kind& kind : EVERY_KIND)
    for (std::uint8_t descriptor : {0x00, 0x20, 0x30, 0x10}) {
      const auto bytes = testTga(kind, descriptor);
      PictureReading r = readPictureBytes(bytes, {});
      ASSERT_FALSE(r.refusal);
      EXPECT_EQ(r.picture.header.hasColourMap, kind.imageType % 8 == 1);
      EXPECT_EQ(r.picture.header.rowsBottomUp, (descriptor & 0x20) == 0);
      EXPECT_EQ(r.picture.header.columnsRightToLeft, (descriptor & 0x10) != 0);
      expectTheTestPicture(bytes, describe(kind, descriptor));
    }
  for (const PngKind& kind : PNG_KINDS)
    expectTheTestPicture(testPng(kind), "PNG colour type " + std::to_string(kind.colourType) +
                                            ", " + std::to_string(kind.bitDepth) + " bits");
}

TEST(Picture, FormatIsToldByTheBytesNeverByTheName) {
  const auto png = testPng(PNG_KINDS[0]);
  const auto tga = testTga(EVERY_KIND[2], 0x20);
  PictureReading asTga = readPictureBytes(png, {}, FixtureSource::RegularFile, "photo.tga");
  ASSERT_FALSE(asTga.refusal);
  EXPECT_EQ(asTga.picture.header.format, PictureFormat::Png);
  EXPECT_EQ(pictureKind(asTga.picture.header), "a grey PNG");
  PictureReading asPng = readPictureBytes(tga, {}, FixtureSource::RegularFile, "photo.png");
  ASSERT_FALSE(asPng.refusal);
  EXPECT_EQ(asPng.picture.header.format, PictureFormat::Tga);
  EXPECT_EQ(pictureKind(asPng.picture.header), "a colour-mapped TGA");
  EXPECT_TRUE(isPlainPalettePicture(asPng.picture.header));

  // Most of a signature is no PNG: as a TGA, its image type is 'N'.
  PictureReading almost = readPictureBytes(truncated(png, 7), {}, FixtureSource::RegularFile, "p");
  ASSERT_TRUE(almost.refusal);
  EXPECT_EQ(almost.refusal->kind, RefusalKind::NotAPicture);
  EXPECT_EQ(almost.refusal->message,
            "p is neither a TGA picture of image type 1, 2, 3, 9, 10 or 11 nor a PNG (its image "
            "type is 78)");
}

// A picture of a format the reader does not read is refused as what it is,
// from a pipe as from a file: a BMP too, whose third byte may be an image
// type the TGA reader would follow.
TEST(Picture, OtherPictureFormatsAreRefusedAsWhatTheyAre) {
  struct Case {
    std::string start;
    FileFormat format;
    const char* name;
  };
  const Case cases[] = {
      {std::string("MM\0*", 4), FileFormat::Tiff, "TIFF"},
      {std::string("II*\0", 4), FileFormat::Tiff, "TIFF"},
  };
  for (const Case& c : cases)
    for (FixtureSource source : {FixtureSource::RegularFile, FixtureSource::Pipe}) {
      std::vector<std::uint8_t> bytes(c.start.begin(), c.start.end());
      bytes.resize(2000, 0x02);
      PictureReading r = readPictureBytes(bytes, {}, source, "photo.tga");
      ASSERT_TRUE(r.refusal) << c.name;
      EXPECT_EQ(r.refusal->kind, RefusalKind::NotAPicture) << c.name;
      EXPECT_EQ(r.otherFormat, c.format) << c.name;
      EXPECT_EQ(r.refusal->message, std::string("photo.tga is a ") + c.name +
                                        " picture, not a TGA, PNG, BMP, JPEG, WebP or GIF");
    }
  // A file that is none of them is refused as before, naming no format.
  PictureReading r = readPictureBytes(withByte(testTga(EVERY_KIND[0], 0), 2, 32), {});
  ASSERT_TRUE(r.refusal);
  EXPECT_EQ(r.refusal->kind, RefusalKind::NotAPicture);
  EXPECT_EQ(r.otherFormat, FileFormat::Unknown);
}

// Palette pictures read as the palette reader read them: the colours where
// the header puts them, the pixels as stored. Only the right-to-left bit is
// new: it now mirrors the columns.
TEST(Picture, PalettePicturesReadAsTheyAlwaysHaveButForTheRightToLeftBit) {
  for (std::uint8_t descriptor : {0x00, 0x20, 0x0F, 0xCF, 0x10, 0x30}) {
    TgaFixture f;
    f.id = "an ID";
    f.firstEntry = 3;
    f.entrySize = descriptor & 1 ? 32 : 24;
    f.palette.clear();
    for (std::size_t c = 0; c < 200; ++c)
      f.palette.push_back(Colour{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c * 3),
                                 static_cast<std::uint8_t>(255 - c)});
    f.width = 11;
    f.height = 4;
    f.topDown = (descriptor & 0x20) != 0;
    f.rightToLeft = (descriptor & 0x10) != 0;
    f.descriptorBits = descriptor & 0xCF;
    for (std::size_t i = 0; i < 44; ++i) f.pixels.push_back(static_cast<std::uint8_t>(i * 37));
    f.footer = true;
    PictureReading r = readPictureBytes(tgaFile(f), {});
    ASSERT_FALSE(r.refusal) << r.refusal->message;
    EXPECT_EQ(r.picture.header.rowsBottomUp, (descriptor & 0x20) == 0);
    ColourMap colours{};
    std::copy(f.palette.begin(), f.palette.end(), colours.begin() + 3);
    const PaletteImage image = toPaletteImage(std::move(r.picture));
    EXPECT_EQ(image.brightness, brightnessTable(colours)) << int(descriptor);
    std::vector<std::uint8_t> expected(f.pixels.begin(), f.pixels.end());
    if (descriptor & 0x10)
      for (std::size_t row = 0; row < 4; ++row)
        std::reverse(expected.begin() + row * 11, expected.begin() + row * 11 + 11);
    EXPECT_EQ(image.pixels, expected) << int(descriptor);
  }
}

// Asked for the file offsets, a palette picture gives its colour map from
// where the header puts it and its pixels from the bytes right after it.
TEST(Picture, ColourMapAtFileOffsetsIsReadWhereTheHeaderPutsIt) {
  TgaFixture f;
  f.id = "id";
  f.firstEntry = 16;
  f.entrySize = 16;
  f.palette.assign(300, Colour{8, 132, 255});  // entries past 255 are read and ignored
  f.width = 3;
  f.height = 2;
  f.pixels = {1, 2, 3, 4, 5, 6};
  const auto bytes = tgaFile(f);
  for (std::size_t length : {bytes.size(), std::size_t{18 + 2 + 100 * 2 + 1}}) {
    PictureReading r = readPictureBytes(truncated(bytes, length), {}, FixtureSource::RegularFile,
                                        "p.tga", PaletteReading::AtFileOffsets);
    ASSERT_EQ(r.source, PixelSource::FileOffsets);
    ASSERT_TRUE(isPlainPalettePicture(r.picture.header));
    const ColourMap& colours = r.picture.colours;
    if (length < bytes.size()) {
      ASSERT_TRUE(r.refusal);
      EXPECT_EQ(r.refusal->kind, RefusalKind::TooShort);
      EXPECT_FALSE(r.picture.coloursComplete);
      EXPECT_EQ(colours[16 + 99].red, 255);
      EXPECT_EQ(colours[16 + 100].red, 0);
      continue;
    }
    ASSERT_FALSE(r.refusal) << r.refusal->message;
    EXPECT_EQ(r.bytesRead, 18u + 2 + 300 * 2 + 6);
    EXPECT_EQ(colours[15].red, 0);
    EXPECT_EQ(colours[16].red, 255);
    EXPECT_EQ(colours[16].green, 132);
    EXPECT_EQ(colours[255].blue, 8);
    EXPECT_EQ(r.picture.pixels, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
  }
}

TEST(Picture, BrightnessPixelsComeWithTheTableThatGivesEachValueItself) {
  PictureReading r = readPictureBytes(testTga(EVERY_KIND[10], 0x20), {});
  ASSERT_FALSE(r.refusal);
  ASSERT_EQ(r.picture.layout, PixelLayout::Brightness);
  const PaletteImage image = toPaletteImage(std::move(r.picture));
  for (std::size_t v = 0; v < 256; ++v) ASSERT_EQ(image.brightness[v], v);
  EXPECT_EQ(image.width, WIDTH);
  EXPECT_EQ(image.height, HEIGHT);
  EXPECT_EQ(image.pixels.size(), WIDTH * HEIGHT);
}

}  // namespace
