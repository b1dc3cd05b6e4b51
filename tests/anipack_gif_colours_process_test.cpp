// A GIF template's colours as anipack keeps them: index for index only where
// the display then shows every frame as the GIF does, else the palette built
// from every frame, as --shared-palette builds it; compared with the GIF's
// own colours, composited here as a viewer shows them.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "anipack_process_fixtures.h"
#include "gif_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t WIDTH = 160, HEIGHT = 100;

// The display's own colours of values 0..15, as aniunpack writes them.
constexpr std::array<std::array<std::uint8_t, 3>, 16> DISPLAY = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

std::uint8_t shown(std::uint8_t sixBit) {
  return static_cast<std::uint8_t>(sixBit << 2 | sixBit >> 4);
}

// What the display shows for value `value` of the animation file `anim`.
std::array<std::uint8_t, 3> displayed(const std::vector<std::uint8_t>& anim, std::size_t frames,
                                      std::uint8_t value) {
  if (value < 16) return DISPLAY[value];
  const std::size_t at = HEADER_BYTES + 2 * frames + 3 * (value - 16);
  return {shown(anim[at]), shown(anim[at + 1]), shown(anim[at + 2])};
}

// The screens of `gif` as a viewer shows them, each WIDTH × HEIGHT colours:
// the background first, each image drawn at its offset but for its
// transparent index, then disposed of (2: its rectangle to the background;
// 3: the screen before it).
std::vector<std::vector<Colour>> composited(const GifFixture& gif) {
  const Colour background = gif.globalColours[gif.background];
  std::vector<Colour> screen(WIDTH * HEIGHT, background);
  std::vector<std::vector<Colour>> screens;
  for (const GifImageFixture& image : gif.images) {
    const std::vector<Colour>& table =
        image.localColours.empty() ? gif.globalColours : image.localColours;
    const std::vector<Colour> before = screen;
    for (std::size_t r = 0; r < image.height; ++r)
      for (std::size_t c = 0; c < image.width; ++c) {
        const std::uint8_t index = image.pixels[r * image.width + c];
        if (image.control && index == image.transparent) continue;
        screen[(image.top + r) * WIDTH + image.left + c] = table[index];
      }
    screens.push_back(screen);
    if (image.control && image.disposal == 2)
      for (std::size_t r = 0; r < image.height; ++r)
        for (std::size_t c = 0; c < image.width; ++c)
          screen[(image.top + r) * WIDTH + image.left + c] = background;
    if (image.control && image.disposal == 3) screen = before;
  }
  return screens;
}

// The mean squared difference of 8-bit red, green and blue between the
// frames of `anim` as the display shows them and `screens`.
double meanSquaredError(const std::vector<std::uint8_t>& anim,
                        const std::vector<std::vector<Colour>>& screens) {
  double sum = 0;
  for (std::size_t k = 0; k < screens.size(); ++k) {
    const std::vector<std::uint8_t> block = frameOf(anim, screens.size(), k);
    for (std::size_t i = 0; i < WIDTH * HEIGHT; ++i) {
      const std::array<std::uint8_t, 3> got = displayed(anim, screens.size(), block[i]);
      const Colour& want = screens[k][i];
      for (const auto& [a, b] : {std::pair{got[0], want.red}, std::pair{got[1], want.green},
                                 std::pair{got[2], want.blue}})
        sum += (double(a) - double(b)) * (double(a) - double(b));
    }
  }
  return sum / (3.0 * WIDTH * HEIGHT * static_cast<double>(screens.size()));
}

// 256 colours along a curve through the cube, as a palette generator gives
// them, white among the first 16 (where the display keeps its own).
std::vector<Colour> generatedPalette() {
  std::vector<Colour> colours;
  for (std::size_t c = 0; c < 256; ++c)
    colours.push_back(Colour{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(255 - c),
                             static_cast<std::uint8_t>(c * 3 % 256)});
  colours[5] = Colour{255, 255, 255};
  return colours;
}

GifImageFixture fullFrame(std::size_t seed) {
  GifImageFixture image;
  image.width = WIDTH;
  image.height = HEIGHT;
  for (std::size_t i = 0; i < WIDTH * HEIGHT; ++i)
    image.pixels.push_back(static_cast<std::uint8_t>((i / 3 + i / WIDTH * 5 + seed * 17) % 256));
  return image;
}

// Like ffmpeg's palettegen and paletteuse: one table of 256 colours, every
// frame using all of them.
GifFixture generatedGif() {
  GifFixture gif;
  gif.width = WIDTH;
  gif.height = HEIGHT;
  gif.globalColours = generatedPalette();
  for (std::size_t k = 0; k < 3; ++k) gif.images.push_back(fullFrame(k));
  return gif;
}

