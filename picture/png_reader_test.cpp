/*
 * Reads made-up PNGs end to end through readPictureBytes and compares the pixels, or the refusal,
 * with what the fixture says they must be. A PngFixture holds the samples, pngFile turns it into
 * file bytes, and small helpers then cut, flip or insert bytes to make the damaged and unusual
 * files. Where an edit must get past the checksums to reach a later check, withPngChecksums makes
 * them match again. Most cases run from a regular file and from a pipe, since the end of a pipe is
 * not known ahead.
 */
#include "picture/png_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "picture/picture.h"

namespace {

// Every Adam7 pass has pixels in a picture of at least 5 x 5.
constexpr std::uint32_t WIDTH = 9;
// Nine columns also leave the last byte of a row partly used at each depth below 8 bits: 9, 18 and
// 36 bits take 2, 3 and 5 bytes.
constexpr std::uint32_t HEIGHT = 7;

// One pairing of the two header fields that decide how samples are stored, as the PNG standard
// numbers them: 0 grey, 2 true colour, 3 indexed, 4 grey with alpha, 6 true colour with alpha.
struct PngCase {
  std::uint8_t colourType;
  std::uint8_t bitDepth;
};

// The fifteen pairings the PNG standard allows; indexed pictures stop at 8 bits, and the types
// with several samples a pixel start there.
const PngCase EVERY_TYPE_AND_DEPTH[] = {
    {0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
    {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16},
};

// A picture of `c` with samples that vary over it, and the colour each pixel
// must read as: sub-byte grey scaled to 8 bits, 16-bit samples by their high
// byte, indices through the palette, alpha ignored.
struct TestPng {
  // What pngFile encodes: samples in PNG order, so red comes before green and blue, and alpha
  // last.
  PngFixture fixture;
  std::vector<Colour> expected;  // rows top first
};

// Builds the samples and the expected colours side by side from the same formula, so the expected
// values do not depend on the reader under test.
TestPng testPng(const PngCase& c, bool interlaced) {
  TestPng t;
  PngFixture& f = t.fixture;
  f.width = WIDTH;
  f.height = HEIGHT;
  f.colourType = c.colourType;
  f.bitDepth = c.bitDepth;
  f.interlaced = interlaced;
  // The largest sample of the depth: 1, 3, 15, 255 or 65535.
  const unsigned top = (1u << c.bitDepth) - 1;
  // The palette has a colour for each index the depth can store, 2 at 1 bit and 256 at 8 bits, so
  // no index here falls beyond it. The three channels differ in how they change with i, so swapped
  // channels show.
  if (c.colourType == 3)
    for (unsigned i = 0; i <= top; ++i)
      f.palette.push_back(Colour{static_cast<std::uint8_t>(i * 7),
                                 static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i)});
  for (std::uint32_t y = 0; y < HEIGHT; ++y)
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
      // Runs from 0 to 8 * 3 + 6 * 5 = 54 and differs between neighbours in both directions, so a
      // shifted or swapped row is noticed.
      const unsigned k = x * 3 + y * 5;
      // `salt` sets the samples of one pixel apart. At 16 bits the factor 4099 (0x1003) makes both
      // bytes vary: k + salt = 1 gives high byte 0x10 and low byte 0x03, so reading the wrong byte
      // fails. At lower depths the value wraps at the sample range.
      const auto sample = [&](unsigned salt) {
        return static_cast<std::uint16_t>(c.bitDepth == 16 ? (k + salt) * 4099 % 65536
                                                           : (k + salt) % (top + 1));
      };
      // 255 / top has no remainder at 1, 2, 4 and 8 bits (255, 85, 17, 1), so a 2-bit sample of 2
      // becomes 170 and the largest sample becomes 255. At 16 bits the division would give 0,
      // hence the shift.
      const auto eight = [&](std::uint16_t v) {
        return static_cast<std::uint8_t>(c.bitDepth == 16 ? v >> 8 : v * (255 / top));
      };
      switch (c.colourType) {
        case 0:
        case 4: {
          const std::uint16_t g = sample(0);
          f.samples.push_back(g);
          // Alpha goes into the file but not into the expected colour, so a reader that blended
          // with it or took it for the next pixel would fail.
          if (c.colourType == 4) f.samples.push_back(sample(11));
          t.expected.push_back(Colour{eight(g), eight(g), eight(g)});
          break;
        }
        case 3:
          f.samples.push_back(sample(0));
          t.expected.push_back(f.palette[sample(0)]);
          break;
        // Colour types 2 and 6, which differ by the alpha sample alone.
        default: {
          const std::uint16_t r = sample(0), g = sample(40), b = sample(90);
          f.samples.insert(f.samples.end(), {r, g, b});
          if (c.colourType == 6) f.samples.push_back(sample(7));
          // Colour lists blue first, the other way round from the samples in the file.
          t.expected.push_back(Colour{eight(b), eight(g), eight(r)});
        }
      }
    }
  return t;
}

