/*
 * Reads hand-built TGA files at their file offsets and compares the pixels, colours, refusals and
 * byte counts with values worked out from the raw bytes by a separate, slower model. The fixtures
 * become byte vectors, some cut short or with altered headers, and go through readPictureBytes
 * with PaletteReading::AtFileOffsets. The model, bytesAtOffsets, indexes the same vector directly,
 * so it shares no skipping or mirroring code with the decoder. Further tests cover where the
 * colours come from, pictures that are decoded in spite of the request, and the memory taken by a
 * false size.
 */
#include "picture/offset_reader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "picture/picture.h"

namespace {

// Descriptor bit 4; the bit for the row order, TOP_DOWN_BIT, can be set beside it.
constexpr std::uint8_t RIGHT_TO_LEFT = 0x10;

// The pixels reading at the file offsets must give, worked out byte by byte:
// stored row r of the picture starts at pixelsAt + r × rowPixels, the
// window's columns count from the left end (from the other end of each
// stored row when `mirrored`), and what the file does not hold is 0; `held`
// counts the pixels the file holds, in the order they are stored.
struct Expected {
  std::vector<std::uint8_t> pixels;
  std::size_t held = 0;
};

// Visits the pixels in the order they are stored, so `at` only ever grows and `held` is the length
// of an unbroken run, as Picture::decodedPixels is.
Expected bytesAtOffsets(const std::vector<std::uint8_t>& file, std::size_t pixelsAt,
                        std::size_t rowPixels, const PixelWindow& window, bool mirrored) {
  Expected expected;
  const std::size_t columns = window.columns;
  expected.pixels.assign(columns * window.rows, 0);
  for (std::size_t row = 0; row < window.rows; ++row)
    for (std::size_t nth = 0; nth < columns; ++nth) {
      // A mirrored row is filled from its right end. With rows of 320 and a window of 160 columns
      // from column 80, nth 0 is column 159, stored at 319 − (80 + 159) = 80, the lowest kept byte
      // of the row.
      const std::size_t column = mirrored ? columns - 1 - nth : nth;
      const std::size_t stored =
          mirrored ? rowPixels - 1 - (window.firstColumn + column) : window.firstColumn + column;
      const std::size_t at = pixelsAt + (window.firstRow + row) * rowPixels + stored;
      // Later pixels lie at higher offsets, so the first one missing ends the count, and the rest
      // keep the 0 they were given.
      if (at >= file.size()) return expected;
      expected.pixels[row * columns + column] = file[at];
      ++expected.held;
    }
  return expected;
}

// A palette picture as many writers make it: an image ID, a colour map of
// 200 32-bit entries from entry 3, pixels that tell their places apart. Its
// pixels start at byte 18 + 2 + 800.
TgaFixture writersPicture(std::uint16_t width, std::uint16_t height, std::uint8_t descriptor) {
  TgaFixture f;
  f.id = "id";
  f.firstEntry = 3;
  f.entrySize = 32;
  f.palette.clear();
  for (std::size_t c = 0; c < 200; ++c)
    f.palette.push_back(Colour{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c * 3),
                               static_cast<std::uint8_t>(255 - c)});
  f.width = width;
  f.height = height;
  // Only the two order bits of `descriptor` are used; its other bits are dropped.
  f.topDown = (descriptor & TOP_DOWN_BIT) != 0;
  f.rightToLeft = (descriptor & RIGHT_TO_LEFT) != 0;
  // The bytes wrap at 256. A row of 320 advances i * 7 by 2240, which is 192 modulo 256, so rows
  // four apart would be equal; i / 320 makes the step 193, and no two of the 200 rows match. A
  // read that lands on a wrong row therefore shows.
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
    f.pixels.push_back(static_cast<std::uint8_t>(i * 7 + i / 320));
  return f;
}
constexpr std::size_t WRITERS_PIXELS_AT = 18 + 2 + 200 * 4;

// Both windows hold 160 × 100 = 16000 pixels, a number the tests below rely on. MIDDLE is centred
// in a 320 × 200 picture, with 80 columns left on either side and 50 rows above and below.
constexpr PixelWindow SMALL{0, 0, 160, 100};
constexpr PixelWindow MIDDLE{80, 50, 160, 100};

// One file with the request made of it and the outcome expected. `pixelsAt` and `mirrored` tell
// the model how the bytes must be taken, which for the plain layout may differ from what the
// file's own header says.
struct OffsetCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  std::uint16_t rowPixels;
  PixelWindow window;
  PixelSource source;
  std::size_t pixelsAt;
  bool mirrored;
  std::optional<RefusalKind> refusal;  // nullopt: complete
  bool coloursComplete;
};

