#include "anipack/shared_palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "anipack/frame_colours.h"

namespace {

using Pixels = std::vector<Colour>;
using Rgb = std::tuple<int, int, int>;

Colour rgb(int red, int green, int blue) {
  return Colour{static_cast<std::uint8_t>(blue), static_cast<std::uint8_t>(green),
                static_cast<std::uint8_t>(red)};
}

// The display's 8-bit value of a 6-bit component, written out apart from the
// unit's.
int shown(int sixBit) { return sixBit << 2 | sixBit >> 4; }

Colour shownColour(int red, int green, int blue) {
  return rgb(shown(red), shown(green), shown(blue));
}

SharedPalette paletteOf(const std::vector<Pixels>& frames) {
  ColourHistogram histogram;
  for (const Pixels& frame : frames) histogram.addFrame(frame);
  return buildSharedPalette(histogram);
}

// The palette's colours in use, as 6-bit red, green, blue.
std::set<Rgb> coloursOf(const SharedPalette& palette) {
  std::set<Rgb> colours;
  for (std::size_t p = 0; p < palette.colours; ++p)
    colours.emplace(palette.block[3 * p], palette.block[3 * p + 1], palette.block[3 * p + 2]);
  return colours;
}

struct PackingError {
  double meanSquared = 0;    // over every 8-bit component
  int largestComponent = 0;  // the furthest any component is shown from its own
};

// Every pixel packed by nearest colour to `palette` and shown as the display
// shows it, against the pixel.
PackingError packingError(const SharedPalette& palette, const std::vector<Pixels>& frames) {
  const ColourMap colours = displayedColours(palette.block);
  NearestColours nearest(colours, false);
  PackingError error;
  double sum = 0;
  std::size_t components = 0;
  for (const Pixels& frame : frames) {
    for (const Colour& pixel : frame) {
      const std::uint8_t value = nearest.indexOf(pixel);
      EXPECT_GE(value, COLOUR_BASE);
      EXPECT_LT(value - COLOUR_BASE, static_cast<int>(std::max<std::size_t>(palette.colours, 1)));
      const Colour& packed = colours[value];
      for (const auto& [a, b] :
           {std::pair{pixel.red, packed.red}, std::pair{pixel.green, packed.green},
            std::pair{pixel.blue, packed.blue}}) {
        const int difference = std::abs(a - b);
        sum += difference * difference;
        error.largestComponent = std::max(error.largestComponent, difference);
        ++components;
      }
    }
  }
  error.meanSquared = components == 0 ? 0 : sum / static_cast<double>(components);
  return error;
}

// A photo-like series of many colours: a smooth gradient, a disc crossing
// it, and noise of up to 6 either way in every component.
std::vector<Pixels> manyColourSeries(int frames) {
  std::mt19937 random(4242);
  std::uniform_int_distribution<int> noise(-6, 6);
  std::vector<Pixels> series;
  for (int f = 0; f < frames; ++f) {
    Pixels pixels;
    for (std::size_t y = 0; y < FRAME_HEIGHT; ++y) {
      for (std::size_t x = 0; x < FRAME_WIDTH; ++x) {
        int red = static_cast<int>(40 + x);
        int green = static_cast<int>(30 + 2 * y);
        int blue = static_cast<int>(200 - x / 2 - y);
        const int dx = static_cast<int>(x) - 20 - 15 * f;
        const int dy = static_cast<int>(y) - 50;
        if (dx * dx + dy * dy < 225) {
          red = 230;
          green = 200 - dx * 4;
          blue = 20;
        }
        const auto clamp = [](int v) { return std::clamp(v, 0, 255); };
        pixels.push_back(rgb(clamp(red + noise(random)), clamp(green + noise(random)),
                             clamp(blue + noise(random))));
      }
    }
    series.push_back(pixels);
  }
  return series;
}

TEST(NearestSixBit, TheDisplaysNearestValueTheLowerOfTwo) {
  // The display shows 0, 4, 8 … 60, then 65, 69 … 125, 130 … 190, 195 … 255.
  const std::vector<std::pair<int, int>> cases = {{0, 0},
                                                  {1, 0},
                                                  {2, 0} /* 0 and 4 alike */,
                                                  {3, 1},
                                                  {62, 15},
                                                  {63, 16},
                                                  {127, 31},
                                                  {129, 32},
                                                  {193, 48},
                                                  {253, 62} /* 251 and 255 alike */,
                                                  {254, 63},
                                                  {255, 63}};
  for (const auto& [component, sixBit] : cases)
    EXPECT_EQ(nearestSixBit(static_cast<std::uint8_t>(component)), sixBit) << component;
  EXPECT_EQ(displayComponent(0), 0);
  EXPECT_EQ(displayComponent(16), 65);
  EXPECT_EQ(displayComponent(63), 255);
}

TEST(ColourHistogram, CountsColoursAsTheDisplayHoldsThem) {
  ColourHistogram histogram;
  EXPECT_EQ(histogram.distinctColours(), 0u);
  // 1 and 2 are nearest 0, 3 is nearest 4: two cells of the three colours.
  histogram.addFrame(Pixels{rgb(0, 0, 0), rgb(1, 2, 1), rgb(3, 0, 0), rgb(0, 0, 0)});
  EXPECT_EQ(histogram.distinctColours(), 2u);
  const ColourHistogram::Cell& black = histogram.cells()[0];
  EXPECT_EQ(black.pixels, 3u);
  EXPECT_EQ(black.red, 1u);
  EXPECT_EQ(black.green, 2u);
  const ColourHistogram::Cell& red = histogram.cells()[1 << 12];
  EXPECT_EQ(red.pixels, 1u);
  EXPECT_EQ(red.red, 3u);
}

// Frames counted by several histograms and summed, one by one or by ranges
// of pages on a team of threads, count what one histogram of all of them
// counts, and build the same palette.
TEST(ColourHistogram, SummedCountsAreTheCountsOfAllTheFrames) {
  std::mt19937 random(7);
  std::vector<Pixels> frames(12, Pixels(16000));
  for (Pixels& frame : frames)
    for (Colour& pixel : frame)
      pixel = rgb(static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random() & 0x3F),
                  static_cast<std::uint8_t>(random()));
  ColourHistogram whole;
  for (const Pixels& frame : frames) whole.addFrame(frame);
  std::vector<ColourHistogram> parts(5);
  for (std::size_t f = 0; f < frames.size(); ++f) parts[f % parts.size()].addFrame(frames[f]);
  ColourHistogram oneByOne;
  for (const ColourHistogram& part : parts) oneByOne.add(part);
  std::vector<const ColourHistogram*> all;
  all.reserve(parts.size());
  for (const ColourHistogram& part : parts) all.push_back(&part);
  ThreadTeam team(4);
  ColourHistogram byPages;
  byPages.addAll(all, [&](std::size_t count, const PartWork& work) { team.forEach(count, work); });
  for (const ColourHistogram* summed : {&oneByOne, &byPages}) {
    EXPECT_EQ(summed->distinctColours(), whole.distinctColours());
    EXPECT_EQ(summed->countedKeys(), whole.countedKeys());
    for (std::uint32_t key : whole.countedKeys()) {
      const ColourHistogram::Cell& a = whole.cells()[key];
      const ColourHistogram::Cell& b = summed->cells()[key];
      ASSERT_EQ(std::tie(a.pixels, a.red, a.green, a.blue),
                std::tie(b.pixels, b.red, b.green, b.blue))
          << key;
    }
  }
  const SharedPalette alone = buildSharedPalette(whole);
  const SharedPalette onTeam = buildSharedPalette(
      byPages, [&](std::size_t count, const PartWork& work) { team.forEach(count, work); });
  EXPECT_EQ(alone.block, onTeam.block);
  EXPECT_EQ(alone.colours, onTeam.colours);
}

