// anipack run as a program on the frames people have: true-colour series and
// frames with palettes of their own through --shared-palette, and an
// animated GIF as the whole series.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>
#include <tuple>

#include "anipack_process_fixtures.h"
#include "gif_fixture.h"

namespace {

namespace fs = std::filesystem;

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

// `count` true-colour 160 × 100 TGA files of random colours, a walk from
// `seed`.
std::vector<std::vector<std::uint8_t>> randomTrueColourTgas(std::size_t count,
                                                            std::uint32_t seed = 11) {
  std::uint32_t state = seed;
  std::vector<std::vector<std::uint8_t>> pictures;
  for (std::size_t k = 0; k < count; ++k) {
    std::vector<std::uint32_t> values;
    for (std::size_t i = 0; i < 16000; ++i) {
      state = state * 1103515245u + 12345u;
      values.push_back(state >> 8 & 0xFFFFFF);
    }
    pictures.push_back(trueColourTga(160, 100, std::move(values)));
  }
  return pictures;
}

// More colours than the palette holds: one line at the end says how near it
// came, in place of a warning for every frame packed by colour.
TEST(AnipackSharedPalette, FramesOfManyColoursGetOneLineWithTheLargestError) {
  ScratchDirectory dir;
  const std::vector<std::vector<std::uint8_t>> pictures = randomTrueColourTgas(5, 7);
  for (std::size_t k = 0; k < pictures.size(); ++k)
    writeFile(dir / ("walk00" + std::to_string(k) + ".tga"), pictures[k]);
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

// Frames walk000.tga .. of `pictures` in turn, `frames` of them, in `dir`.
void writeCycle(const ScratchDirectory& dir, const std::vector<std::vector<std::uint8_t>>& pictures,
                std::size_t frames) {
  for (std::size_t k = 0; k < frames; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "walk%03zu.tga", k);
    writeFile(dir / name, pictures[k % pictures.size()]);
  }
}

// The first reading keeps the colours of the first 256 frames for the
// second, and decodes the later ones again: the same picture packs into the
// same bytes either way.
TEST(AnipackSharedPalette, KeptAndDecodedAgainFramesPackAlike) {
  constexpr std::size_t FRAMES = 260;
  constexpr std::size_t PICTURES = 4;
  ScratchDirectory dir;
  writeCycle(dir, randomTrueColourTgas(PICTURES), FRAMES);
  ProgramResult r =
      anipack({"--shared-palette", "walk000.tga", std::to_string(FRAMES), "0", "walk.dat"}, dir);
  ASSERT_EQ(r.exitStatus, 0) << r.standardError;
  const auto anim = readFile(dir / "walk.dat");
  ASSERT_EQ(anim.size(), 772u + FRAMES * 16002);
  for (std::size_t k = 256; k < FRAMES; ++k)
    EXPECT_TRUE(frameOf(anim, FRAMES, k) == frameOf(anim, FRAMES, k % PICTURES)) << "frame " << k;
}

// A short clip is counted by the run, a longer one by the reading threads:
// the same pictures, each twice as often in the longer clip, give the same
// palette (every count and sum doubled) and the same packed frames.
TEST(AnipackSharedPalette, ShortAndLongClipsCountAlike) {
  constexpr std::size_t PICTURES = 4;
  const std::vector<std::vector<std::uint8_t>> pictures = randomTrueColourTgas(PICTURES);
  std::vector<std::vector<std::uint8_t>> anims;
  for (std::size_t frames : {std::size_t{100}, std::size_t{200}}) {
    ScratchDirectory dir;
    writeCycle(dir, pictures, frames);
    ProgramResult r =
        anipack({"--shared-palette", "walk000.tga", std::to_string(frames), "0", "walk.dat"}, dir);
    ASSERT_EQ(r.exitStatus, 0) << r.standardError;
    anims.push_back(readFile(dir / "walk.dat"));
    ASSERT_EQ(anims.back().size(), 772u + frames * 16002);
  }
  const auto paletteOf = [](const std::vector<std::uint8_t>& anim, std::size_t frames) {
    const std::size_t at = HEADER_BYTES + 2 * frames;
    return std::vector<std::uint8_t>(anim.begin() + static_cast<std::ptrdiff_t>(at),
                                     anim.begin() + static_cast<std::ptrdiff_t>(at + 720));
  };
  EXPECT_TRUE(paletteOf(anims[0], 100) == paletteOf(anims[1], 200));
  for (std::size_t k = 0; k < PICTURES; ++k)
    EXPECT_TRUE(frameOf(anims[0], 100, k) == frameOf(anims[1], 200, k)) << "frame " << k;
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

// A GIF screen of `width` × `height` in the animation's colours whose first
// image covers it with values 16..239 told apart by `seed`.
GifFixture gifOf(std::uint16_t width, std::uint16_t height) {
  GifFixture gif;
  gif.width = width;
  gif.height = height;
  gif.globalColours = animationColours();
  return gif;
}

GifImageFixture fullImage(std::uint16_t width, std::uint16_t height, std::uint8_t seed) {
  GifImageFixture image;
  image.width = width;
  image.height = height;
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
    image.pixels.push_back(static_cast<std::uint8_t>(16 + (i * 7 + i / width + seed * 31) % 224));
  return image;
}

// The frame block of the screen `screen` (rows from the top) as anipack cuts
// it: columns `left`.. and rows `top`.. of it, zeros past its edge.
std::vector<std::uint8_t> cutOf(const std::vector<std::uint8_t>& screen, std::size_t width,
                                std::size_t height, std::size_t left, std::size_t top) {
  std::vector<std::uint8_t> block(16000, 0);
  for (std::size_t r = 0; r < 100 && top + r < height; ++r)
    for (std::size_t c = 0; c < 160 && left + c < width; ++c)
      block[r * 160 + c] = screen[(top + r) * width + left + c];
  return block;
}

// An animated GIF is the whole series, composited as a viewer shows it:
// frame 1 draws a small image over frame 0 with a transparent index, frame
// 2 follows its disposal to the background. The palette is the GIF's table
// from entry 16, index for index; the name counts nothing.
TEST(AnipackGifTemplate, FramesAreTheCompositedScreens) {
  GifFixture gif = gifOf(160, 100);
  gif.background = 20;
  gif.images.push_back(fullImage(160, 100, 0));
  GifImageFixture patch{.left = 10, .top = 5, .width = 4, .height = 3};
  patch.pixels = {30, 31, 32, 33, 34, 9, 9, 35, 36, 37, 38, 39};
  patch.control = true;
  patch.transparent = 9;
  patch.disposal = 2;  // the background, after the frame is shown
  gif.images.push_back(patch);
  GifImageFixture dot{.left = 0, .top = 0, .width = 1, .height = 1, .pixels = {40}};
  gif.images.push_back(dot);

  std::vector<std::uint8_t> screen = gif.images[0].pixels;
  const auto block0 = screen;
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 4; ++c)
      if (patch.pixels[r * 4 + c] != 9) screen[(5 + r) * 160 + 10 + c] = patch.pixels[r * 4 + c];
  const auto block1 = screen;
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 4; ++c) screen[(5 + r) * 160 + 10 + c] = 20;
  screen[0] = 40;
  const auto block2 = screen;

