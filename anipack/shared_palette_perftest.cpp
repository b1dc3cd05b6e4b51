// The shared palette's speed and closeness on a photo-like series of 100
// frames of 160 × 100: a sky darkening towards dusk over hills, drifting
// clouds, a shaded ball bouncing across, and a camera's noise in every frame.
// Each run counts the whole series into a histogram, builds the palette and
// packs every frame by nearest colour, as anipack's two reads of the frames
// would; the counter `mse` is the mean squared error of the unpacked frames'
// 8-bit components against the originals.
//
//   build/anipack/shared_palette_perftest
//   build/anipack/shared_palette_perftest --frames [N] > series.ppm
//
// The second form writes the series as binary PPM pictures one after the
// other, for anipack/compare_shared_palette.py to give the same frames to
// ImageMagick.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "anipack/frame_colours.h"
#include "anipack/shared_palette.h"

namespace {

constexpr int SERIES_FRAMES = 100;

using Frame = std::vector<Colour>;  // FRAME_WIDTH × FRAME_HEIGHT, the top row first

double smoothstep(double t) { return t * t * (3 - 2 * t); }

// Value noise: a smooth random field of about one change per unit.
double latticeValue(int x, int y) {
  auto h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<double>((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}

double valueNoise(double x, double y) {
  const double fx = std::floor(x);
  const double fy = std::floor(y);
  const int ix = static_cast<int>(fx);
  const int iy = static_cast<int>(fy);
  const double tx = smoothstep(x - fx);
  const double ty = smoothstep(y - fy);
  const double top = latticeValue(ix, iy) + (latticeValue(ix + 1, iy) - latticeValue(ix, iy)) * tx;
  const double bottom =
      latticeValue(ix, iy + 1) + (latticeValue(ix + 1, iy + 1) - latticeValue(ix, iy + 1)) * tx;
  return top + (bottom - top) * ty;
}

double fractalNoise(double x, double y) {
  double sum = 0;
  double weight = 0.5;
  for (int octave = 0; octave < 4; ++octave) {
    sum += weight * valueNoise(x, y);
    x *= 2;
    y *= 2;
    weight *= 0.5;
  }
  return sum / 0.9375;
}

struct Rgb {
  double red, green, blue;
};

Rgb mix(const Rgb& a, const Rgb& b, double t) {
  return {a.red + (b.red - a.red) * t, a.green + (b.green - a.green) * t,
          a.blue + (b.blue - a.blue) * t};
}

std::uint8_t toComponent(double value) {
  return static_cast<std::uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, value))));
}

// Frame `frame` of a series of `frames`, which the ball crosses once.
Frame seriesFrame(int frame, int frames, std::mt19937& random) {
  const double time = static_cast<double>(frame) / frames;
  const double dusk = 1.0 - 0.2 * time;
  const double ballX = 20 + 120 * time;
  const double ballY = 62 - 22 * std::fabs(std::sin(3 * std::numbers::pi * time));
  constexpr double BALL_RADIUS = 11;
  std::uniform_real_distribution<double> uniform(0.0, 1.0);

  Frame pixels(FRAME_BYTES);
  for (std::size_t y = 0; y < FRAME_HEIGHT; ++y) {
    for (std::size_t x = 0; x < FRAME_WIDTH; ++x) {
      const double fx = static_cast<double>(x);
      const double fy = static_cast<double>(y);
      const double horizon = 58 + 6 * std::sin(fx / 23 + 0.3) + 3 * std::sin(fx / 7.1);
      Rgb colour{};
      if (fy < horizon) {
        const double height = std::pow(fy / horizon, 1.5);
        colour = mix(Rgb{30, 62, 140}, Rgb{238, 168, 112}, height);
        const double sunDistance = std::hypot(fx - 122, fy - 30 - 10 * time);
        const double glow = 0.85 * std::exp(-sunDistance * sunDistance / (2 * 14.0 * 14.0));
        colour = mix(colour, Rgb{255, 226, 170}, glow);
        const double cloud = fractalNoise(fx / 28 + 3 * time, fy / 12);
        colour = mix(colour, Rgb{246, 240, 236}, 0.8 * smoothstep(std::fmax(0.0, cloud - 0.5) * 2));
      } else {
        const double depth = (fy - horizon) / (FRAME_HEIGHT - horizon);
        colour = mix(Rgb{92, 120, 58}, Rgb{42, 82, 30}, depth);
        const double grass = fractalNoise(fx / 6, fy / 3);
        colour = mix(colour, Rgb{140, 128, 70}, 0.5 * grass);
      }
      const double dx = (fx - ballX) / BALL_RADIUS;
      const double dy = (fy - ballY) / BALL_RADIUS;
      if (dx * dx + dy * dy < 1) {
        const double dz = std::sqrt(1 - dx * dx - dy * dy);
        const double light = std::fmax(0.0, -0.45 * dx - 0.55 * dy + 0.7 * dz);
        colour = mix(Rgb{40, 10, 12}, Rgb{214, 44, 34}, 0.2 + 0.8 * light);
        colour = mix(colour, Rgb{255, 250, 240}, std::pow(light, 24));
      }
      // A camera's noise: Gaussian, sigma 3 in each component.
      const double radius = std::sqrt(-2 * std::log(1 - uniform(random)));
      const double angle = 2 * std::numbers::pi * uniform(random);
      const double grain = 3 * radius * std::cos(angle);
      const double tint = 3 * radius * std::sin(angle);
      pixels[y * FRAME_WIDTH + x] = Colour{toComponent(colour.blue * dusk + grain - tint),
                                           toComponent(colour.green * dusk + grain),
                                           toComponent(colour.red * dusk + grain + tint)};
    }
  }
  return pixels;
}

