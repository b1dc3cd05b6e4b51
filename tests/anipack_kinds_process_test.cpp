// anipack on BMP, JPEG and GIF frames: a colour-mapped BMP series packs as
// its TGA twin, a GIF as a later frame gives its first frame, a JPEG is
// true colour, and a one-frame GIF template beside numbered frames is
// warned of.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "anipack_process_fixtures.h"
#include "fixtures.h"
#include "gif_fixture.h"
#include "process.h"
#include "scratch.h"

namespace {

void putLe(std::vector<std::uint8_t>& bytes, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An 8-bit BMP with a 40-byte header of the colour-mapped TGA `tga`, its
// rows in the TGA's stored order (a top-down TGA gives a negative height).
std::vector<std::uint8_t> bmpOf(const TgaFixture& tga) {
  const std::uint32_t stride = (tga.width + 3u) / 4 * 4;
  const std::uint32_t offset = 14 + 40 + 4 * 256;
  std::vector<std::uint8_t> bmp = {'B', 'M'};
  putLe(bmp, offset + stride * tga.height, 4);
  putLe(bmp, 0, 4);
  putLe(bmp, offset, 4);
  putLe(bmp, 40, 4);
  putLe(bmp, tga.width, 4);
  putLe(bmp, tga.topDown ? -static_cast<std::int32_t>(tga.height) : tga.height, 4);
  putLe(bmp, 1, 2);
  putLe(bmp, 8, 2);
  for (int field = 0; field < 6; ++field) putLe(bmp, 0, 4);
  for (std::size_t c = 0; c < 256; ++c) {
    const Colour colour = c < tga.palette.size() ? tga.palette[c] : Colour{};
    bmp.insert(bmp.end(), {colour.blue, colour.green, colour.red, 0});
  }
  for (std::size_t r = 0; r < tga.height; ++r) {
    for (std::size_t c = 0; c < stride; ++c)
      bmp.push_back(c < tga.width ? tga.pixels[r * tga.width + c] : 0);
  }
  return bmp;
}

// A one-image GIF of the top-down TGA `tga`, its palette the global table.
std::vector<std::uint8_t> gifOf(const TgaFixture& tga) {
  GifFixture gif;
  gif.width = tga.width;
  gif.height = tga.height;
  gif.globalColours = tga.palette;
  gif.globalColours.resize(256);
  gif.images.push_back({.width = tga.width, .height = tga.height, .pixels = tga.pixels});
  return gifFile(gif);
}

TgaFixture topDownNumbered(std::uint8_t seed) {
  TgaFixture frame = numbered(160, 100, seed);
  frame.topDown = true;
  return frame;
}

// The pixels of `jpeg` as djpeg decodes them, as a PNG.
std::vector<std::uint8_t> decodedPng(const ScratchDirectory& dir, const std::string& jpeg) {
  const std::string ppm = (dir / "decoded.ppm").string();
  const std::string command = "djpeg -pnm -outfile '" + ppm + "' '" + (dir / jpeg).string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  const std::vector<std::uint8_t> bytes = readFile(ppm);
  // "P6\n160 100\n255\n" as djpeg writes it.
  const std::string head = "P6\n160 100\n255\n";
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
  PngFixture png;
  png.width = 160;
  png.height = 100;
  png.samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(head.size()), bytes.end());
  return pngFile(png);
}

// A JPEG made by cjpeg from the colours of `frame` (top row first).
void writeJpeg(const ScratchDirectory& dir, const std::string& name, const TgaFixture& frame) {
  std::vector<std::uint8_t> ppm;
  const std::string head = "P6\n160 100\n255\n";
  ppm.assign(head.begin(), head.end());
  for (std::uint8_t index : frame.pixels) {
    const Colour& c = frame.palette[index];
    ppm.insert(ppm.end(), {c.red, c.green, c.blue});
  }
  writeFile(dir / "source.ppm", ppm);
  const std::string command = "cjpeg -quality 90 -outfile '" + (dir / name).string() + "' '" +
                              (dir / "source.ppm").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

TEST(AnipackKinds, ColourMappedBmpSeriesPacksAsItsTgaTwin) {
  for (bool topDown : {false, true}) {
    ScratchDirectory bmps;
    ScratchDirectory tgas;
    for (std::uint8_t i = 0; i < 3; ++i) {
      TgaFixture frame = numbered(160, 100, i);
      frame.topDown = topDown;
      writeFile(bmps / ("walk00" + std::to_string(i) + ".bmp"), bmpOf(frame));
      writeFile(tgas / ("walk00" + std::to_string(i) + ".tga"), tgaFile(frame));
    }
    const ProgramResult fromBmp = anipack({"walk000.bmp", "1", "2", "walk.dat"}, bmps);
    const ProgramResult fromTga = anipack({"walk000.tga", "1", "2", "walk.dat"}, tgas);
    ASSERT_EQ(fromBmp.exitStatus, 0) << fromBmp.standardError;
    ASSERT_EQ(fromTga.exitStatus, 0) << fromTga.standardError;
    EXPECT_EQ(warnings(fromBmp.standardError), warnings(fromTga.standardError));
    EXPECT_TRUE(readFile(bmps / "walk.dat") == readFile(tgas / "walk.dat"));
  }
}

// A GIF as a later frame gives its first frame, in its indices where its
// colour table agrees with the template's.
TEST(AnipackKinds, GifAsALaterFrameGivesItsFirstFrame) {
  ScratchDirectory gifs;
  ScratchDirectory tgas;
  writeFile(gifs / "walk000.tga", tgaFile(topDownNumbered(0)));
  writeFile(gifs / "walk001.tga", gifOf(topDownNumbered(1)));
  writeFile(tgas / "walk000.tga", tgaFile(topDownNumbered(0)));
  writeFile(tgas / "walk001.tga", tgaFile(topDownNumbered(1)));
  const ProgramResult fromGif = anipack({"walk000.tga", "2", "0", "walk.dat"}, gifs);
  const ProgramResult fromTga = anipack({"walk000.tga", "2", "0", "walk.dat"}, tgas);
  ASSERT_EQ(fromGif.exitStatus, 0) << fromGif.standardError;
  EXPECT_EQ(warnings(fromGif.standardError), std::vector<std::string>{});
  EXPECT_TRUE(readFile(gifs / "walk.dat") == readFile(tgas / "walk.dat"));
}

// A JPEG template is true colour: refused without --shared-palette, naming
// it; with it, a JPEG series packs as the PNGs of its decoded pixels.
TEST(AnipackKinds, JpegSeriesIsTrueColour) {
  ScratchDirectory jpegs;
  ScratchDirectory pngs;
  for (std::uint8_t i = 0; i < 3; ++i) {
    const std::string name = "walk00" + std::to_string(i) + ".jpg";
    writeJpeg(jpegs, name, topDownNumbered(i));
    writeFile(pngs / name, decodedPng(jpegs, name));
  }
  const ProgramResult refused = anipack({"walk000.jpg", "3", "0", "walk.dat"}, jpegs);
  EXPECT_EQ(refused.exitStatus, 255);
  EXPECT_EQ(refused.standardError,
            "anipack: walk000.jpg is a JPEG without a colour map; the animation's palette comes "
            "from the first frame, so it must have one, unless --shared-palette builds it from "
            "every frame\n");
  const ProgramResult fromJpeg =
      anipack({"--shared-palette", "walk000.jpg", "3", "0", "walk.dat"}, jpegs);
  const ProgramResult fromPng =
      anipack({"--shared-palette", "walk000.jpg", "3", "0", "walk.dat"}, pngs);
  ASSERT_EQ(fromJpeg.exitStatus, 0) << fromJpeg.standardError;
  ASSERT_EQ(fromPng.exitStatus, 0) << fromPng.standardError;
  EXPECT_EQ(fromJpeg.standardError, fromPng.standardError);
  EXPECT_TRUE(readFile(jpegs / "walk.dat") == readFile(pngs / "walk.dat"));
}

// A GIF of one frame as the template of more frames, beside a file named as
// its frame 1, is the whole series all the same, with a warning.
TEST(AnipackKinds, OneFrameGifTemplateBesideNumberedFramesIsWarnedOf) {
  ScratchDirectory dir;
  writeFile(dir / "walk000.gif", gifOf(topDownNumbered(0)));
  const ProgramResult alone = anipack({"walk000.gif", "2", "0", "walk.dat"}, dir);
  ASSERT_EQ(alone.exitStatus, 0) << alone.standardError;
  const std::string warning =
      "anipack: warning: walk000.gif is a GIF of one frame, and a GIF template is the whole "
      "series: walk001.gif is not packed; to pack numbered GIF pictures, give a PNG or BMP "
      "template (frame 0 as a PNG or BMP picture under the same name)";
  const std::vector<std::string> before = warnings(alone.standardError);
  EXPECT_EQ(std::count(before.begin(), before.end(), warning), 0);
  writeFile(dir / "walk001.gif", gifOf(topDownNumbered(1)));
  const ProgramResult beside = anipack({"walk000.gif", "2", "0", "walk.dat"}, dir);
  ASSERT_EQ(beside.exitStatus, 0) << beside.standardError;
  const std::vector<std::string> warned = warnings(beside.standardError);
  EXPECT_EQ(std::count(warned.begin(), warned.end(), warning), 1) << beside.standardError;
  // With a BMP template under the same name, the numbered GIFs are the series.
  writeFile(dir / "walk000.gif", bmpOf(topDownNumbered(0)));
  const ProgramResult numbered = anipack({"walk000.gif", "2", "0", "walk.dat"}, dir);
  ASSERT_EQ(numbered.exitStatus, 0) << numbered.standardError;
  EXPECT_EQ(warnings(numbered.standardError), std::vector<std::string>{});
}

}  // namespace
