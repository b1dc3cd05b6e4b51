// Column synthesis speed in sines per second: the plain formula as a loop
// (with the correctly rounded sine the synthesis uses, and with the C
// library's for comparison), and the column synthesis with every kernel this
// processor has, on one thread and on every thread picsound would use. Each
// reports how many sines per million MPFR computed for the correctly rounded
// sine; the fast kernels also report the fraction of samples they recomputed
// with the plain loop, at amplifications from 1 to 1e6, and run alone on one
// column of 400 rows (kernel/NAME: nothing gathered, settled or written,
// for comparing kernels on a busy machine; kernel/NAME/ramped: every row
// ramping over half the column, as with smooth edges). Then the sound as a
// run makes it (its peak tracked for the clipping line) on one thread with
// each fast kernel, on one thread and on all, side by side: without options,
// with every option that shapes the synthesis, and normalized (from the
// kept sums, and in two passes for comparison) beside the same sound at the
// amplification normalizing chose.
//
//   build/synthesis/synthesis_perftest
//   build/synthesis/synthesis_perftest --benchmark_filter=mode
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "synthesis/correct_sine.h"
#include "synthesis/kept_sums.h"
#include "synthesis/parallel_synthesis.h"
#include "synthesis/sound_shape.h"
#include "synthesis/synthesis_kernels.h"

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

// `fallbacks`: correctSineFallbacks() before the runs.
void reportSines(benchmark::State& state, const PaletteImage& image, std::uint64_t fallbacks) {
  const double sines = sinesPerRun(image) * static_cast<double>(state.iterations());
  state.counters["sines"] = benchmark::Counter(sines, benchmark::Counter::kIsRate);
  state.counters["mpfr_per_million"] =
      static_cast<double>(correctSineFallbacks() - fallbacks) / sines * 1e6;
}

// The formula written out as the simplest loop, for comparison with the
// one-thread column synthesis, with Sine for its sines.
template <double (*Sine)(double)>
void plainFormula(benchmark::State& state) {
  const PaletteImage& image = benchmarkImage();
  std::vector<double> accumulator(SAMPLES_PER_COLUMN);
  const std::uint64_t fallbacks = correctSineFallbacks();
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
          accumulator[i] = Sine(static_cast<double>(n) * f) * a + accumulator[i];
        }
      }
      benchmark::DoNotOptimize(accumulator.data());
      benchmark::ClobberMemory();
    }
  }
  reportSines(state, image, fallbacks);
}
double librarySin(double x) { return std::sin(x); }

BENCHMARK(plainFormula<correctlyRoundedSin>)
    ->Name("plainFormula")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(plainFormula<librarySin>)
    ->Name("plainFormula/library_sin")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole picture with `kernel` on `threads` threads at `amplification`.
void synthesizeColumnsWith(benchmark::State& state, SynthesisKernel kernel, unsigned threads,
                           double amplification) {
  const PaletteImage& image = benchmarkImage();
  const auto sink = [](std::size_t, std::span<const std::uint8_t> bytes) {
    benchmark::DoNotOptimize(bytes.data());
    return true;
  };
  const SynthesisPlan plan =
      planSynthesis(SoundShape{.amplification = amplification}, image.height);
  SynthesisCounts counts;
  SynthesisOptions options;
  options.counts = &counts;
  const std::uint64_t fallbacks = correctSineFallbacks();
  for (auto _ : state) synthesizeColumns(image, plan, kernel, threads, sink, options);
  reportSines(state, image, fallbacks);
  if (kernel != SynthesisKernel::Plain)
    state.counters["recomputed"] = static_cast<double>(counts.recomputedSamples) /
                                   static_cast<double>(std::max<std::uint64_t>(counts.samples, 1));
}