std::string describe(const PngCase& c, bool interlaced) {
  return "colour type " + std::to_string(c.colourType) + ", " + std::to_string(c.bitDepth) +
         " bits" + (interlaced ? ", interlaced" : "");
}

// Reads each fixture twice: once asking for RGB, to compare whole colours, and once with the
// default request, to compare brightness.
TEST(PngReader, EveryColourTypeAndDepthReadsAsTheStandardScalesIt) {
  for (const PngCase& c : EVERY_TYPE_AND_DEPTH)
    for (bool interlaced : {false, true})
      for (FixtureSource source : {FixtureSource::RegularFile, FixtureSource::Pipe}) {
        const std::string what = describe(c, interlaced);
        const TestPng t = testPng(c, interlaced);
        const auto bytes = pngFile(t.fixture);
        PictureReading r = readPictureBytes(bytes, {PixelForm::IndexOrRgb, std::nullopt}, source);
        ASSERT_FALSE(r.refusal) << what << ": " << r.refusal->message;
        const Picture& p = r.picture;
        EXPECT_EQ(p.header.format, PictureFormat::Png);
        EXPECT_FALSE(p.header.rowsBottomUp);
        EXPECT_EQ(p.header.hasColourMap, c.colourType == 3) << what;
        EXPECT_EQ(p.header.png.interlaced, interlaced);
        // Must hold before the loop below, which indexes the picture by the expected pixel count.
        ASSERT_EQ(p.columns * p.rows, WIDTH * HEIGHT) << what;
        EXPECT_EQ(p.decodedPixels, WIDTH * HEIGHT) << what;
        for (std::size_t k = 0; k < t.expected.size(); ++k)
          ASSERT_TRUE(pixelColour(p, k) == t.expected[k])
              << what << ", pixel " << k << ": " << int(pixelColour(p, k).red) << " not "
              << int(t.expected[k].red);

        // The second reading goes through toPaletteImage. Brightness is the mean of the channels
        // rounded down: at 8 bits the first pixel has red 0, green 40 and blue 90, so 130 / 3 =
        // 43.
        PictureReading b = readPictureBytes(bytes, {}, source);
        ASSERT_FALSE(b.refusal) << what;
        const PaletteImage image = toPaletteImage(std::move(b.picture));
        for (std::size_t k = 0; k < t.expected.size(); ++k) {
          const Colour& e = t.expected[k];
          ASSERT_EQ(image.brightness[pixelAt(image, k % WIDTH, k / WIDTH)],
                    (e.red + e.green + e.blue) / 3)
              << what << ", pixel " << k;
        }
      }
}