std::vector<Frame> makeSeries(int count) {
  std::mt19937 random(20240611);
  std::vector<Frame> frames;
  frames.reserve(static_cast<std::size_t>(count));
  for (int frame = 0; frame < count; ++frame) frames.push_back(seriesFrame(frame, count, random));
  return frames;
}

const std::vector<Frame>& series() {
  static const std::vector<Frame> made = makeSeries(SERIES_FRAMES);
  return made;
}

ColourHistogram seriesHistogram() {
  ColourHistogram histogram;
  for (const Frame& frame : series()) histogram.addFrame(frame);
  return histogram;
}

// Counting every frame of the series.
void countSeries(benchmark::State& state) {
  for (auto _ : state) {
    ColourHistogram histogram = seriesHistogram();
    benchmark::DoNotOptimize(histogram.distinctColours());
  }
}
BENCHMARK(countSeries)->Unit(benchmark::kMillisecond)->UseRealTime();

// Building the palette from the series' histogram.
void buildPalette(benchmark::State& state) {
  const ColourHistogram histogram = seriesHistogram();
  for (auto _ : state) {
    SharedPalette palette = buildSharedPalette(histogram);
    benchmark::DoNotOptimize(palette.block.data());
  }
  state.counters["distinct"] = static_cast<double>(histogram.distinctColours());
}
BENCHMARK(buildPalette)->Unit(benchmark::kMillisecond)->UseRealTime();

// Building the palette from noise, every 6-bit colour about as common: the
// most cells a histogram can hold.
void buildPaletteOfNoise(benchmark::State& state) {
  ColourHistogram histogram;
  std::mt19937 random(7);
  Frame frame(FRAME_BYTES);
  for (int f = 0; f < SERIES_FRAMES; ++f) {
    for (Colour& pixel : frame)
      pixel = Colour{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                     static_cast<std::uint8_t>(random())};
    histogram.addFrame(frame);
  }
  for (auto _ : state) {
    SharedPalette palette = buildSharedPalette(histogram);
    benchmark::DoNotOptimize(palette.block.data());
  }
  state.counters["distinct"] = static_cast<double>(histogram.distinctColours());
}
BENCHMARK(buildPaletteOfNoise)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole job: count, build, pack every frame; and how close it came.
void packSeries(benchmark::State& state) {
  double squaredError = 0;
  std::size_t colours = 0;
  for (auto _ : state) {
    const ColourHistogram histogram = seriesHistogram();
    const SharedPalette palette = buildSharedPalette(histogram);
    const ColourMap shown = displayedColours(palette.block);
    NearestColours nearest(shown, false);
    FrameBlock packed{};
    squaredError = 0;
    for (const Frame& frame : series()) {
      for (std::size_t i = 0; i < FRAME_BYTES; ++i) packed[i] = nearest.indexOf(frame[i]);
      benchmark::DoNotOptimize(packed.data());
      for (std::size_t i = 0; i < FRAME_BYTES; ++i) {
        const Colour& a = frame[i];
        const Colour& b = shown[packed[i]];
        squaredError += (a.red - b.red) * (a.red - b.red) +
                        (a.green - b.green) * (a.green - b.green) +
                        (a.blue - b.blue) * (a.blue - b.blue);
      }
    }
    colours = palette.colours;
  }
  state.counters["mse"] = squaredError / (3.0 * FRAME_BYTES * SERIES_FRAMES);
  state.counters["colours"] = static_cast<double>(colours);
}
BENCHMARK(packSeries)->Unit(benchmark::kMillisecond)->UseRealTime();