TEST(OffsetReader, PalettePicturesAreReadWhereTheirBytesAre) {
  const auto large = tgaFile(writersPicture(320, 200, 0));
  const auto largeMirrored = tgaFile(writersPicture(320, 200, RIGHT_TO_LEFT | TOP_DOWN_BIT));
  TgaFixture narrow = writersPicture(100, 50, 0);  // 160 x 100 bytes of pixels all the same
  narrow.pixels.clear();
  narrow.pixelBytes.emplace();
  // 251 is prime and larger than 160, so the pattern does not line up with the rows, and reading
  // rows of the declared 100 would give other pixels.
  for (std::size_t i = 0; i < 16000; ++i)
    narrow.pixelBytes->push_back(static_cast<std::uint8_t>(i % 251));
  // Read as the plain layout, its pixels start at byte 786, which is 34 bytes before the end of
  // its own colour map at 820. Its right-to-left bit is ignored too, so its case has `mirrored`
  // false.
  TgaFixture unfollowable = writersPicture(160, 100, RIGHT_TO_LEFT);
  unfollowable.pixelDepth = 16;  // 16-bit indices: its pixels are 2 bytes each
  unfollowable.pixels.resize(16000 * 2, 9);
  // With 256 colours and no image ID its pixels start at 786, just where the plain layout has
  // them, but its header can be followed and so the source is still FileOffsets.
  TgaFixture plainFixture;
  plainFixture.width = 160;
  plainFixture.height = 100;
  const ColourMap grey = greyColours();
  plainFixture.palette.assign(grey.begin(), grey.end());
  for (std::size_t i = 0; i < 16000; ++i)
    plainFixture.pixels.push_back(static_cast<std::uint8_t>(i % 253));
  const auto plain = tgaFile(plainFixture);
  // The cuts fix how many pixels are held. Row 40 plus 33 bytes gives 40 × 160 + 33 = 6433. In
  // MIDDLE, row 60 plus 100 bytes gives ten kept rows and columns 80 to 99, so 1620. Stored from
  // the right, row 70 plus 200 bytes gives twenty rows and stored bytes 80 to 199, so 3320, the
  // last 120 at the right end of their row. Cut at 900, the plain layout has its colours but no
  // pixel of MIDDLE.
  const OffsetCase cases[] = {
      {"the whole of a small picture", tgaFile(writersPicture(160, 100, 0)), 160, SMALL,
       PixelSource::FileOffsets, WRITERS_PIXELS_AT, false, std::nullopt, true},
      {"the middle of a large picture", large, 320, MIDDLE, PixelSource::FileOffsets,
       WRITERS_PIXELS_AT, false, std::nullopt, true},
      {"a large picture stored from the right", largeMirrored, 320, MIDDLE,
       PixelSource::FileOffsets, WRITERS_PIXELS_AT, true, std::nullopt, true},
      {"the left end of a large picture stored from the right", largeMirrored, 320, SMALL,
       PixelSource::FileOffsets, WRITERS_PIXELS_AT, true, std::nullopt, true},
      {"a small cut of a large picture, as rows of 160", large, 160, SMALL,
       PixelSource::FileOffsets, WRITERS_PIXELS_AT, false, std::nullopt, true},
      {"rows of 160 whatever the declared 100 x 50", tgaFile(narrow), 160, SMALL,
       PixelSource::FileOffsets, WRITERS_PIXELS_AT, false, std::nullopt, true},
      {"cut inside row 40", truncated(plain, 786 + 40 * 160 + 33), 160, SMALL,
       PixelSource::FileOffsets, 786, false, RefusalKind::TooShort, true},
      {"cut inside a kept row of the middle", truncated(large, WRITERS_PIXELS_AT + 60 * 320 + 100),
       320, MIDDLE, PixelSource::FileOffsets, WRITERS_PIXELS_AT, false, RefusalKind::TooShort,
       true},
      {"cut inside a row stored from the right",
       truncated(largeMirrored, WRITERS_PIXELS_AT + 70 * 320 + 200), 320, MIDDLE,
       PixelSource::FileOffsets, WRITERS_PIXELS_AT, true, RefusalKind::TooShort, true},
      {"cut at the first pixel", truncated(plain, 786), 160, SMALL, PixelSource::FileOffsets, 786,
       false, RefusalKind::TooShort, true},
      {"cut inside the colour map", truncated(large, 500), 320, MIDDLE, PixelSource::FileOffsets,
       WRITERS_PIXELS_AT, false, RefusalKind::TooShort, false},
      // The plain layout knows no row order, nor an image ID or a map of
      // another length.
      {"a header that cannot be followed", tgaFile(unfollowable), 160, SMALL,
       PixelSource::PlainLayout, 786, false, std::nullopt, true},
      {"a header that cannot be followed, cut short", truncated(tgaFile(unfollowable), 900), 320,
       MIDDLE, PixelSource::PlainLayout, 786, false, RefusalKind::TooShort, true},
      {"a header cut short",
       {0, 1, 1},
       160,
       SMALL,
       PixelSource::PlainLayout,
       786,
       false,
       RefusalKind::TooShort,
       false},
  };
  // A pipe cannot seek, so running each case from both sources shows that reading strictly
  // forwards is enough and gives the same result.
  for (const OffsetCase& c : cases)
    for (FixtureSource from : {FixtureSource::RegularFile, FixtureSource::Pipe}) {
      SCOPED_TRACE(std::string(c.what) + (from == FixtureSource::Pipe ? ", from a pipe" : ""));
      const PictureReading r =
          readPictureBytes(c.bytes, {PixelForm::IndexOrRgb, c.window, c.rowPixels}, from, "f.tga",
                           PaletteReading::AtFileOffsets);
      ASSERT_EQ(r.source, c.source);
      // Must stop the test on a mismatch, because r.refusal is dereferenced next.
      ASSERT_EQ(r.refusal.has_value(), c.refusal.has_value());
      if (c.refusal) {
        EXPECT_EQ(r.refusal->kind, *c.refusal);
        // rfind with position 0 can match only at the start, so this asks that the message begin
        // with the file's name.
        EXPECT_EQ(r.refusal->message.rfind("f.tga ", 0), 0u) << r.refusal->message;
      }
      const Picture& p = r.picture;
      EXPECT_EQ(p.layout, PixelLayout::Index);
      EXPECT_EQ(p.coloursComplete, c.coloursComplete);
      // Holds for refused files too: decode() sets the size and the zeroed store before it reads
      // anything.
      ASSERT_EQ(p.columns, c.window.columns);
      ASSERT_EQ(p.rows, c.window.rows);
      // When the colour map is cut short, decode() returns before reading pixels, which leaves
      // 16000 zeros and a count of 0 whatever the file holds.
      const Expected expected =
          c.coloursComplete ? bytesAtOffsets(c.bytes, c.pixelsAt, c.rowPixels, c.window, c.mirrored)
                            : Expected{std::vector<std::uint8_t>(16000, 0), 0};
      EXPECT_EQ(p.decodedPixels, expected.held);
      EXPECT_TRUE(p.pixels == expected.pixels);
      // Nothing after the last pixel asked for is read.
      const std::size_t lastEnd =
          c.mirrored ? c.rowPixels - c.window.firstColumn : c.window.firstColumn + c.window.columns;
      // `lastEnd` is the stored column just after the last one kept, and bytes passed over count
      // as read. MIDDLE of the large picture ends at 820 + 149 × 320 + 240 = 48740. A refused file
      // ends earlier, so the sum does not apply to it.
      if (!c.refusal) {
        EXPECT_EQ(r.bytesRead,
                  c.pixelsAt + (c.window.firstRow + c.window.rows - 1) * c.rowPixels + lastEnd);
      }
    }
}