  for (const std::string name : {"walk.gif", "anim"}) {
    ScratchDirectory dir;
    writeFile(dir / name, gifFile(gif));
    ProgramResult r = anipack({name, "1", "2", "walk.dat"}, dir);
    EXPECT_EQ(r.exitStatus, 0) << name;
    EXPECT_EQ(r.standardError, "...\r\n") << name;
    const auto anim = readFile(dir / "walk.dat");
    ASSERT_EQ(anim.size(), 772u + 3 * 16002);
    expectPalette(anim, 3, animationColours(), false);
    EXPECT_TRUE(frameOf(anim, 3, 0) == block0);
    EXPECT_TRUE(frameOf(anim, 3, 1) == block1);
    EXPECT_TRUE(frameOf(anim, 3, 2) == block2);
  }
}

// Fewer frames than asked: the last repeats, with one warning; more: the
// first are packed, silently. A screen at least 320 x 200 is cut as large
// frames are, any other from its top left corner, with a warning when it
// is smaller than a frame.
TEST(AnipackGifTemplate, CountsAndScreenSizesDecideWhatIsPacked) {
  struct Case {
    std::uint16_t width, height, frames;
    std::string start;
    std::size_t left, top;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {160,
       100,
       2,
       "4",
       0,
       0,
       {"anipack: warning: walk.gif holds 2 frames, fewer than the 4 of the animation; its last "
        "frame repeats for the other 2"}},
      {160, 100, 5, "3", 0, 0, {}},
      {400, 200, 2, "2", 80, 50, {}},
      {319, 300, 2, "2", 0, 0, {}},
      {100,
       50,
       2,
       "2",
       0,
       0,
       {"anipack: warning: walk.gif is a GIF of 100 x 50 pixels, smaller than 160 x 100; the "
        "pixels it lacks are 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    GifFixture gif = gifOf(c.width, c.height);
    for (std::uint8_t k = 0; k < c.frames; ++k)
      gif.images.push_back(fullImage(c.width, c.height, k));
    ScratchDirectory dir;
    writeFile(dir / "walk.gif", gifFile(gif));
    ProgramResult r = anipack({"walk.gif", c.start, "0", "walk.dat"}, dir);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(warnings(r.standardError), c.warnings);
    const std::size_t frames = std::stoul(c.start);
    const auto anim = readFile(dir / "walk.dat");
    ASSERT_EQ(anim.size(), 772u + frames * 16002);
    for (std::size_t k = 0; k < frames; ++k) {
      const auto& image = gif.images[std::min<std::size_t>(k, c.frames - 1)];
      EXPECT_TRUE(frameOf(anim, frames, k) == cutOf(image.pixels, c.width, c.height, c.left, c.top))
          << "frame " << k;
    }
  }
}

// A frame whose table gives other colours cannot be packed index for
// index: the palette is built from every frame's colours, with one line,
// here each pixel its own colour; a frame that cannot be decoded repeats the one before, with
// one warning; a GIF with no colour table, or damaged in its first frame, is
// refused with 255 and no output.
TEST(AnipackGifTemplate, OtherTablesDamageAndRefusals) {
  {
    GifFixture gif = gifOf(160, 100);
    gif.images.push_back(fullImage(160, 100, 0));
    GifImageFixture own = fullImage(160, 100, 1);
    own.localColours = animationColours();
    std::reverse(own.localColours.begin(), own.localColours.end());
    gif.images.push_back(own);
    ScratchDirectory dir;
    writeFile(dir / "walk.gif", gifFile(gif));
    ProgramResult r = anipack({"walk.gif", "2", "0", "walk.dat"}, dir);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(warnings(r.standardError),
              std::vector<std::string>{
                  "anipack: warning: walk.gif shows colours the display cannot show index for "
                  "index; the palette is built from every frame's colours"});
    const auto anim = readFile(dir / "walk.dat");
    const auto block = frameOf(anim, 2, 1);
    // Few enough colours: each is in the palette, as near as 6 bits hold it.
    for (std::size_t i = 0; i < 16000; ++i) {
      const std::array<std::uint8_t, 3> entry = paletteEntry(anim, 2, block[i]);
      const Colour& colour = own.localColours[own.pixels[i]];
      ASSERT_LE(std::abs(shown(entry[0]) - colour.red), 2) << i;
      ASSERT_LE(std::abs(shown(entry[1]) - colour.green), 2) << i;
      ASSERT_LE(std::abs(shown(entry[2]) - colour.blue), 2) << i;
    }
  }
  {
    GifFixture gif = gifOf(160, 100);
    for (std::uint8_t k = 0; k < 3; ++k) gif.images.push_back(fullImage(160, 100, k));
    std::vector<std::uint8_t> bytes = gifFile(gif);
    GifFixture two = gif;
    two.images.resize(2);
    const std::size_t third = gifFile(two).size() - 1;  // where the trailer was
    bytes = truncated(bytes, third + 200);
    ScratchDirectory dir;
    writeFile(dir / "walk.gif", bytes);
    ProgramResult r = anipack({"walk.gif", "4", "0", "walk.dat"}, dir);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(warnings(r.standardError),
              std::vector<std::string>{"anipack: warning: walk.gif is cut short: it ends in frame "
                                       "3; frame 2 and the frames after it repeat frame 1"});
    const auto anim = readFile(dir / "walk.dat");
    EXPECT_TRUE(frameOf(anim, 4, 2) == frameOf(anim, 4, 1));
    EXPECT_TRUE(frameOf(anim, 4, 3) == frameOf(anim, 4, 1));
  }
  GifFixture gif = gifOf(160, 100);
  gif.images.push_back(fullImage(160, 100, 0));
  const std::vector<std::uint8_t> good = gifFile(gif);
  std::vector<std::uint8_t> damaged = good;
  damaged[firstImageDataOffset(good)] = 0xFF;
  damaged[firstImageDataOffset(good) + 1] = 0xFF;
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string said;
  };
  const Case cases[] = {
      {withoutGlobalColourTable(good),
       "anipack: walk.gif cannot be read: frame 1 has no colour table\n"},
      {truncated(good, 800), "anipack: walk.gif is cut short: it ends in frame 1\n"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    writeFile(dir / "walk.gif", c.bytes);
    ProgramResult r = anipack({"walk.gif", "2", "0", "walk.dat"}, dir);
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.standardError, c.said);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"walk.gif"});
  }
}