// The nearest of the series' palette for every one of the 2^24 colours: as
// a search of all 240 colours for each (the lowest index keeping a tie),
// and through NearestColours' tables, made anew each time. The counter
// `differing` counts the colours whose indices differ (0).
const ColourMap& seriesColours() {
  static const ColourMap shown = displayedColours(buildSharedPalette(seriesHistogram()).block);
  return shown;
}

Colour colourOfKey(std::uint32_t key) {
  return Colour{static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8),
                static_cast<std::uint8_t>(key >> 16)};
}

std::uint8_t searchEveryColour(const ColourMap& colours, const Colour& colour) {
  std::size_t best = COLOUR_BASE;
  int bestDistance = 1 << 30;
  for (std::size_t index = COLOUR_BASE; index < COLOUR_MAP_ENTRIES; ++index) {
    const int red = colour.red - colours[index].red;
    const int green = colour.green - colours[index].green;
    const int blue = colour.blue - colours[index].blue;
    const int distance = red * red + green * green + blue * blue;
    if (distance < bestDistance) {
      best = index;
      bestDistance = distance;
    }
  }
  return static_cast<std::uint8_t>(best);
}

const std::vector<std::uint8_t>& searchedIndices() {
  static const std::vector<std::uint8_t> indices = [] {
    std::vector<std::uint8_t> all(std::size_t{1} << 24);
    for (std::uint32_t key = 0; key < all.size(); ++key)
      all[key] = searchEveryColour(seriesColours(), colourOfKey(key));
    return all;
  }();
  return indices;
}

void nearestOfAllColoursSearched(benchmark::State& state) {
  std::vector<std::uint8_t> all(std::size_t{1} << 24);
  benchmark::DoNotOptimize(seriesColours().data());
  for (auto _ : state) {
    for (std::uint32_t key = 0; key < all.size(); ++key)
      all[key] = searchEveryColour(seriesColours(), colourOfKey(key));
    benchmark::DoNotOptimize(all.data());
  }
}
BENCHMARK(nearestOfAllColoursSearched)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void nearestOfAllColoursTabled(benchmark::State& state) {
  std::vector<std::uint8_t> all(std::size_t{1} << 24);
  benchmark::DoNotOptimize(seriesColours().data());
  for (auto _ : state) {
    NearestColours nearest(seriesColours(), false);
    for (std::uint32_t key = 0; key < all.size(); ++key)
      all[key] = nearest.indexOf(colourOfKey(key));
    benchmark::DoNotOptimize(all.data());
  }
  std::size_t differing = 0;
  for (std::size_t key = 0; key < all.size(); ++key)
    differing += all[key] != searchedIndices()[key];
  state.counters["differing"] = static_cast<double>(differing);
}
BENCHMARK(nearestOfAllColoursTabled)->Unit(benchmark::kMillisecond)->UseRealTime();

// The series as binary PPM pictures, one after the other, on standard output;
// `count` frames of it (the ball crossing once in any number of frames).
int writeSeries(int count) {
  std::vector<unsigned char> bytes;
  for (const Frame& frame : count == SERIES_FRAMES ? series() : makeSeries(count)) {
    char header[32];
    const int length =
        std::snprintf(header, sizeof header, "P6\n%zu %zu\n255\n", FRAME_WIDTH, FRAME_HEIGHT);
    bytes.insert(bytes.end(), header, header + length);
    for (const Colour& pixel : frame) {
      bytes.push_back(pixel.red);
      bytes.push_back(pixel.green);
      bytes.push_back(pixel.blue);
    }
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) return 1;
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "--frames") == 0) {
    const int count = argc == 3 ? std::atoi(argv[2]) : SERIES_FRAMES;
    if (count < 1) return 2;
    return writeSeries(count);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
