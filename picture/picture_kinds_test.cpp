// The BMP, JPEG, WebP and GIF readers against pictures made by the programs
// people make them with, read pixel for pixel as Pillow reads them; their
// cut, damaged and refused files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"
#include "picture/picture.h"
#include "picture/picture_decoder.h"
#include "scratch.h"

namespace {

const std::vector<PictureKindFixture>& fixtures() {
  static const ScratchDirectory* dir = new ScratchDirectory;  // kept for the whole run
  static const std::vector<PictureKindFixture> made = makePictureKindFixtures(dir->path());
  return made;
}

const PictureKindFixture& fixture(const std::string& name) {
  const std::vector<PictureKindFixture>& all = fixtures();
  const auto found = std::find_if(all.begin(), all.end(),
                                  [&](const PictureKindFixture& f) { return f.name == name; });
  EXPECT_NE(found, all.end()) << name;
  return *found;
}

PictureFormat formatOf(const std::string& name) {
  if (name.ends_with(".bmp")) return PictureFormat::Bmp;
  if (name.ends_with(".jpg")) return PictureFormat::Jpeg;
  if (name.ends_with(".webp")) return PictureFormat::WebP;
  return PictureFormat::Gif;
}

// The picture's pixels as red, green, blue from its top row.
std::vector<std::uint8_t> uprightRgb(const Picture& picture) {
  std::vector<std::uint8_t> rgb;
  for (std::size_t r = 0; r < picture.rows; ++r) {
    const std::size_t stored = picture.header.rowsBottomUp ? picture.rows - 1 - r : r;
    for (std::size_t c = 0; c < picture.columns; ++c) {
      const Colour colour = pixelColour(picture, stored * picture.columns + c);
      rgb.insert(rgb.end(), {colour.red, colour.green, colour.blue});
    }
  }
  return rgb;
}

PixelRequest rgbRequest() {
  PixelRequest request;
  request.form = PixelForm::IndexOrRgb;
  return request;
}

std::vector<std::uint8_t> firstBytes(const std::vector<std::uint8_t>& bytes, std::size_t n) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size()))};
}

// The fixture's SOF marker, at which the kind of JPEG is told.
std::size_t startOfFrame(const std::vector<std::uint8_t>& jpeg) {
  for (std::size_t at = 2; at + 1 < jpeg.size(); ++at)
    if (jpeg[at] == 0xFF && (jpeg[at + 1] == 0xC0 || jpeg[at + 1] == 0xC2)) return at;
  ADD_FAILURE() << "no start of frame";
  return 0;
}

TEST(PictureKinds, EachReadsAsPillowReadsIt) {
  for (const PictureKindFixture& f : fixtures())
    for (FixtureSource source : {FixtureSource::RegularFile, FixtureSource::Pipe}) {
      SCOPED_TRACE(f.name + (source == FixtureSource::Pipe ? " from a pipe" : ""));
      const PictureReading rgb = readPictureBytes(f.bytes, rgbRequest(), source);
      ASSERT_FALSE(rgb.refusal) << rgb.refusal->message;
      EXPECT_EQ(rgb.picture.header.format, formatOf(f.name));
      EXPECT_EQ(rgb.picture.header.width, f.width);
      EXPECT_EQ(rgb.picture.header.height, f.height);
      EXPECT_EQ(rgb.picture.decodedPixels, std::size_t{f.width} * f.height);
      EXPECT_TRUE(uprightRgb(rgb.picture) == f.rgb);
      // The brightness form: the floor of the mean of the three.
      const PictureReading grey = readPictureBytes(f.bytes, {}, source);
      ASSERT_FALSE(grey.refusal);
      if (grey.picture.layout == PixelLayout::Index) continue;
      const std::vector<std::uint8_t> shown = uprightRgb(grey.picture);
      for (std::size_t k = 0; k < shown.size(); k += 3)
        ASSERT_EQ(shown[k], (f.rgb[k] + f.rgb[k + 1] + f.rgb[k + 2]) / 3) << k / 3;
    }
}

// Colour-mapped BMPs and GIFs give their indices and colour map.
TEST(PictureKinds, ColourMappedPicturesGiveIndices) {
  for (const char* name : {"pillow-8.bmp", "pillow-1.bmp", "magick-4.bmp", "magick-rle8.bmp",
                           "writer-rle4.bmp", "magick-os2-8.bmp", "pillow.gif"}) {
    const PictureReading r = readPictureBytes(fixture(name).bytes, rgbRequest());
    ASSERT_FALSE(r.refusal) << name;
    EXPECT_TRUE(r.picture.header.hasColourMap) << name;
    EXPECT_EQ(r.picture.layout, PixelLayout::Index) << name;
  }
  for (const char* name :
       {"pillow-24.bmp", "magick-565.bmp", "cjpeg-baseline.jpg", "cwebp-lossy.webp"}) {
    const PictureReading r = readPictureBytes(fixture(name).bytes, rgbRequest());
    EXPECT_FALSE(r.picture.header.hasColourMap) << name;
  }
}

