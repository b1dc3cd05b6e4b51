// anipack run as a program on the frames people have: true-colour series and
// frames with palettes of their own through --shared-palette, and an
// animated GIF as the whole series.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "anipack_process_fixtures.h"
#include "gif_fixture.h"

namespace {

const std::string USAGE_LINE = "anipack frames.tga startfrm loopfrm ani.dat [m]\r\n";

// A 6-bit component as the display shows it in 8 bits.
std::uint8_t shown(int sixBit) { return static_cast<std::uint8_t>(sixBit << 2 | sixBit >> 4); }

// Colour c of `count` colours the display shows exactly, all different.
std::vector<Colour> displayableColours(std::size_t count) {
  std::vector<Colour> colours;
  for (std::size_t c = 0; c < count; ++c)
    colours.push_back(Colour{shown(static_cast<int>(c * 5 % 64)), shown(static_cast<int>(c % 61)),
                             shown(static_cast<int>(c / 4 % 64))});
  return colours;
}

// A 160 × 100 picture of `palette`'s colours first .. first + used − 1.
TgaFixture usingColours(const std::vector<Colour>& palette, std::size_t first, std::size_t used) {
  TgaFixture picture;
  picture.width = 160;
  picture.height = 100;
  picture.palette = palette;
  picture.palette.resize(256);
  for (std::size_t i = 0; i < 16000; ++i)
    picture.pixels.push_back(static_cast<std::uint8_t>(first + (i * 7 + i / 160) % used));
  return picture;
}

std::array<std::uint8_t, 3> sixBitsOf(const Colour& colour) {
  return {static_cast<std::uint8_t>(colour.red >> 2), static_cast<std::uint8_t>(colour.green >> 2),
          static_cast<std::uint8_t>(colour.blue >> 2)};
}

std::array<std::uint8_t, 3> paletteEntry(const std::vector<std::uint8_t>& anim, std::size_t frames,
                                         std::uint8_t value) {
  const std::size_t at = HEADER_BYTES + 2 * frames + 3 * (value - 16);
  return {anim[at], anim[at + 1], anim[at + 2]};
}

// Frames that hold at most 240 colours together, one of them true colour and
// one with a colour map of its own order: the palette is exactly those
// colours, ordered by red, green and blue, and every pixel is its own
// colour; no warning, and m changes nothing.
TEST(AnipackSharedPalette, FramesOfFewColoursArePackedExactly) {
  const std::vector<Colour> colours = displayableColours(200);
  const TgaFixture first = usingColours(colours, 0, 120);  // colours 0..119
  TgaFixture second = usingColours(colours, 80, 120);      // colours 80..199
  // The same picture with its colour map turned round.
  TgaFixture reversed = second;
  std::reverse(reversed.palette.begin(), reversed.palette.end());
  for (std::uint8_t& index : reversed.pixels) index = static_cast<std::uint8_t>(255 - index);

  ScratchDirectory dir;
  writeFile(dir / "walk000.tga", tgaOf(first, TgaKind{2, 24, 0, 0}));
  writeFile(dir / "walk001.tga", tgaFile(reversed));
  ProgramResult r = anipack({"--shared-palette", "walk000.tga", "2", "0", "walk.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.standardError, "..\r\n");
  const auto anim = readFile(dir / "walk.dat");
  ASSERT_EQ(anim.size(), 772u + 2 * 16002);

  std::set<std::array<std::uint8_t, 3>> wanted;
  for (const Colour& colour : colours) wanted.insert(sixBitsOf(colour));
  std::vector<std::array<std::uint8_t, 3>> entries;
  for (int value = 16; value < 16 + 200; ++value)
    entries.push_back(paletteEntry(anim, 2, static_cast<std::uint8_t>(value)));
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
  EXPECT_EQ(std::set(entries.begin(), entries.end()), wanted);
  for (int value = 216; value < 256; ++value)  // unused: entry 0 again
    EXPECT_EQ(paletteEntry(anim, 2, static_cast<std::uint8_t>(value)), entries[0]);

  const TgaFixture* pictures[] = {&first, &second};
  for (std::size_t k = 0; k < 2; ++k) {
    const auto block = frameOf(anim, 2, k);
    for (std::size_t i = 0; i < 16000; ++i) {
      ASSERT_GE(block[i], 16);
      ASSERT_EQ(paletteEntry(anim, 2, block[i]), sixBitsOf(colours[pictures[k]->pixels[i]]))
          << "frame " << k << " pixel " << i;
    }
  }

  ProgramResult shifted =
      anipack({"--shared-palette", "walk000.tga", "2", "0", "shifted.dat", "m"}, dir);
  EXPECT_EQ(shifted.exitStatus, 0);
  EXPECT_TRUE(readFile(dir / "shifted.dat") == anim);
}

// More colours than the palette holds: one line at the end says how near it
// came, in place of a warning for every frame packed by colour.
TEST(AnipackSharedPalette, FramesOfManyColoursGetOneLineWithTheLargestError) {
  ScratchDirectory dir;
  std::uint32_t state = 7;
  for (int k = 0; k < 5; ++k) {
    TgaFixture picture;
    picture.width = 160;
    picture.height = 100;
    std::vector<std::uint32_t> values;
    for (std::size_t i = 0; i < 16000; ++i) {
      state = state * 1103515245u + 12345u;
      values.push_back(state >> 8 & 0xFFFFFF);
    }
    picture.imageType = 2;
    picture.pixelDepth = 24;
    picture.pixelValues = values;
    writeFile(dir / ("walk00" + std::to_string(k) + ".tga"), tgaFile(picture));
  }
  ProgramResult r = anipack({"--shared-palette", "walk000.tga", "5", "0", "walk.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 0);
  const auto said = warnings(r.standardError);
  ASSERT_EQ(said.size(), 1u) << r.standardError;
  EXPECT_TRUE(said[0].starts_with("anipack: warning: the frames hold ")) << said[0];
  EXPECT_NE(said[0].find(" colours (of 6-bit components), more than the 240 of the shared "
                         "palette, so they are packed as the nearest of its colours; the largest "
                         "colour error of a frame is "),
            std::string::npos)
      << said[0];
  EXPECT_TRUE(r.standardError.starts_with(".....\n")) << r.standardError;
  EXPECT_TRUE(r.standardError.ends_with("\n\r\n")) << r.standardError;
  const auto anim = readFile(dir / "walk.dat");
  ASSERT_EQ(anim.size(), 772u + 5 * 16002);
  for (std::size_t k = 0; k < 5; ++k) {
    const auto block = frameOf(anim, 5, k);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](std::uint8_t v) { return v >= 16; }));
  }
}

// The frames are read twice, so a frame that is not a regular file is
// refused, naming it, before any frame is read; a FIFO is never opened.
TEST(AnipackSharedPalette, AFrameThatCannotBeReadTwiceIsRefused) {
  ScratchDirectory dir;
  writeTwoFrames(dir);
  writeFile(dir / "walk002.tga", numberedTga(160, 100, 2));
  std::filesystem::remove(dir / "walk001.tga");
  ASSERT_EQ(::mkfifo((dir / "walk001.tga").c_str(), 0600), 0);
  ProgramResult r = anipack({"--shared-palette", "walk000.tga", "1", "2", "walk.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.standardError,
            "anipack: walk001.tga is not a regular file; --shared-palette reads every frame "
            "twice\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"walk000.tga", "walk001.tga", "walk002.tga"}));
}

// The option comes before the operands, and the usage line is as it was.
TEST(AnipackSharedPalette, OptionWithFewerThanFourOperandsPrintsOnlyTheUsageLine) {
  ScratchDirectory dir;
  writeTwoFrames(dir);
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--shared-palette"}, {"--shared-palette", "walk000.tga", "2", "0"}}) {
    ProgramResult r = anipack(arguments, dir);
    EXPECT_EQ(r.exitStatus, 10);
    EXPECT_EQ(r.standardError, USAGE_LINE);
  }
  // Frames that share the template's colour map: the palette holds the
  // colours they use, packed as they were.
  ProgramResult r = anipack({"--shared-palette", "walk000.tga", "2", "0", "walk.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.standardError, "..\r\n");
}

}  // namespace
