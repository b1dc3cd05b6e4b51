#include "picture/tga_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "picture/picture.h"
#include "scratch.h"

namespace {

TEST(TgaReader, ColoursAreWidenedFromFiveBitsAndBrightnessIsTheMeanRoundedDown) {
  // Components 0, 1, 16, 31 and 21 as 5 bits; alpha bit set or not.
  TgaFixture f;
  f.imageType = 2;
  f.pixelDepth = 16;
  f.colourMapType = 0;
  f.width = 3;
  f.height = 1;
  f.pixelValues = {0x8000 | 31u << 10 | 16u << 5 | 1u, 0x0000 | 21u << 10 | 0u << 5 | 31u, 0};
  PictureReading r = readPictureBytes(tgaFile(f), {PixelForm::IndexOrRgb, std::nullopt});
  ASSERT_FALSE(r.refusal);
  EXPECT_EQ(r.picture.pixels, (std::vector<std::uint8_t>{255, 132, 8, 173, 0, 255, 0, 0, 0}));
  PictureReading b = readPictureBytes(tgaFile(f), {});
  ASSERT_FALSE(b.refusal);
  EXPECT_EQ(b.picture.layout, PixelLayout::Brightness);
  EXPECT_EQ(b.picture.pixels, (std::vector<std::uint8_t>{131, 142, 0}));  // 395 / 3, 428 / 3
}

TEST(TgaReader, ColourMapHoldsItsEntriesWhereItSaysAndBlackElsewhere) {
  for (std::uint8_t entrySize : {15, 16, 24, 32}) {
    TgaFixture f;
    f.firstEntry = 254;
    f.palette = {Colour{8, 132, 255}, Colour{255, 0, 8}, Colour{255, 255, 255}};  // 256 is ignored
    f.entrySize = entrySize;
    f.width = 3;
    f.height = 1;
    f.pixels = {254, 255, 3};
    PictureReading r = readPictureBytes(tgaFile(f), {});
    ASSERT_FALSE(r.refusal) << int(entrySize);
    const Picture& p = r.picture;
    EXPECT_EQ(p.colours[254].blue, 8) << int(entrySize);
    EXPECT_EQ(p.colours[254].green, 132) << int(entrySize);
    EXPECT_EQ(p.colours[254].red, 255) << int(entrySize);
    EXPECT_EQ(p.colours[255].red, 8) << int(entrySize);
    EXPECT_EQ(p.colours[3].red + p.colours[3].green + p.colours[3].blue, 0) << int(entrySize);
    EXPECT_EQ(p.pixels, (std::vector<std::uint8_t>{254, 255, 3}));
    EXPECT_EQ(toPaletteImage(PictureReading(r).picture).brightness[254], 131);
  }
}

// Packets as a writer may lay them out: a run from the end of one row into
// the next, a raw packet likewise, a run over two whole rows.
TEST(TgaReader, RunLengthPacketsRunOnAcrossRows) {
  TgaFixture f;
  f.imageType = 11;
  f.colourMapType = 0;
  f.width = 3;
  f.height = 4;
  f.topDown = true;
  f.pixelBytes = std::vector<std::uint8_t>{
      0x01, 10,   11,         // raw: 10 11
      0x83, 20,               // run of 4: ends row 0, fills row 1
      0x01, 30,   31,         // raw, row 2 starts
      0x83, 40,               // run of 4 from row 2 to the end
      0xFF, 0xFF, 0xFF, 0xFF  // never read: after the last pixel
  };
  PictureReading r = readPictureBytes(tgaFile(f), {});
  ASSERT_FALSE(r.refusal) << r.refusal->message;
  EXPECT_EQ(r.picture.pixels,
            (std::vector<std::uint8_t>{10, 11, 20, 20, 20, 20, 30, 31, 40, 40, 40, 40}));
}

struct ShortCase {
  const char* what;
  std::vector<std::uint8_t> packets;
  std::size_t decoded;  // pixels of a 3 x 2 window at the start
  const char* says;
};

TEST(TgaReader, RunLengthDataThatEndsEarlyOrRunsPastThePictureIsTooShort) {
  const ShortCase cases[] = {
      {"a run past the last pixel", {0x02, 1, 2, 3, 0x83, 9}, 3, "runs past the last of its 6"},
      {"a raw packet past the last pixel", {0x06, 1, 2, 3, 4, 5, 6, 7}, 0, "byte 18"},
      {"the file ends between packets", {0x02, 1, 2, 3}, 3, "ends before the last of its 6"},
      {"the file ends inside a raw packet", {0x05, 1, 2, 3, 4}, 4, "ends before"},
      {"the file ends before a run's value", {0x02, 1, 2, 3, 0x82}, 3, "ends before"},
  };
  for (const ShortCase& c : cases) {
    TgaFixture f;
    f.imageType = 11;
    f.colourMapType = 0;
    f.width = 3;
    f.height = 2;
    f.topDown = true;
    f.pixelBytes = c.packets;
    for (FixtureSource source : {FixtureSource::RegularFile, FixtureSource::Pipe}) {
      PictureReading whole = readPictureBytes(tgaFile(f), {}, source, "short.tga");
      ASSERT_TRUE(whole.refusal) << c.what;
      EXPECT_EQ(whole.refusal->kind, RefusalKind::TooShort) << c.what;
      EXPECT_NE(whole.refusal->message.find("short.tga"), std::string::npos) << c.what;
      PictureReading window = readPictureBytes(
          tgaFile(f), {PixelForm::IndexOrBrightness, PixelWindow{0, 0, 3, 2}}, source);
      ASSERT_TRUE(window.refusal) << c.what;
      EXPECT_EQ(window.picture.decodedPixels, c.decoded) << c.what;
      EXPECT_EQ(window.picture.pixels.size(), 6u) << c.what;
    }
    // A file whose length is known and too small is refused before the
    // packets are read; a pipe gets as far as the data goes.
    PictureReading piped = readPictureBytes(tgaFile(f), {}, FixtureSource::Pipe, "short.tga");
    EXPECT_NE(piped.refusal->message.find(c.says), std::string::npos)
        << c.what << ": " << piped.refusal->message;
  }
}

struct HeaderCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  RefusalKind problem;
  const char* says;
};