// A window keeps the whole picture's pixels where it lies, as anipack cuts.
TEST(PictureKinds, WindowsHoldTheWholePicturesPixels) {
  const PixelWindow window{3, 2, 10, 7};
  for (const PictureKindFixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    const PictureReading whole = readPictureBytes(f.bytes, rgbRequest());
    const PictureReading part = readPictureBytes(f.bytes, {PixelForm::IndexOrRgb, window});
    ASSERT_FALSE(part.refusal) << part.refusal->message;
    ASSERT_EQ(part.picture.columns, window.columns);
    for (std::size_t r = 0; r < window.rows; ++r)
      for (std::size_t c = 0; c < window.columns; ++c)
        ASSERT_EQ(
            pixelColour(part.picture, r * window.columns + c),
            pixelColour(whole.picture, (r + window.firstRow) * f.width + c + window.firstColumn))
            << r << " " << c;
  }
}

// Cut anywhere inside its pixels, a picture is refused as too short, from
// a file and from a pipe; an animated GIF only when the cut is in its first
// frame, the one read. The JPEG data that ends early (at its end marker) is
// the end of the picture too, never filled in.
TEST(PictureKinds, CutFilesAreTooShort) {
  for (const PictureKindFixture& f : fixtures())
    for (FixtureSource source : {FixtureSource::RegularFile, FixtureSource::Pipe})
      for (std::size_t keep : {f.bytes.size() / 8, f.bytes.size() / 3, f.bytes.size() * 9 / 10}) {
        if (f.name == "pillow-animated.gif" && keep > f.bytes.size() / 8) continue;
        SCOPED_TRACE(f.name + " cut to " + std::to_string(keep));
        const PictureReading r = readPictureBytes(truncated(f.bytes, keep), {}, source);
        ASSERT_TRUE(r.refusal);
        EXPECT_EQ(r.refusal->kind, RefusalKind::TooShort) << r.refusal->message;
        const std::string& message = r.refusal->message;
        EXPECT_TRUE(message.find("ends before") != std::string::npos ||
                    message.find("too short") != std::string::npos)
            << message;
      }
}

TEST(PictureKinds, CutHeadersAreTooShort) {
  for (const char* name : {"pillow-24.bmp", "magick-v5-24.bmp", "cjpeg-baseline.jpg",
                           "cwebp-lossy.webp", "pillow.gif"})
    for (std::size_t keep : {std::size_t{3}, std::size_t{9}, std::size_t{20}}) {
      const PictureReading r = readPictureBytes(truncated(fixture(name).bytes, keep), {});
      ASSERT_TRUE(r.refusal) << name << " " << keep;
      EXPECT_TRUE(r.refusal->kind == RefusalKind::TooShort ||
                  r.refusal->kind == RefusalKind::NotAPicture)
          << name << " " << keep << ": " << r.refusal->message;
    }
}

// Headers that cannot be followed are refused saying why.
TEST(PictureKinds, BmpHeadersNotReadAreRefused) {
  const std::vector<std::uint8_t> bmp = fixture("pillow-24.bmp").bytes;
  const struct {
    std::size_t at;
    std::uint8_t value;
    RefusalKind kind;
    std::string message;
  } cases[] = {
      {14, 20, RefusalKind::Unreadable,
       "picture cannot be read: its header is 20 bytes long; BMP headers of 12, 40, 52, 56, 64, "
       "108 and 124 bytes are read"},
      {28, 7, RefusalKind::Unreadable,
       "picture cannot be read: it has 7-bit pixels; only 1, 4, 8, 16, 24 and 32 bits are read"},
      {30, 4, RefusalKind::Unreadable,
       "picture cannot be read: its compression 4 with 24-bit pixels is not read (only none, "
       "RLE8, RLE4 and bit fields)"},
      {10, 20, RefusalKind::Damaged,
       "picture is damaged: its pixels start at byte 20, inside its headers"},
      {18, 0, RefusalKind::Unreadable,
       "picture cannot be read: it claims 0 x 23 pixels; BMP pictures of 1 to 65535 pixels a "
       "side are read"},
  };
  for (const auto& c : cases) {
    const PictureReading r = readPictureBytes(withByte(bmp, c.at, c.value), {});
    ASSERT_TRUE(r.refusal) << c.message;
    EXPECT_EQ(r.refusal->kind, c.kind);
    EXPECT_EQ(r.refusal->message, c.message);
  }
}