TEST(OffsetReader, ColoursComeFromTheHeadersMapOrFromByte18) {
  const TgaFixture f = writersPicture(160, 100, 0);
  const PictureReading atOffsets =
      readPictureBytes(tgaFile(f), {PixelForm::IndexOrRgb, SMALL, 160}, FixtureSource::Pipe,
                       "f.tga", PaletteReading::AtFileOffsets);
  ASSERT_FALSE(atOffsets.refusal) << atOffsets.refusal->message;
  // The map's 200 entries start at 3 and so fill 3 to 202; the neighbours on both sides must keep
  // the default colour.
  EXPECT_EQ(atOffsets.picture.colours[2], Colour{});
  EXPECT_EQ(atOffsets.picture.colours[3], f.palette[0]);
  EXPECT_EQ(atOffsets.picture.colours[202], f.palette[199]);
  EXPECT_EQ(atOffsets.picture.colours[203], Colour{});

  // The plain layout takes the 768 bytes after the header as 256 entries of
  // blue, green, red, whatever the header says of them.
  TgaFixture unfollowable = f;
  unfollowable.colourMapType = 0;  // a colour-mapped picture without a map
  const auto bytes = tgaFile(unfollowable);
  const PictureReading plain =
      readPictureBytes(bytes, {PixelForm::IndexOrRgb, SMALL, 160}, FixtureSource::RegularFile,
                       "f.tga", PaletteReading::AtFileOffsets);
  // The reading goes on despite the header, and the reason it could not be followed is handed over
  // in `unfollowedHeader` instead of as a refusal.
  ASSERT_EQ(plain.source, PixelSource::PlainLayout);
  ASSERT_TRUE(plain.unfollowedHeader);
  EXPECT_EQ(plain.unfollowedHeader->kind, RefusalKind::Unreadable);
  EXPECT_EQ(plain.unfollowedHeader->message,
            "f.tga cannot be read: it has no colour map (colour-map type 0)");
  // The header given back describes the layout the file was read as, not the type 0 in its bytes.
  EXPECT_TRUE(plain.picture.header.hasColourMap);
  // Expected values come from the raw bytes, so the image ID at byte 18 is simply part of entry 0.
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  for (std::size_t c = 0; c < 256; ++c)
    ASSERT_EQ(plain.picture.colours[c],
              (Colour{bytes[18 + 3 * c], bytes[18 + 3 * c + 1], bytes[18 + 3 * c + 2]}))
        << c;
}