// Like gifsicle -O3: a first full frame, then small images with a
// transparent index and disposals, one with a table of its own.
GifFixture optimisedGif() {
  GifFixture gif = generatedGif();
  gif.images.resize(1);
  GifImageFixture patch;
  patch.left = 20;
  patch.top = 10;
  patch.width = 40;
  patch.height = 30;
  patch.control = true;
  patch.disposal = 1;
  patch.transparent = 7;
  for (std::size_t i = 0; i < 40 * 30; ++i)
    patch.pixels.push_back(static_cast<std::uint8_t>(i % 5 == 0 ? 7 : (i * 11) % 256));
  gif.images.push_back(patch);
  GifImageFixture cleared = patch;
  cleared.left = 100;
  cleared.top = 50;
  cleared.disposal = 2;
  cleared.localColours = std::vector<Colour>(gif.globalColours.rbegin(), gif.globalColours.rend());
  gif.images.push_back(cleared);
  GifImageFixture after = patch;
  after.left = 0;
  after.top = 60;
  after.disposal = 3;
  gif.images.push_back(after);
  return gif;
}

const std::string NOTICE =
    "anipack: warning: walk.gif shows colours the display cannot show index for index; the "
    "palette is built from every frame's colours";

// Packed index for index, such GIFs showed other colours for 0..15; now the
// palette is built from all the frames, byte for byte as --shared-palette
// builds it, m changing nothing, and the frames show the GIF's colours.
TEST(AnipackGifColours, GifsTheDisplayCannotShowIndexForIndexGetASharedPalette) {
  for (const GifFixture& gif : {generatedGif(), optimisedGif()}) {
    const std::string frames = std::to_string(gif.images.size());
    SCOPED_TRACE(frames + " frames");
    ScratchDirectory dir;
    writeFile(dir / "walk.gif", gifFile(gif));
    const ProgramResult plain = anipack({"walk.gif", frames, "0", "plain.dat"}, dir);
    ASSERT_EQ(plain.exitStatus, 0) << plain.standardError;
    const std::vector<std::string> said = warnings(plain.standardError);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said[0], NOTICE);
    const ProgramResult shifted = anipack({"walk.gif", frames, "0", "m.dat", "m"}, dir);
    ASSERT_EQ(shifted.exitStatus, 0) << shifted.standardError;
    const ProgramResult shared =
        anipack({"--shared-palette", "walk.gif", frames, "0", "shared.dat"}, dir);
    ASSERT_EQ(shared.exitStatus, 0) << shared.standardError;
    EXPECT_EQ(std::vector<std::string>(said.begin() + 1, said.end()),
              warnings(shared.standardError));
    const std::vector<std::uint8_t> anim = readFile(dir / "plain.dat");
    EXPECT_EQ(anim, readFile(dir / "shared.dat"));
    EXPECT_EQ(anim, readFile(dir / "m.dat"));
    EXPECT_LT(meanSquaredError(anim, composited(gif)), 4.0);
  }
}

// A GIF whose first 16 colours are the display's own (as aniunpack writes
// one) is packed index for index: aniunpack's GIF packed again is the
// animation byte for byte, with and without m, by name and through a pipe.
TEST(AnipackGifColours, AniunpacksGifPacksBackByteForByte) {
  for (bool shift : {false, true}) {
    SCOPED_TRACE(shift ? "with m" : "without m");
    ScratchDirectory dir;
    AnimationFixture animation;
    animation.startFrames = 3;
    animation.loopFrames = 2;
    for (std::size_t at = 0; at < 720; ++at)
      animation.palette.push_back(static_cast<std::uint8_t>(at * 7 % 64));
    for (std::size_t k = 0; k < 5; ++k) {
      animation.frames.emplace_back();
      for (std::size_t i = 0; i < WIDTH * HEIGHT; ++i)
        animation.frames.back().push_back(static_cast<std::uint8_t>((i * 13 + k * 101) % 256));
    }
    const std::vector<std::uint8_t> file = animationFile(animation);
    writeFile(dir / "walk.dat", file);
    std::vector<std::string> unpack = {"walk.dat", "walk.gif"};
    if (shift) unpack.push_back("m");
    ASSERT_EQ(run({.program = ANIUNPACK_PATH, .arguments = unpack, .workingDirectory = dir.path()})
                  .exitStatus,
              0);
    const std::vector<std::uint8_t> gif = readFile(dir / "walk.gif");
    for (const std::string name : {"walk.gif", "-"}) {
      SCOPED_TRACE(name);
      std::vector<std::string> pack = {name, "3", "2", "back.dat"};
      if (shift) pack.push_back("m");
      fs::remove(dir / "back.dat");
      const ProgramResult r = run({.program = ANIPACK,
                                   .arguments = pack,
                                   .input = std::string(gif.begin(), gif.end()),
                                   .workingDirectory = dir.path()});
      EXPECT_EQ(r.exitStatus, 0) << r.standardError;
      EXPECT_EQ(r.standardError, ".....\r\n");
      EXPECT_TRUE(readFile(dir / "back.dat") == file);
    }
  }
}

// A GIF through a pipe is held in memory up to 64 MiB.
TEST(AnipackGifColours, APipedGifLongerThan64MiBIsRefused) {
  ScratchDirectory dir;
  std::vector<std::uint8_t> bytes = gifFile(generatedGif());
  bytes.resize((std::size_t{64} << 20) + 1, 0);
  const ProgramResult r = run({.program = ANIPACK,
                               .arguments = {"-", "1", "0", "walk.dat"},
                               .input = std::string(bytes.begin(), bytes.end()),
                               .workingDirectory = dir.path()});
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.standardError,
            "anipack: standard input is longer than 64 MiB through a pipe; give it by name\n");
  EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