// The output is checked against the GIF alone; a GIF through a pipe is read
// once, held in memory.
TEST(AnipackGifTemplate, OutputClashesAndPipes) {
  ::signal(SIGPIPE, SIG_IGN);
  GifFixture gif = gifOf(160, 100);
  gif.images.push_back(fullImage(160, 100, 0));
  gif.images.push_back(fullImage(160, 100, 1));
  const std::vector<std::uint8_t> bytes = gifFile(gif);
  {
    ScratchDirectory dir;
    writeFile(dir / "walk000.gif", bytes);
    ProgramResult own = anipack({"walk000.gif", "2", "0", "walk000.gif"}, dir);
    EXPECT_EQ(own.exitStatus, 10);
    EXPECT_EQ(own.standardError,
              "anipack: the output walk000.gif is the template of this run; it would be "
              "overwritten while it is read\n");
    // walk001.gif would be frame 1 of a series; of a GIF it is no input.
    ProgramResult other = anipack({"walk000.gif", "2", "0", "walk001.gif"}, dir);
    EXPECT_EQ(other.exitStatus, 0) << other.standardError;
  }
  // Through a pipe the GIF is held in memory, so --shared-palette takes it
  // too: the same animation as from the file.
  ScratchDirectory named;
  writeFile(named / "walk.gif", bytes);
  for (bool shared : {false, true}) {
    ScratchDirectory dir;
    ASSERT_EQ(::mkfifo((dir / "walk.gif").c_str(), 0600), 0);
    std::thread writer([&] { writeToFifo(dir / "walk.gif", bytes, 10000); });
    std::vector<std::string> arguments{"walk.gif", "2", "0", "walk.dat"};
    if (shared) arguments.insert(arguments.begin(), "--shared-palette");
    ProgramResult r = anipack(arguments, dir);
    writer.join();
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
    const auto anim = readFile(dir / "walk.dat");
    if (!shared) {
      EXPECT_TRUE(frameOf(anim, 2, 1) == gif.images[1].pixels);
    }
    ASSERT_EQ(anipack(arguments, named).exitStatus, 0);
    EXPECT_EQ(anim, readFile(named / "walk.dat")) << shared;
    fs::remove(named / "walk.dat");
  }
}

