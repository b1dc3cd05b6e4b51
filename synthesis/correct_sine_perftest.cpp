// The correctly rounded sine: its speed against the C library's on the
// synthesis's arguments, how often it asks MPFR, and the long check against
// MPFR (10^8 arguments of the synthesis's kinds, on every processor; about a
// minute). Not part of the test suite.
//
//   build/synthesis/correct_sine_perftest
//   build/synthesis/correct_sine_perftest --benchmark_filter=speed   # without the long check
#include <benchmark/benchmark.h>
#include <mpfr.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "synthesis/correct_sine.h"

namespace {

// n·(y/H) for a picture up to 65535 × 65535 (kind 0), for n < 2^32 (kind 1),
// and n·(y/H)·π for n < 2^32 (kind 2).
double synthesisArgument(std::mt19937_64& random, int kind) {
  const auto height = static_cast<double>(1 + random() % 65535);
  const double omega = static_cast<double>(random() % static_cast<std::uint64_t>(height)) / height;
  const std::uint64_t nLimit = kind == 0 ? 16908284 : std::uint64_t{1} << 32;
  const auto n = static_cast<double>(random() % nLimit);
  return kind == 2 ? n * (omega * 3.141592653589793) : n * omega;
}

const std::vector<double>& pictureArguments() {
  static const std::vector<double> arguments = [] {
    std::mt19937_64 random(441);
    std::vector<double> x(1 << 20);
    for (double& value : x) value = synthesisArgument(random, 0);
    return x;
  }();
  return arguments;
}

template <double (*Sine)(double)>
void speed(benchmark::State& state) {
  const std::vector<double>& x = pictureArguments();
  const std::uint64_t before = correctSineFallbacks();
  for (auto _ : state)
    for (double value : x) benchmark::DoNotOptimize(Sine(value));
  const auto calls = static_cast<double>(state.iterations()) * static_cast<double>(x.size());
  state.counters["sines"] = benchmark::Counter(calls, benchmark::Counter::kIsRate);
  state.counters["mpfr_per_million"] =
      static_cast<double>(correctSineFallbacks() - before) / calls * 1e6;
}

double librarySin(double x) { return std::sin(x); }

BENCHMARK(speed<correctlyRoundedSin>)
    ->Name("speed/correctlyRoundedSin")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(speed<correctlyRoundedCos>)
    ->Name("speed/correctlyRoundedCos")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(speed<librarySin>)->Name("speed/library_sin")->Unit(benchmark::kMillisecond);

double mpfrSin(double x) {
  mpfr_t value;
  mpfr_init2(value, 53);
  mpfr_set_d(value, x, MPFR_RNDN);
  mpfr_sin(value, value, MPFR_RNDN);
  const double result = mpfr_get_d(value, MPFR_RNDN);
  mpfr_clear(value);
  return result;
}

// 10^8 arguments of the three kinds, each thread its own stream, every sine
// against MPFR's.
void agreementWithMpfr(benchmark::State& state) {
  constexpr std::uint64_t ARGUMENTS = 100'000'000;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<std::uint64_t> mismatches{0};
  const std::uint64_t before = correctSineFallbacks();
  for (auto _ : state) {
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
      workers.emplace_back([t, threads, &mismatches] {
        std::mt19937_64 random(7 + t);
        for (std::uint64_t i = t; i < ARGUMENTS; i += threads) {
          const double x = synthesisArgument(random, static_cast<int>(i % 3));
          if (correctlyRoundedSin(x) != mpfrSin(x)) {
            if (mismatches.fetch_add(1) < 10) std::fprintf(stderr, "differs from MPFR: %a\n", x);
          }
        }
        mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
      });
    for (std::thread& worker : workers) worker.join();
  }
  state.counters["arguments"] = static_cast<double>(ARGUMENTS);
  state.counters["mismatches"] = static_cast<double>(mismatches.load());
  state.counters["mpfr_per_million"] =
      static_cast<double>(correctSineFallbacks() - before) / static_cast<double>(ARGUMENTS) * 1e6;
  if (mismatches.load() != 0) state.SkipWithError("correctlyRoundedSin differs from MPFR");
}
BENCHMARK(agreementWithMpfr)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