// The kernel alone: the fast sums of one column of 400 rows (the
// picture's frequencies, amplitudes 1 to 255, no ramp), 256 samples, over
// the first thousand columns in turn; nothing gathered, settled or written.
// `ramped`: every row ramps from another amplitude over the first half of
// the segment, as with smooth edges.
void kernelAlone(benchmark::State& state, SynthesisKernel kernel, bool ramped) {
  constexpr std::size_t ROWS = 400;
  std::vector<RowSteps> steps;
  std::vector<ColumnRow> rows;
  std::mt19937 random(400);
  for (std::size_t y = 0; y < ROWS; ++y) {
    steps.push_back(rowSteps(static_cast<double>(y) / ROWS, static_cast<std::int64_t>(2 * y)));
    const double amplitude = static_cast<double>(1 + random() % 255);
    const double previous = ramped ? static_cast<double>(1 + random() % 255) : amplitude;
    rows.push_back({static_cast<std::uint32_t>(y), amplitude, previous});
  }
  std::vector<double> ratios(SAMPLES_PER_COLUMN + 16);
  const std::size_t ramp = rampSamples(SAMPLES_PER_COLUMN);
  for (std::size_t i = 0; i < ratios.size(); ++i)
    ratios[i] = static_cast<double>(i + 1) / static_cast<double>(ramp);
  SegmentSums sums;
  std::int64_t column = 0;
  for (auto _ : state) {
    FastSegment segment;
    segment.start = static_cast<std::int64_t>(SAMPLES_PER_COLUMN) * (column++ % 1000);
    segment.count = SAMPLES_PER_COLUMN;
    if (ramped) {
      segment.ramp = ramp;
      segment.ratios = ratios.data();
    }
    fastColumnSums(kernel, rows, steps, segment, sums);
    benchmark::DoNotOptimize(sums.data());
    benchmark::ClobberMemory();
  }
  state.counters["sines"] = benchmark::Counter(
      static_cast<double>(ROWS * SAMPLES_PER_COLUMN) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

// How a mode's run makes its sound: at amplification 1, at the amplification
// --normalize chooses (as a run with --amplification=A does), or normalized,
// from the peak pass's kept sums scaled, or in two whole passes as before
// the sums were kept (for comparison).
enum class Amplifying { One, NormalizedValue, Normalize, TwoPasses };

// The shapes of the runs the speed targets compare.
struct ModeShape {
  const char* name;
  SoundShape shape;
  Amplifying amplifying;
};

constexpr std::size_t MODES = 8;

ModeShape modeShape(std::size_t which) {
  // --low=200 --high=12000 --log --smooth --scatter --decibels=60
  SoundShape everyOption;
  everyOption.range = FrequencyRange{200.0, 12000.0, true, 44100};
  everyOption.smooth = true;
  everyOption.scatter = true;
  everyOption.decibels = 60.0;
  const ModeShape modes[MODES] = {
      {"seed", SoundShape{}, Amplifying::One},
      {"every_option", everyOption, Amplifying::One},
      {"amplification_A", SoundShape{}, Amplifying::NormalizedValue},
      {"normalize", SoundShape{}, Amplifying::Normalize},
      {"normalize_two_passes", SoundShape{}, Amplifying::TwoPasses},
      {"every_option_amplification_A", everyOption, Amplifying::NormalizedValue},
      {"every_option_normalize", everyOption, Amplifying::Normalize},
      {"every_option_normalize_two_passes", everyOption, Amplifying::TwoPasses}};
  return modes[which];
}

// The peak at amplification 1 of `shape`'s sound of the benchmark's
// picture, and the amplification --normalize makes of it.
double normalizedAmplificationOf(const SoundShape& shape, SynthesisKernel kernel) {
  const PaletteImage& image = benchmarkImage();
  const SynthesisPlan plan = planSynthesis(shape, image.height);
  double peak = 0.0;
  SynthesisOptions options;
  options.peak = &peak;
  synthesizeColumns(
      image, plan, kernel, 1, [](std::size_t, std::span<const std::uint8_t>) { return true; },
      options);
  return normalizedAmplification(peak);
}

// The whole picture as picsound's run makes it, from its plan: the peak
// tracked for the clipping line, or with --normalize a pass for the peak at
// amplification 1 that keeps its sums, and the sound from them (or from a
// second pass).
void soundAsTheRunMakesIt(benchmark::State& state, SynthesisKernel kernel, unsigned threads,
                          std::size_t which) {
  const PaletteImage& image = benchmarkImage();
  const ModeShape mode = modeShape(which);
  const double normalized = mode.amplifying == Amplifying::NormalizedValue
                                ? normalizedAmplificationOf(mode.shape, kernel)
                                : 1.0;
  const auto sink = [](std::size_t, std::span<const std::uint8_t> bytes) {
    benchmark::DoNotOptimize(bytes.data());
    return true;
  };
  SynthesisCounts counts;
  for (auto _ : state) {
    // The tables too, as a run makes them: the log scale's powers and the
    // decibels' are correctly rounded, by MPFR.
    SynthesisPlan plan = planSynthesis(mode.shape, image.height);
    setAmplification(plan, normalized);
    double peak = 0.0;
    SynthesisOptions options;
    options.counts = &counts;
    options.peak = &peak;
    std::optional<KeptSums> kept;
    if (mode.amplifying == Amplifying::Normalize || mode.amplifying == Amplifying::TwoPasses) {
      if (mode.amplifying == Amplifying::Normalize) {
        kept.emplace(image.width, plan.samplesPerColumn);
        options.keep = &*kept;
      }
      synthesizeColumns(image, plan, kernel, threads, sink, options);
      const double amplification = normalizedAmplification(peak);
      setAmplification(plan, amplification);
      options.peak = nullptr;
      options.keep = nullptr;
      if (kept) {
        kept->scaleTo(amplification);
        options.ahead = &*kept;
      }
    }
    synthesizeColumns(image, plan, kernel, kept ? kept->threadsFor(image.width, threads) : threads,
                      sink, options);
    benchmark::DoNotOptimize(peak);
  }
  const auto samples = static_cast<double>(std::max<std::uint64_t>(counts.samples, 1));
  state.counters["recomputed"] = static_cast<double>(counts.recomputedSamples) / samples;
  state.counters["peak_recomputed"] = static_cast<double>(counts.peakSamples) / samples;
  state.counters["plain_columns"] = static_cast<double>(counts.plainColumns);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const unsigned all = synthesisThreads();
  for (SynthesisKernel kernel : availableKernels()) {
    const std::string name = "synthesizeColumns/" + std::string(kernelName(kernel));
    for (unsigned threads : {1u, all})
      benchmark::RegisterBenchmark((name + "/threads:" + std::to_string(threads)).c_str(),
                                   synthesizeColumnsWith, kernel, threads, 1.0)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  for (SynthesisKernel kernel : availableKernels())
    if (kernel != SynthesisKernel::Plain)
      for (const bool ramped : {false, true})
        benchmark::RegisterBenchmark(
            ("kernel/" + std::string(kernelName(kernel)) + (ramped ? "/ramped" : "")).c_str(),
            kernelAlone, kernel, ramped)
            ->Unit(benchmark::kMicrosecond);
  // How often the fastest kernel falls back, as the sums grow and clip.
  const struct {
    const char* name;
    double value;
  } amplifications[] = {{"1e2", 1e2}, {"1e4", 1e4}, {"1e6", 1e6}};
  for (const auto& amplification : amplifications)
    benchmark::RegisterBenchmark(("recomputed/" + std::string(kernelName(fastestKernel())) +
                                  "/amplification:" + amplification.name)
                                     .c_str(),
                                 synthesizeColumnsWith, fastestKernel(), all, amplification.value)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  // The modes side by side on one thread and on all, each kernel in turn.
  for (SynthesisKernel kernel : availableKernels()) {
    if (kernel == SynthesisKernel::Plain) continue;
    for (unsigned threads : {1u, all})
      for (std::size_t which = 0; which < MODES; ++which)
        benchmark::RegisterBenchmark(("mode/" + std::string(kernelName(kernel)) + "/" +
                                      modeShape(which).name + "/threads:" + std::to_string(threads))
                                         .c_str(),
                                     soundAsTheRunMakesIt, kernel, threads, which)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