TEST(PngReader, IndicesBeyondThePaletteAreBlack) {
  PngFixture f;
  f.width = 4;
  f.height = 1;
  f.colourType = 3;
  f.bitDepth = 2;
  f.palette = {Colour{10, 20, 30}, Colour{40, 50, 60}};
  // Two palette entries but four index values, so 2 and 3 have no colour of their own.
  f.samples = {0, 1, 2, 3};
  PictureReading r = readPictureBytes(pngFile(f), {PixelForm::IndexOrRgb, std::nullopt});
  ASSERT_FALSE(r.refusal) << r.refusal->message;
  // The indices stay as stored; the black comes from the colour map, not from changed pixels.
  EXPECT_EQ(r.picture.pixels, (std::vector<std::uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(r.picture.colours[1].red, 60);
  EXPECT_TRUE(r.picture.colours[2] == Colour{});
  EXPECT_TRUE(r.picture.colours[3] == Colour{});
}

// The 9 x 7 picture of 8-bit true colour that the damage tests start from.
std::vector<std::uint8_t> smallPng(bool interlaced = false) {
  TestPng t = testPng({2, 8}, interlaced);
  return pngFile(t.fixture);
}

// Builds a chunk as the PNG standard lays it out: 4 length bytes, 4 type bytes, the data and a
// 4-byte checksum, 12 bytes beside the data. `type` must have at least four characters, and `data`
// may hold zero bytes.
std::vector<std::uint8_t> chunk(const char* type, const std::string& data) {
  const auto length = static_cast<std::uint32_t>(data.size());
  std::vector<std::uint8_t> bytes;
  bytes.reserve(12 + data.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<std::uint8_t>(length >> shift));
  bytes.insert(bytes.end(), type, type + 4);
  bytes.insert(bytes.end(), data.begin(), data.end());
  // The checksum covers type and data but not the length, so it starts at byte 4. It must be taken
  // before its own bytes are appended.
  const std::uint32_t crc = pngCrc(std::span(bytes.data() + 4, bytes.size() - 4));
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
  return bytes;
}

// `png` with `extra` put right before its IEND chunk.
std::vector<std::uint8_t> beforeEnd(std::vector<std::uint8_t> png,
                                    const std::vector<std::uint8_t>& extra) {
  // An IEND chunk has no data and so takes 12 bytes, which must be the last of `png`.
  png.insert(png.end() - 12, extra.begin(), extra.end());
  return png;
}

// `png` with `extra` put right after its header chunk.
std::vector<std::uint8_t> afterHeader(std::vector<std::uint8_t> png,
                                      const std::vector<std::uint8_t>& extra) {
  // 8 signature bytes and 25 of the header chunk: 13 of data and 12 around them.
  png.insert(png.begin() + 33, extra.begin(), extra.end());
  return png;
}

// `png` with its image data in two chunks and `between` them: the first
// holds it all, the second none.
std::vector<std::uint8_t> imageDataSplitBy(std::vector<std::uint8_t> png,
                                           const std::vector<std::uint8_t>& between) {
  std::vector<std::uint8_t> extra = between;
  const std::vector<std::uint8_t> empty = chunk("IDAT", "");
  extra.insert(extra.end(), empty.begin(), empty.end());
  return beforeEnd(std::move(png), extra);
}

// Flips one bit, so the byte is sure to change and a CRC over it no longer matches. `at` must lie
// inside `bytes`.
std::vector<std::uint8_t> flipped(std::vector<std::uint8_t> bytes, std::size_t at) {
  bytes[at] ^= 0x10;
  return bytes;
}

std::vector<std::uint8_t> withSize(std::vector<std::uint8_t> png, std::uint32_t width,
                                   std::uint32_t height) {
  // The header's data starts with width and height, 4 bytes each, high byte first. The checksums
  // are made anew so that the size itself is judged, not a mismatch.
  const std::size_t at = *pngChunkData(png, "IHDR");
  for (int i = 0; i < 4; ++i) {
    png[at + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    png[at + 4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  return withPngChecksums(std::move(png));
}

// One broken file and how it must be refused. `says` is a part of the message, and
// `refusedWithTheHeader` tells a refusal before the size is known from one while the pixels are
// read.
struct DamageCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  bool refusedWithTheHeader;
  RefusalKind problem;
  const char* says;
};

TEST(PngReader, DamagedOrCutShortFilesAreRefusedNamingTheFile) {
  const auto png = smallPng();
  const std::size_t header = *pngChunkData(png, "IHDR");
  const std::size_t data = *pngChunkData(png, "IDAT");
  // A chunk's length lies 8 to 5 bytes before its data; the two low bytes are enough here.
  const std::size_t dataLength = png[data - 6] << 8 | png[data - 5];  // well under 64 KiB
  // Byte 10 is the third data byte, after 4 length and 4 type bytes, and the checksum stays that
  // of the unchanged text. The string needs its length of 13 given, as it holds a zero byte.
  auto badText = chunk("tEXt", std::string("Comment\0hello", 13));
  badText[10] ^= 1;
  const auto text = chunk("tEXt", std::string("Comment\0hello", 13));
  // Offsets count from a chunk's data: header + 13 + 2 is inside the header's checksum, header + 8
  // is the bit depth behind the two sides, and data - 8 is the first length byte. A cut at 20
  // leaves the signature, the length, the type and the width.
  std::vector<DamageCase> cases = {
      {"a bad header checksum", flipped(png, header + 13 + 2), true, RefusalKind::Damaged,
       "is a damaged PNG: invalid chunk checksum"},
      {"a bit depth of 3", withPngChecksums(withByte(png, header + 8, 3)), true,
       RefusalKind::Damaged, "is a damaged PNG: invalid bit depth"},
      {"70000 pixels wide", withSize(png, 70000, 7), true, RefusalKind::Unreadable,
       "cannot be read: it is more than 65535 pixels wide"},
      {"70000 pixels high", withSize(png, 9, 70000), true, RefusalKind::Unreadable,
       "more than 65535 pixels high"},
      {"cut inside the header", truncated(png, 20), true, RefusalKind::TooShort,
       "ends before the end of its header"},
      {"a bad image data checksum", flipped(png, data + dataLength + 1), false,
       RefusalKind::Damaged, "invalid chunk checksum"},
      {"a damaged compressed stream", withPngChecksums(flipped(png, data + 5)), false,
       RefusalKind::Damaged, "is a damaged PNG"},
      {"a bad checksum after the image data", beforeEnd(png, badText), false, RefusalKind::Damaged,
       "invalid chunk checksum"},
      {"cut inside the image data", truncated(png, data + dataLength / 2), false,
       RefusalKind::TooShort, "ends before the last of its 9 x 7 pixels"},
      {"no end chunk", truncated(png, png.size() - 12), false, RefusalKind::TooShort,
       "ends before its end (IEND chunk)"},
      {"a bad end chunk checksum", flipped(png, png.size() - 1), false, RefusalKind::Damaged,
       "is a damaged PNG: invalid chunk checksum"},
      {"a bad text checksum before the image data", afterHeader(png, badText), false,
       RefusalKind::Damaged, "is a damaged PNG: invalid chunk checksum"},
      {"a text chunk between image data chunks", imageDataSplitBy(png, text), false,
       RefusalKind::Damaged, "is a damaged PNG: invalid chunk position"},
      {"an image data chunk longer than the standard allows",
       withByte(withByte(png, data - 8, 0xFF), data - 7, 0), false, RefusalKind::Damaged,
       "is a damaged PNG: chunk exceeds maximum standard length"},
  };
  // A length beyond the standard's is libspng's to refuse, whatever the
  // file or pipe holds after it.
  std::vector<std::uint8_t> overLong = truncated(png, data - 8);
  // The length reads as 0x89504E0A, above the 0x7FFFFFFF the standard allows, though just four
  // bytes follow the type.
  const std::uint8_t overLongHead[] = {0x89, 0x50, 0x4E, 0x0A, 'I', 'D', 'A', 'T', 0, 0, 0, 0};
  overLong.insert(overLong.end(), std::begin(overLongHead), std::end(overLongHead));
  cases.push_back({"image data longer than the standard allows", overLong, false,
                   RefusalKind::Damaged, "chunk exceeds maximum standard length"});
  // Cuts from one byte of the final checksum to all four; the end chunk counts as present only
  // with its checksum whole.
  for (std::size_t missing = 1; missing <= 4; ++missing)
    cases.push_back({"cut inside the end chunk's checksum", truncated(png, png.size() - missing),
                     false, RefusalKind::TooShort, "ends before its end (IEND chunk)"});
  for (const DamageCase& c : cases)
    for (FixtureSource source : {FixtureSource::RegularFile, FixtureSource::Pipe}) {
      PictureReading r = readPictureBytes(c.bytes, {}, source, "bad.png");
      // The checks below look into the refusal, so a file that was read after all must end the
      // test here.
      ASSERT_TRUE(r.refusal) << c.what;
      EXPECT_EQ(r.refusal->kind, c.problem) << c.what << ": " << r.refusal->message;
      // rfind from position 0 finds the name only at the very start of the message.
      EXPECT_EQ(r.refusal->message.rfind("bad.png ", 0), 0u) << r.refusal->message;
      EXPECT_NE(r.refusal->message.find(c.says), std::string::npos)
          << c.what << ": " << r.refusal->message;
      // Refused with the header: no size was learnt.
      EXPECT_EQ(r.picture.header.width == 0, c.refusedWithTheHeader) << c.what;
    }
}

// A PNG may hold any number of chunks the tools do not use (text, suggested
// palettes): libspng's own count of them does not refuse it.
TEST(PngReader, ChunksTheToolsDoNotUseCountForNothing) {
  struct Kind {
    const char* type;
    std::string data;
  };
  // The lengths are given because the data holds zero bytes, at which a plain literal would end:
  // in the iTXt text 7 + 5 + 5 = 17.
  const Kind kinds[] = {
      {"tEXt", std::string("Comment\0hello", 13)},
      {"zTXt", std::string("Comment\0\0\x78\x9c\xcb\x48\xcd\xc9\xc9\x07\x00\x06\x2c\x02\x15", 22)},
      {"iTXt", std::string("Comment\0\0\0\0\0hello", 17)},
      {"sPLT", std::string("p\0\x08\x01\x02\x03\x04\x00\x05", 9)},
  };
  const auto png = smallPng();
  PictureReading plain = readPictureBytes(png, {});
  ASSERT_FALSE(plain.refusal);
  for (const Kind& kind : kinds) {
    std::vector<std::uint8_t> many;
    for (int i = 0; i < 1001; ++i) {
      const std::vector<std::uint8_t> one = chunk(kind.type, kind.data);
      many.insert(many.end(), one.begin(), one.end());
    }
    // Chunks ahead of the image data and chunks behind it are met at different points of the
    // reading, so both places are tried.
    for (bool first : {true, false})
      for (FixtureSource source : {FixtureSource::RegularFile, FixtureSource::Pipe}) {
        const std::string what = std::string("1001 ") + kind.type + (first ? " before" : " after");
        PictureReading r =
            readPictureBytes(first ? afterHeader(png, many) : beforeEnd(png, many), {}, source);
        ASSERT_FALSE(r.refusal) << what << ": " << r.refusal->message;
        EXPECT_EQ(r.picture.pixels, plain.picture.pixels) << what;
      }
  }
}

// The chunks libspng keeps are held to its limits, and a file past them is
// refused for that: here a colour profile that expands to 17 MB.
TEST(PngReader, ChunksBesideTheImageDataOverTheLimitAreRefusedSayingSo) {
  TestPng t = testPng({2, 8}, false);
  // Just over the 16 MiB (16,777,216 bytes) that one chunk may expand to.
  t.fixture.iccProfileBytes = 17'000'000;
  const auto png = pngFile(t.fixture);
  // The file itself stays under 1 MiB, so it is the expanded size that brings the refusal.
  ASSERT_LT(png.size(), 1u << 20);
  for (FixtureSource source : {FixtureSource::RegularFile, FixtureSource::Pipe}) {
    PictureReading r = readPictureBytes(png, {}, source, "profile.png");
    ASSERT_TRUE(r.refusal);
    EXPECT_EQ(r.refusal->kind, RefusalKind::Unreadable);
    EXPECT_EQ(r.refusal->message,
              "profile.png cannot be read: its chunks beside the image data hold more than 16 MiB "
              "each or 64 MiB in all");
  }
}

// A PNG ends with its end chunk: what follows it, even chunks, is not read,
// from a file or a pipe.
TEST(PngReader, NothingAfterTheEndChunkIsRead) {
  const auto png = smallPng();
  std::vector<std::uint8_t> followed = png;
  // Starting behind the 8 signature bytes, what follows is a run of valid chunks, which a reader
  // going on would accept as such.
  followed.insert(followed.end(), png.begin() + 8, png.end());  // its chunks again
  followed.resize(followed.size() + 100000, 0xFF);
  for (FixtureSource source : {FixtureSource::RegularFile, FixtureSource::Pipe}) {
    PictureReading r = readPictureBytes(followed, {}, source);
    ASSERT_FALSE(r.refusal) << r.refusal->message;
    // Bytes read stop exactly at the end chunk, also from a pipe, where more could have been
    // taken.
    EXPECT_EQ(r.bytesRead, png.size());
    EXPECT_EQ(r.picture.decodedPixels, WIDTH * HEIGHT);
  }
}

// Deflate expands at most 1032 : 1, so a few bytes of image data cannot be
// 65535 x 65535 pixels: refused before any store is taken.
TEST(PngReader, HugeClaimedSizeWithLittleDataIsRefusedBeforeTheStoreIsTaken) {
  for (bool interlaced : {false, true})
    for (FixtureSource source : {FixtureSource::RegularFile, FixtureSource::Pipe}) {
      const auto huge = withSize(smallPng(interlaced), 65535, 65535);
      PictureReading r = readPictureBytes(huge, {}, source, "huge.png");
      ASSERT_TRUE(r.refusal);
      EXPECT_EQ(r.refusal->kind, RefusalKind::TooShort);
      // 65535 rows of 65535 * 3 bytes and a filter byte are 12,884,574,210 bytes; divided by 1032
      // and rounded up, that is 12,485,053. The same figure is expected of the interlaced picture,
      // so it is a lower bound there.
      EXPECT_NE(r.refusal->message.find("huge.png is too short: its 65535 x 65535 pixels take at "
                                        "least 12485053 bytes of compressed image data"),
                std::string::npos)
          << r.refusal->message;
      // Capacity rather than size, as a store taken and then emptied would still show.
      EXPECT_EQ(r.picture.pixels.capacity(), 0u);
      EXPECT_EQ(r.picture.decodedPixels, 0u);
    }
}

// The pixels of `window` that `part` counts as decoded are those of `whole`.
void expectDecodedPixelsMatch(const Picture& part, const Picture& whole,
                              const PixelWindow& window) {
  ASSERT_EQ(part.columns, window.columns);
  EXPECT_EQ(part.decodedPixels % window.columns, 0u) << "whole rows only";
  // Pixel k of the window is turned into its place in the whole picture. For the window `top`
  // below, k = 45 is row 2 + 1 and column 8 + 5, so index 3 * 256 + 13 = 781.
  for (std::size_t k = 0; k < part.decodedPixels; ++k)
    ASSERT_EQ(part.pixels[k], whole.pixels[(window.firstRow + k / window.columns) * whole.columns +
                                           window.firstColumn + k % window.columns])
        << k;
}

// A window needs only its rows: decoding stops after the last of them, and a
// picture cut short gives what it holds, counted in whole rows.
TEST(PngReader, WindowIsDecodedAsFarAsTheFileGoes) {
  PngFixture f;
  f.width = 256;
  f.height = 256;
  f.colourType = 0;
  std::mt19937 random(256);  // incompressible: libspng reads the data in pieces
  for (std::uint32_t i = 0; i < 256 * 256; ++i)
    f.samples.push_back(static_cast<std::uint16_t>(random() & 0xFF));
  // Columns 8 to 47 of rows 2 to 11, well inside the first half of the file; `bottom` starts at
  // row 64 and runs to the last row, past the cut.
  const PixelWindow top{8, 2, 40, 10};
  const PixelWindow bottom{0, 64, 256, 192};
  for (bool interlaced : {false, true}) {
    f.interlaced = interlaced;
    const auto png = pngFile(f);
    // As the samples do not compress, half the bytes hold roughly the first half of the rows when
    // not interlaced.
    const auto cut = truncated(png, png.size() / 2);
    PictureReading whole = readPictureBytes(png, {});
    ASSERT_FALSE(whole.refusal);
    EXPECT_TRUE(readPictureBytes(cut, {}).refusal);

    PictureReading first = readPictureBytes(cut, {PixelForm::IndexOrBrightness, top});
    expectDecodedPixelsMatch(first.picture, whole.picture, top);
    // Interlaced, the rows are whole only in the last pass, not reached.
    EXPECT_EQ(first.refusal.has_value(), interlaced);
    if (!interlaced) {
      // All 40 x 10 pixels of the window, although the file is cut further down.
      EXPECT_EQ(first.picture.decodedPixels, 400u);
    }

    PictureReading last = readPictureBytes(cut, {PixelForm::IndexOrBrightness, bottom});
    ASSERT_TRUE(last.refusal);
    EXPECT_EQ(last.refusal->kind, RefusalKind::TooShort);
    // The picture keeps the window's full size when it is cut short; decodedPixels tells how much
    // of it counts.
    EXPECT_EQ(last.picture.pixels.size(), 256u * 192);
    expectDecodedPixelsMatch(last.picture, whole.picture, bottom);
    if (!interlaced) {
      // Rows from 64 up to the cut were decoded and must be kept along with the refusal.
      EXPECT_GT(last.picture.decodedPixels, 0u);
    }
  }
}

}  // namespace