std::vector<std::uint8_t> withHeaderByte(std::size_t at, std::uint8_t value) {
  TgaFixture f;
  f.width = 2;
  f.height = 2;
  f.pixels = {1, 2, 3, 4};
  return withByte(tgaFile(f), at, value);
}

TEST(TgaReader, HeadersItCannotFollowAreRefusedBeforeAnyPixel) {
  const HeaderCase cases[] = {
      {"an empty file", {}, RefusalKind::NotAPicture, "its image type is 0"},
      {"image type 0", withHeaderByte(2, 0), RefusalKind::NotAPicture, "image type is 0"},
      {"image type 32 (Huffman)", withHeaderByte(2, 32), RefusalKind::NotAPicture, "32"},
      {"image type 4", withHeaderByte(2, 4), RefusalKind::NotAPicture, "4"},
      {"a header cut short",
       {0, 1, 1, 0, 0},
       RefusalKind::TooShort,
       "ends inside its 18-byte header"},
      {"no colour map", withHeaderByte(1, 0), RefusalKind::Unreadable, "no colour map"},
      {"8-bit colour-map entries", withHeaderByte(7, 8), RefusalKind::Unreadable, "8-bit entries"},
      {"16-bit indices", withHeaderByte(16, 16), RefusalKind::Unreadable,
       "16-bit colour-mapped pixels"},
      {"8-bit true colour", withByte(withHeaderByte(2, 2), 16, 8), RefusalKind::Unreadable,
       "8-bit true-colour pixels"},
      {"24-bit grey", withByte(withHeaderByte(2, 11), 16, 24), RefusalKind::Unreadable,
       "24-bit grey pixels"},
  };
  for (const HeaderCase& c : cases) {
    ScratchDirectory dir;
    writeFile(dir / "h.tga", c.bytes);
    Result<PictureFile> file = PictureFile::open((dir / "h.tga").string());
    ASSERT_TRUE(file);
    OpenedPicture opened;
    Done open = openPicture(*file, "h.tga", opened);
    ASSERT_FALSE(open) << c.what;
    const Refusal& refusal = open.refusal();
    EXPECT_EQ(refusal.kind, c.problem) << c.what;
    EXPECT_EQ(refusal.message.rfind("h.tga ", 0), 0u) << c.what << ": " << refusal.message;
    EXPECT_NE(refusal.message.find(c.says), std::string::npos) << c.what << ": " << refusal.message;
    EXPECT_EQ(file->position(), std::min<std::size_t>(c.bytes.size(), 18)) << c.what;
  }
}

// The header's claim costs memory only when the file can back it.
TEST(TgaReader, RegularFileThatCannotHoldThePictureIsRefusedBeforeTheStoreIsTaken) {
  for (std::uint8_t type : {2, 10}) {
    TgaFixture f;
    f.imageType = type;
    f.colourMapType = 0;
    f.pixelDepth = 24;
    f.width = 65535;
    f.height = 65535;
    f.pixelBytes = std::vector<std::uint8_t>(2000, 0xFF);  // runs of 128 at best
    PictureReading r = readPictureBytes(tgaFile(f), {}, FixtureSource::RegularFile, "huge.tga");
    ASSERT_TRUE(r.refusal) << int(type);
    EXPECT_EQ(r.refusal->kind, RefusalKind::TooShort) << int(type);
    EXPECT_NE(r.refusal->message.find("huge.tga is too short: its header declares"),
              std::string::npos)
        << r.refusal->message;
    EXPECT_EQ(r.picture.pixels.capacity(), 0u) << int(type);
    EXPECT_EQ(r.picture.decodedPixels, 0u);
  }
}