// With --shared-palette the palette is built from every GIF frame, whatever
// tables they have: here all their colours, each pixel its own.
TEST(AnipackGifTemplate, SharedPaletteFromEveryFrame) {
  const std::vector<Colour> colours = displayableColours(200);
  GifFixture gif = gifOf(160, 100);
  gif.globalColours = colours;
  gif.globalColours.resize(256);
  GifImageFixture first = fullImage(160, 100, 0);
  for (std::uint8_t& p : first.pixels) p = static_cast<std::uint8_t>(p % 100);
  GifImageFixture second = fullImage(160, 100, 1);
  second.localColours = std::vector<Colour>(colours.begin() + 100, colours.end());
  second.localColours.resize(128);
  for (std::uint8_t& p : second.pixels) p = static_cast<std::uint8_t>(p % 100);
  gif.images = {first, second};
  ScratchDirectory dir;
  writeFile(dir / "walk.gif", gifFile(gif));
  ProgramResult r = anipack({"--shared-palette", "walk.gif", "2", "0", "walk.dat"}, dir);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.standardError, "..\r\n");
  const auto anim = readFile(dir / "walk.dat");
  for (std::size_t k = 0; k < 2; ++k) {
    const auto block = frameOf(anim, 2, k);
    for (std::size_t i = 0; i < 16000; ++i)
      ASSERT_EQ(paletteEntry(anim, 2, block[i]),
                sixBitsOf(colours[gif.images[k].pixels[i] + 100 * k]))
          << "frame " << k << " pixel " << i;
  }
}