// Run-length data that moves past the last row is damaged; an end of
// bitmap before the last pixel leaves the picture too short.
TEST(PictureKinds, RunLengthDataPastThePictureIsRefused) {
  std::vector<std::uint8_t> bmp = fixture("magick-rle8.bmp").bytes;
  const std::size_t pixels = bmp[10] | bmp[11] << 8;
  std::vector<std::uint8_t> moved = bmp;
  const std::vector<std::uint8_t> delta = {0, 2, 0, 200};
  std::copy(delta.begin(), delta.end(), moved.begin() + static_cast<std::ptrdiff_t>(pixels));
  PictureReading r = readPictureBytes(moved, {});
  ASSERT_TRUE(r.refusal);
  EXPECT_EQ(r.refusal->kind, RefusalKind::Damaged);
  EXPECT_EQ(r.refusal->message, "picture is damaged: its run-length data at byte " +
                                    std::to_string(pixels) + " moves past its last row");
  std::vector<std::uint8_t> ended = bmp;
  ended[pixels] = 0;
  ended[pixels + 1] = 1;
  r = readPictureBytes(ended, {});
  ASSERT_TRUE(r.refusal);
  EXPECT_EQ(r.refusal->kind, RefusalKind::TooShort);
  EXPECT_EQ(r.refusal->message, "picture is too short: its run-length data ends at byte " +
                                    std::to_string(pixels) +
                                    ", before the last of its 37 x 23 pixels");
}

// The JPEGs libjpeg62 does not decode are refused, saying which kind.
TEST(PictureKinds, JpegKindsNotReadAreNamed) {
  const std::vector<std::uint8_t> jpeg = fixture("cjpeg-baseline.jpg").bytes;
  const std::size_t sof = startOfFrame(jpeg);
  const std::string cannot = "picture cannot be read: it is ";
  const struct {
    std::size_t at;
    std::uint8_t value;
    std::string message;
  } cases[] = {
      {sof + 1, 0xC3,
       cannot + "a lossless JPEG, which is not read (only baseline and progressive "
                "JPEGs)"},
      {sof + 1, 0xC5,
       cannot + "a hierarchical JPEG, which is not read (only baseline and "
                "progressive JPEGs)"},
      {sof + 4, 12, cannot + "a JPEG of 12-bit samples; only 8-bit samples are read"},
  };
  for (const auto& c : cases)
    for (FixtureSource source : {FixtureSource::RegularFile, FixtureSource::Pipe}) {
      const PictureReading r = readPictureBytes(withByte(jpeg, c.at, c.value), {}, source);
      ASSERT_TRUE(r.refusal) << c.message;
      EXPECT_EQ(r.refusal->kind, RefusalKind::Unreadable);
      EXPECT_EQ(r.refusal->message, c.message);
    }
}

TEST(PictureKinds, DamagedJpegAndWebPAreRefusedAsDamaged) {
  std::vector<std::uint8_t> jpeg = fixture("cjpeg-baseline.jpg").bytes;
  // The first quantisation table's number, past the four tables there are.
  for (std::size_t at = 2; at + 4 < jpeg.size(); ++at)
    if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDB) {
      jpeg[at + 4] = 0x07;
      break;
    }
  PictureReading r = readPictureBytes(jpeg, {});
  ASSERT_TRUE(r.refusal);
  EXPECT_EQ(r.refusal->kind, RefusalKind::Damaged);
  EXPECT_EQ(r.refusal->message, "picture is damaged: Bogus DQT index 7");

  std::vector<std::uint8_t> webp = fixture("cwebp-lossless.webp").bytes;
  for (std::size_t at = 40; at < webp.size(); ++at) webp[at] = static_cast<std::uint8_t>(at * 7);
  r = readPictureBytes(webp, {});
  ASSERT_TRUE(r.refusal);
  EXPECT_EQ(r.refusal->kind, RefusalKind::Damaged);
  EXPECT_EQ(r.refusal->message, "picture is damaged: libwebp cannot decode its image data");
}