// From a pipe the store grows with the rows that arrive: no more than
// twice what arrived and a row.
TEST(TgaReader, PipeThatEndsEarlyCostsOnlyWhatArrived) {
  for (std::uint8_t type : {2, 10}) {
    TgaFixture f;
    f.imageType = type;
    f.colourMapType = 0;
    f.pixelDepth = 24;
    f.width = 65535;
    f.height = 65535;
    // A few rows' worth (what a pipe fixture holds), uncompressed or as runs of 128.
    const std::size_t rows = type == 2 ? 5 : 20;
    f.pixelBytes = type == 2 ? std::vector<std::uint8_t>(rows * 65535 * 3, 7)
                             : std::vector<std::uint8_t>(rows * 65535 / 128 * 4, 0xFF);
    PictureReading r = readPictureBytes(tgaFile(f), {}, FixtureSource::Pipe);
    ASSERT_TRUE(r.refusal);
    EXPECT_EQ(r.refusal->kind, RefusalKind::TooShort);
    EXPECT_LE(r.picture.pixels.capacity(), 2 * r.picture.pixels.size() + 65535) << int(type);
    EXPECT_LE(r.picture.pixels.size(), (rows + 1) * 65535u) << int(type);
    EXPECT_GE(r.picture.decodedPixels, (rows - 1) * 65535u) << int(type);
  }
}

// anipack's large frames: columns 80..239 of stored rows 50..149.
TEST(TgaReader, WindowKeepsItsPixelsAndReadsNoFurtherThanItsLastRow) {
  for (std::uint8_t type : {1, 9}) {
    TgaFixture f;
    f.imageType = type;
    f.width = 320;
    f.height = 200;
    for (std::size_t i = 0; i < 320 * 200; ++i)
      f.pixels.push_back(static_cast<std::uint8_t>(i / 320 * 3 + i % 320 / 50));
    auto bytes = tgaFile(f);
    PictureReading whole = readPictureBytes(bytes, {});
    ASSERT_FALSE(whole.refusal);

    // Cut inside row 150: the window is complete, the whole picture not. Run
    // length encoded, each row is seven runs of two bytes.
    auto cut = truncated(bytes, 18 + 768 + (type == 1 ? 150 * 320 + 100 : 150 * 14 + 5));
    const PixelRequest window{PixelForm::IndexOrBrightness, PixelWindow{80, 50, 160, 100}};
    for (FixtureSource source : {FixtureSource::RegularFile, FixtureSource::Pipe}) {
      PictureReading large = readPictureBytes(cut, window, source);
      ASSERT_FALSE(large.refusal) << int(type) << ": " << large.refusal->message;
      const Picture& p = large.picture;
      EXPECT_EQ(p.columns, 160);
      EXPECT_EQ(p.rows, 100);
      EXPECT_EQ(p.decodedPixels, 16000u);
      ASSERT_EQ(p.pixels.size(), 16000u);
      for (std::size_t row = 0; row < 100; ++row)
        for (std::size_t column = 0; column < 160; ++column)
          ASSERT_EQ(p.pixels[row * 160 + column],
                    whole.picture.pixels[(row + 50) * 320 + column + 80]);
      EXPECT_TRUE(readPictureBytes(cut, {}, source).refusal) << int(type);
    }
  }
}

// The pixels a window lacks are counted from its start: whole rows, and the
// leading pixels of a row cut short unless it was stored from the right.
TEST(TgaReader, WindowOfAFileThatEndsInsideItCountsWhatWasDecoded) {
  for (std::uint8_t descriptor : {0x00, 0x10}) {
    TgaFixture f;
    f.width = 10;
    f.height = 10;
    f.rightToLeft = descriptor == 0x10;
    f.pixels.assign(100, 5);
    auto cut = truncated(tgaFile(f), 18 + 768 + 4 * 10 + 7);  // 4 rows and 7 pixels
    PictureReading r = readPictureBytes(cut, {PixelForm::IndexOrRgb, PixelWindow{2, 1, 20, 20}});
    ASSERT_TRUE(r.refusal);
    EXPECT_EQ(r.picture.columns, 8);
    EXPECT_EQ(r.picture.rows, 9);
    EXPECT_EQ(r.picture.pixels.size(), 72u);
    // Rows 1..3 whole; of row 4 columns 2..6 when stored from the left.
    EXPECT_EQ(r.picture.decodedPixels, descriptor == 0 ? 3 * 8 + 5u : 3 * 8u) << int(descriptor);
  }
}

TEST(TgaReader, FailingReadIsReportedWithItsReason) {
  // The kernel answers every read of this file with EINVAL; only root may
  // open it for reading.
  Result<PictureFile> file = PictureFile::open("/proc/self/clear_refs");
  if (!file) GTEST_SKIP() << "/proc/self/clear_refs cannot be opened for reading here";
  OpenedPicture opened;
  Done open = openPicture(*file, "clear_refs", opened);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.refusal().kind, RefusalKind::ReadError);
  EXPECT_EQ(open.refusal().message, "could not read clear_refs: Invalid argument");
}

}  // namespace