TEST(DisplayedColours, TheFileValuesColoursAsShown) {
  PaletteBlock block{};
  block[0] = 63;
  block[1] = 32;
  block[2] = 1;
  block[3 * 239] = 16;
  const ColourMap colours = displayedColours(block);
  for (std::size_t value = 0; value < COLOUR_BASE; ++value) {
    EXPECT_EQ(colours[value].red + colours[value].green + colours[value].blue, 0) << value;
  }
  EXPECT_EQ(colours[16].red, 255);
  EXPECT_EQ(colours[16].green, 130);
  EXPECT_EQ(colours[16].blue, 4);
  EXPECT_EQ(colours[255].red, 65);
  EXPECT_EQ(colours[255].blue, 0);
}

TEST(SharedPalette, AtMost240ColoursAreKeptExactly) {
  // 240 distinct colours the display shows as they are, each on a different
  // number of pixels, spread over three frames.
  std::vector<Pixels> frames(3);
  std::set<Rgb> wanted;
  for (int c = 0; c < 240; ++c) {
    const Rgb colour{(c * 7) % 64, (c * 13 + 5) % 64, c / 4};
    wanted.insert(colour);
    for (int copy = 0; copy <= c % 5; ++copy)
      frames[copy % 3].push_back(
          shownColour(std::get<0>(colour), std::get<1>(colour), std::get<2>(colour)));
  }
  ASSERT_EQ(wanted.size(), 240u);
  const SharedPalette palette = paletteOf(frames);
  EXPECT_EQ(palette.colours, 240u);
  EXPECT_EQ(coloursOf(palette), wanted);
  EXPECT_EQ(packingError(palette, frames).largestComponent, 0);
}

TEST(SharedPalette, AtMost240ColoursPackAsNearAsTheDisplayShows) {
  // Colours between the display's: each as near as 6 bits can come, 2 at
  // most (the display's steps are 4 and 5).
  Pixels frame;
  for (int c = 0; c < 200; ++c) frame.push_back(rgb(c, 255 - c, (c * 37) % 256));
  const SharedPalette palette = paletteOf({frame});
  EXPECT_EQ(palette.colours, 200u);
  EXPECT_LE(packingError(palette, {frame}).largestComponent, 2);
}