// A progressive JPEG whose coefficients would take more than the limit is
// refused from its header, before any scan is read.
TEST(PictureKinds, ProgressiveJpegOverTheMemoryLimitIsRefusedFromItsHeader) {
  std::vector<std::uint8_t> jpeg = fixture("cjpeg-progressive.jpg").bytes;
  const std::size_t sof = startOfFrame(jpeg);
  // 65500 x 65500, the most libjpeg takes.
  for (std::size_t at : {sof + 5, sof + 7}) {
    jpeg[at] = 0xFF;
    jpeg[at + 1] = 0xDC;
  }
  const PictureReading huge = readPictureBytes(jpeg, {}, FixtureSource::Pipe);
  ASSERT_TRUE(huge.refusal);
  EXPECT_EQ(huge.refusal->kind, RefusalKind::Unreadable);
  EXPECT_EQ(huge.refusal->message,
            "picture cannot be read: a progressive JPEG of 65500 x 65500 pixels needs more than "
            "1 GiB to decode");

  setDecodingMemoryLimit(1 << 20);
  const PictureReading small = readPictureBytes(fixture("cjpeg-progressive.jpg").bytes, {});
  setDecodingMemoryLimit(DECODING_MEMORY_LIMIT_BYTES);
  EXPECT_FALSE(small.refusal);
  jpeg = fixture("cjpeg-progressive.jpg").bytes;
  jpeg[sof + 5] = 0x30;  // 12288 + 23 rows
  setDecodingMemoryLimit(1 << 20);
  const PictureReading tall = readPictureBytes(jpeg, {});
  setDecodingMemoryLimit(DECODING_MEMORY_LIMIT_BYTES);
  ASSERT_TRUE(tall.refusal);
  EXPECT_EQ(tall.refusal->message,
            "picture cannot be read: a progressive JPEG of 37 x 12311 pixels needs more than 1 MiB "
            "to decode");
}

// A GIF's screen is composited whole: one too large for the limit is
// refused before its images are read.
TEST(PictureKinds, GifScreenOverTheMemoryLimitIsRefused) {
  std::vector<std::uint8_t> gif = fixture("pillow.gif").bytes;
  gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;  // a screen of 65535 x 65535
  const PictureReading r = readPictureBytes(gif, {}, FixtureSource::Pipe);
  ASSERT_TRUE(r.refusal);
  EXPECT_EQ(r.refusal->kind, RefusalKind::Unreadable);
  EXPECT_EQ(r.refusal->message,
            "picture cannot be read: a GIF of 65535 x 65535 pixels needs more than 1 GiB to "
            "decode");
  // anipack's cuts of it are small.
  const PictureReading cut =
      readPictureBytes(gif, {PixelForm::IndexOrRgb, PixelWindow{0, 0, 160, 100}});
  EXPECT_TRUE(!cut.refusal || cut.refusal->kind != RefusalKind::Unreadable);
}

// So is a sequential JPEG of several scans, which holds its coefficients
// just as well.
TEST(PictureKinds, JpegOfSeveralScansOverTheMemoryLimitIsRefused) {
  std::vector<std::uint8_t> jpeg = fixture("cjpeg-three-scans.jpg").bytes;
  const std::size_t sof = startOfFrame(jpeg);
  jpeg[sof + 5] = 0x30;  // 12288 + 23 rows
  setDecodingMemoryLimit(1 << 20);
  const PictureReading tall = readPictureBytes(jpeg, {});
  const PictureReading small = readPictureBytes(fixture("cjpeg-three-scans.jpg").bytes, {});
  setDecodingMemoryLimit(DECODING_MEMORY_LIMIT_BYTES);
  EXPECT_FALSE(small.refusal);
  ASSERT_TRUE(tall.refusal);
  EXPECT_EQ(tall.refusal->message,
            "picture cannot be read: a JPEG of several scans of 37 x 12311 pixels needs more "
            "than 1 MiB to decode");
}

// A header that claims 65535 x 65535 pixels (65500 x 65500, the most a
// JPEG may) costs only what the file holds.
TEST(PictureKinds, HugeClaimedSizesAllocateNothingBeforeTheRows) {
  std::vector<std::uint8_t> bmp = firstBytes(fixture("pillow-24.bmp").bytes, 300);
  bmp[18] = bmp[19] = bmp[22] = bmp[23] = 0xFF;
  std::vector<std::uint8_t> jpeg = fixture("cjpeg-baseline.jpg").bytes;
  const std::size_t sof = startOfFrame(jpeg);
  for (std::size_t at : {sof + 5, sof + 7}) {
    jpeg[at] = 0xFF;
    jpeg[at + 1] = 0xDC;
  }
  for (const auto& bytes : {bmp, jpeg, firstBytes(jpeg, 400)})
    for (FixtureSource source : {FixtureSource::RegularFile, FixtureSource::Pipe}) {
      const PictureReading r = readPictureBytes(bytes, {}, source);
      ASSERT_TRUE(r.refusal);
      EXPECT_EQ(r.refusal->kind, RefusalKind::TooShort) << r.refusal->message;
      EXPECT_LT(r.picture.pixels.capacity(), std::size_t{4} << 20);
    }
}

}  // namespace
