// Column synthesis speed in sines per second: the plain formula as a loop,
// the column synthesis on one thread, and on every thread picsound would use.
//
//   build/picsound/synthesis_perftest
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "picsound/parallel_synthesis.h"

namespace {

// Random colours, as in a scanned or drawn picture: almost no pixel is black.
const PaletteImage& benchmarkImage() {
  static const PaletteImage image = [] {
    std::mt19937 random(1000400);
    ColourMap colours{};
    for (Colour& colour : colours)
      colour = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                static_cast<std::uint8_t>(random())};
    PaletteImage made;
    made.width = 240;
    made.height = 400;
    made.rowsBottomUp = true;
    made.brightness = brightnessTable(colours);
    made.pixels.resize(static_cast<std::size_t>(made.width) * made.height);
    for (std::uint8_t& pixel : made.pixels) pixel = static_cast<std::uint8_t>(random());
    return made;
  }();
  return image;
}

double sinesPerRun(const PaletteImage& image) {
  double sines = 0;
  for (std::uint8_t pixel : image.pixels)
    if (image.brightness[pixel] != 0) sines += SAMPLES_PER_COLUMN;
  return sines;
}

void reportSines(benchmark::State& state, const PaletteImage& image) {
  state.counters["sines"] =
      benchmark::Counter(sinesPerRun(image) * state.iterations(), benchmark::Counter::kIsRate);
}

// The formula written out as the simplest loop, for comparison with the
// one-thread column synthesis.
void plainFormula(benchmark::State& state) {
  const PaletteImage& image = benchmarkImage();
  std::vector<double> accumulator(SAMPLES_PER_COLUMN);
  for (auto _ : state) {
    for (std::size_t x = 0; x < image.width; ++x) {
      for (double& value : accumulator) value = 0.0;
      for (std::size_t y = 0; y < image.height; ++y) {
        const std::uint8_t v = image.brightness[pixelAt(image, x, y)];
        if (v == 0) continue;
        const double f = static_cast<double>(y) / image.height;
        const double a = v * 1.0;
        for (std::size_t i = 0; i < SAMPLES_PER_COLUMN; ++i) {
          const auto n = static_cast<std::int64_t>(i + 256 * x + 2 * y);
          accumulator[i] = std::sin(static_cast<double>(n) * f) * a + accumulator[i];
        }
      }
      benchmark::DoNotOptimize(accumulator.data());
      benchmark::ClobberMemory();
    }
  }
  reportSines(state, image);
}
BENCHMARK(plainFormula)->Unit(benchmark::kMillisecond)->UseRealTime();

void synthesizeColumnsOn(benchmark::State& state) {
  const PaletteImage& image = benchmarkImage();
  const auto threads = static_cast<unsigned>(state.range(0));
  const auto sink = [](std::size_t, std::span<const std::uint8_t, COLUMN_BYTES> bytes) {
    benchmark::DoNotOptimize(bytes.data());
    return true;
  };
  for (auto _ : state) synthesizeColumns(image, 1.0, threads, sink);
  reportSines(state, image);
}
BENCHMARK(synthesizeColumnsOn)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(static_cast<std::int64_t>(synthesisThreads()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