TEST(SharedPalette, SameColoursSamePaletteWhateverTheOrder) {
  const std::vector<Pixels> series = manyColourSeries(4);
  const SharedPalette first = paletteOf(series);
  EXPECT_EQ(paletteOf(series).block, first.block);
  // The frames in another order, and cut into other frames: the histogram
  // only counts, so the palette depends on the pixels alone.
  EXPECT_EQ(paletteOf({series[2], series[0], series[3], series[1]}).block, first.block);
  Pixels all;
  for (const Pixels& frame : series) all.insert(all.end(), frame.begin(), frame.end());
  const Pixels firstHalf(all.begin(), all.begin() + 12345);
  const Pixels secondHalf(all.begin() + 12345, all.end());
  EXPECT_EQ(paletteOf({secondHalf, firstHalf}).block, first.block);
}

struct SmallCase {
  std::string name;
  std::vector<Pixels> frames;
  std::size_t colours;
  int largestComponentError;  // the most any component may be shown from its own
  std::set<Rgb> palette;      // the palette's colours when the case fixes them
};

SmallCase oneColour() {
  return {"OneColour", {Pixels(500, rgb(200, 100, 50))}, 1, 2, {{49, 25, 12}}};
}

SmallCase allBlack() { return {"AllBlack", {Pixels(16000), Pixels(16000)}, 1, 0, {{0, 0, 0}}}; }

SmallCase noFrames() { return {"NoFrames", {}, 0, 0, {}}; }

// 240 colours on ten pixels each and one more on a single pixel, one step of
// green from one of them: only that pixel is not shown as it is.
SmallCase colours241() {
  SmallCase made{"Colours241", {Pixels{}}, 240, 4, {}};
  for (int c = 0; c < 240; ++c) {
    const Rgb colour{(c % 6) * 12, (c / 6 % 8) * 9, (c / 48) * 15};
    made.palette.insert(colour);
    for (int copy = 0; copy < 10; ++copy)
      made.frames[0].push_back(
          shownColour(std::get<0>(colour), std::get<1>(colour), std::get<2>(colour)));
  }
  made.frames[0].push_back(shownColour(24, 28, 30));  // one step from (24, 27, 30)
  return made;
}

// Two cubes of 5 × 5 × 5 colours far apart, 250 in all: ten merged with a
// neighbour (one step of the display off), none of the palette between the
// cubes.
SmallCase twoClusters() {
  SmallCase made{"TwoClusters", {Pixels{}}, 240, 4, {}};
  for (const Rgb& corner : {Rgb{4, 6, 40}, Rgb{50, 48, 8}})
    for (int r = 0; r < 5; ++r)
      for (int g = 0; g < 5; ++g)
        for (int b = 0; b < 5; ++b)
          made.frames[0].push_back(shownColour(std::get<0>(corner) + r, std::get<1>(corner) + g,
                                               std::get<2>(corner) + b));
  return made;
}

class SmallCases : public testing::TestWithParam<SmallCase> {};

TEST_P(SmallCases, PaletteAndError) {
  const SmallCase& example = GetParam();
  const SharedPalette palette = paletteOf(example.frames);
  EXPECT_EQ(palette.colours, example.colours);
  if (!example.palette.empty()) {
    EXPECT_EQ(coloursOf(palette), example.palette);
  }
  EXPECT_LE(packingError(palette, example.frames).largestComponent, example.largestComponentError);
  // The entries past those in use repeat the first.
  for (std::size_t p = std::max<std::size_t>(palette.colours, 1); p < PALETTE_COLOURS; ++p)
    for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(palette.block[3 * p + c], palette.block[c]);
  if (example.name == "TwoClusters") {
    for (const auto& [red, green, blue] : coloursOf(palette))
      EXPECT_TRUE((red <= 8 && green <= 10 && blue >= 40) || (red >= 50 && blue <= 12))
          << red << " " << green << " " << blue;
  }
}

INSTANTIATE_TEST_SUITE_P(SharedPalette, SmallCases,
                         testing::Values(oneColour(), allBlack(), noFrames(), colours241(),
                                         twoClusters()),
                         [](const testing::TestParamInfo<SmallCase>& smallCase) {
                           return smallCase.param.name;
                         });

TEST(SharedPalette, ManyColoursPackCloselyThroughout) {
  const std::vector<Pixels> series = manyColourSeries(8);
  const SharedPalette palette = paletteOf(series);
  EXPECT_EQ(palette.colours, 240u);
  // Measured 15.49: the noise, uniform over 13 values, has a variance of 14
  // of its own.
  EXPECT_LT(packingError(palette, series).meanSquared, 15.6);
}

}  // namespace