// Asked for the offsets, every other picture is read as it would be anyway:
// decoded, or refused as what it is.
TEST(OffsetReader, OtherPicturesAreDecodedOrRefusedAsAlways) {
  TgaFixture runLength = writersPicture(160, 100, 0);
  runLength.imageType = 9;
  PngFixture png;
  png.width = 2;
  png.height = 1;
  png.samples = {1, 2, 3, 4, 5, 6};
  // Run-length packets leave no fixed offset for a pixel, so that picture has to be decoded. The
  // PNG is only 2 × 1, and a window larger than it is no reason for refusal. Cut at 20 bytes, it
  // ends inside its IHDR chunk, after the width.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::optional<RefusalKind> refusal;
    FileFormat otherFormat;
  } cases[] = {
      {"a run-length encoded palette picture", tgaFile(runLength), std::nullopt,
       FileFormat::Unknown},
      {"a PNG", pngFile(png), std::nullopt, FileFormat::Unknown},
      {"a PNG cut inside its header", truncated(pngFile(png), 20), RefusalKind::TooShort,
       FileFormat::Unknown},
      {"a TIFF", otherFormatPicture(FileFormat::Tiff), RefusalKind::NotAPicture, FileFormat::Tiff},
  };
  for (const auto& c : cases) {
    const PictureReading r =
        readPictureBytes(c.bytes, {PixelForm::IndexOrRgb, SMALL, 160}, FixtureSource::RegularFile,
                         "f", PaletteReading::AtFileOffsets);
    // Refused pictures count as Decoded too: none of them falls back to the plain layout, which is
    // also why `unfollowedHeader` stays empty.
    EXPECT_EQ(r.source, PixelSource::Decoded) << c.what;
    ASSERT_EQ(r.refusal.has_value(), c.refusal.has_value()) << c.what;
    if (c.refusal) {
      EXPECT_EQ(r.refusal->kind, *c.refusal) << c.what;
    }
    EXPECT_EQ(r.otherFormat, c.otherFormat) << c.what;
    EXPECT_FALSE(r.unfollowedHeader) << c.what;
  }
}

// A whole picture read at its offsets costs what arrives, not what the
// header claims: a 65535 x 65535 claim followed by 1000 pixels.
TEST(OffsetReader, WholePictureGrowsWithWhatArrives) {
  auto bytes = tgaFile(TgaFixture{});
  // Bytes 12 to 15 hold the width and the height, two bytes each.
  bytes[12] = bytes[13] = bytes[14] = bytes[15] = 0xFF;
  bytes.resize(PIXEL_DATA_OFFSET + 1000, 4);
  for (FixtureSource from : {FixtureSource::RegularFile, FixtureSource::Pipe}) {
    // The empty request has no window and no row length, so the whole picture is asked for, in
    // rows of the declared 65535.
    const PictureReading r =
        readPictureBytes(bytes, {}, from, "huge.tga", PaletteReading::AtFileOffsets);
    ASSERT_TRUE(r.refusal);
    EXPECT_EQ(r.refusal->kind, RefusalKind::TooShort);
    EXPECT_EQ(r.picture.columns, 65535);
    EXPECT_EQ(r.picture.rows, 65535);
    EXPECT_EQ(r.picture.decodedPixels, 1000u);
    // The store is enlarged one row at a time, and reading stops in the first row, after 1000
    // pixels. The bound of two rows leaves the vector room to over-allocate, yet is far below the
    // 4294836225 bytes the header claims.
    EXPECT_LE(r.picture.pixels.capacity(), 2u * 65535);
  }
}

}  // namespace