// Both readings of --shared-palette are of the same files: each run is
// held between them (by the preloaded library, once the output's temporary
// file is made, or for a GIF just before it goes back to its start) while a
// frame is changed. A frame that is not the file it was is refused with 255,
// naming it, and nothing is written; one that became a FIFO does not keep the
// run waiting.
TEST(AnipackSharedPalette, AFrameThatChangesBetweenTheReadingsIsRefused) {
  if (std::string why = whyNoPreloading(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<Colour> colours = displayableColours(200);
  const auto frame = [&](std::size_t first) { return tgaFile(usingColours(colours, first, 40)); };
  GifFixture gif = gifOf(160, 100);
  gif.globalColours = colours;
  gif.globalColours.resize(256);
  // Frames of the colours 0..99 alone.
  const auto image = [](std::uint8_t seed, std::uint8_t first, std::uint8_t used) {
    GifImageFixture made = fullImage(160, 100, seed);
    for (std::uint8_t& p : made.pixels) p = static_cast<std::uint8_t>(first + p % used);
    return made;
  };
  gif.images = {image(0, 0, 100), image(1, 0, 100)};
  const std::vector<std::uint8_t> gifBytes = gifFile(gif);
  gif.images[1] = image(7, 0, 100);
  const std::vector<std::uint8_t> otherGif = gifFile(gif);
  // The same first frame, so the same bytes up to the second, which shows
  // colours the first reading never counted.
  gif.images[1] = image(1, 150, 50);
  const std::vector<std::uint8_t> unseenColours = gifFile(gif);
  const std::string changed =
      " changed between --shared-palette's two readings of it; the animation is not written\n";
  struct Case {
    std::string what;
    std::vector<std::string> arguments;
    FailingCall heldCall;
    std::function<void(const ScratchDirectory&)> change;
    std::string standardError;  // after a dot for each frame begun
  };
  const std::vector<std::string> tgaRun = {"--shared-palette", "walk000.tga", "3", "0", "walk.dat"};
  const std::vector<std::string> gifRun = {"--shared-palette", "walk.gif", "2", "0", "walk.dat"};
  const std::vector<Case> cases = {
      {"a frame replaced by another file",
       tgaRun,
       {"create", 1},
       [&](const ScratchDirectory& dir) {
         writeFile(dir / "new.tga", frame(100));
         std::filesystem::rename(dir / "new.tga", dir / "walk001.tga");
       },
       "..\nanipack: walk001.tga" + changed},
      {"a frame rewritten in place",
       tgaRun,
       {"create", 1},
       [&](const ScratchDirectory& dir) { writeFile(dir / "walk000.tga", frame(150)); },
       ".\nanipack: walk000.tga" + changed},
      {"a missing frame that appeared",
       tgaRun,
       {"create", 1},
       [&](const ScratchDirectory& dir) { writeFile(dir / "walk002.tga", frame(100)); },
       "...\nanipack: walk002.tga" + changed},
      {"a frame that became a FIFO",
       tgaRun,
       {"create", 1},
       [&](const ScratchDirectory& dir) {
         std::filesystem::remove(dir / "walk001.tga");
         ASSERT_EQ(::mkfifo((dir / "walk001.tga").c_str(), 0600), 0);
       },
       "..\nanipack: walk001.tga is not a regular file; --shared-palette reads every frame "
       "twice\n"},
      {"a GIF rewritten in place",
       gifRun,
       {"seek", 1},
       [&](const ScratchDirectory& dir) { writeFile(dir / "walk.gif", otherGif); },
       "anipack: walk.gif" + changed},
      // Found by the colours alone: the second reading had begun.
      {"a GIF rewritten once it is read again",
       gifRun,
       {"create", 1},
       [&](const ScratchDirectory& dir) { writeFile(dir / "walk.gif", unseenColours); },
       "..\nanipack: walk.gif" + changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    writeFile(dir / "walk000.tga", frame(0));
    writeFile(dir / "walk001.tga", frame(50));
    writeFile(dir / "walk.gif", gifBytes);
    writeFile(dir / "walk.dat", {'o', 'l', 'd'});
    const ProgramResult r = runHeld({.program = ANIPACK,
                                     .arguments = c.arguments,
                                     .workingDirectory = dir.path(),
                                     .heldCall = c.heldCall},
                                    [&] { c.change(dir); });
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.standardError, c.standardError);
    EXPECT_EQ(readFile(dir / "walk.dat"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    for (const std::string& entry : dir.entries()) EXPECT_NE(entry[0], '.') << entry;
  }
}

// A GIF is read twice through its one descriptor: another file renamed over
// its name between the readings changes nothing that is packed.
TEST(AnipackSharedPalette, AGifIsReadTwiceThroughOneDescriptor) {
  if (std::string why = whyNoPreloading(); !why.empty()) GTEST_SKIP() << why;
  GifFixture gif = gifOf(160, 100);
  gif.globalColours = displayableColours(200);
  gif.globalColours.resize(256);
  gif.images = {fullImage(160, 100, 0), fullImage(160, 100, 1)};
  const std::vector<std::uint8_t> gifBytes = gifFile(gif);
  gif.images = {fullImage(160, 100, 5), fullImage(160, 100, 6)};
  const std::vector<std::uint8_t> otherGif = gifFile(gif);
  ScratchDirectory dir;
  writeFile(dir / "walk.gif", gifBytes);
  ASSERT_EQ(anipack({"--shared-palette", "walk.gif", "2", "0", "alone.dat"}, dir).exitStatus, 0);
  const ProgramResult r =
      runHeld({.program = ANIPACK,
               .arguments = {"--shared-palette", "walk.gif", "2", "0", "walk.dat"},
               .workingDirectory = dir.path(),
               .heldCall = FailingCall{"seek", 1}},
              [&] {
                writeFile(dir / "other.gif", otherGif);
                std::filesystem::rename(dir / "other.gif", dir / "walk.gif");
              });
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(readFile(dir / "walk.dat"), readFile(dir / "alone.dat"));
}

}  // namespace
