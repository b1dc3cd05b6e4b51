// Fuzzes the fast synthesis against the plain evaluation: a small random
// picture in a random mode, at an amplification from tiny to overflowing,
// through every kernel this processor runs, on one thread and on three. Each
// must give the plain evaluation's bytes and its peak exactly.
//
// The peak is the largest |acc_i|, or not a number when any sum is not one.
//
// The input: a byte of mode flags, the width, the height, the samples per
// column (two bytes), the decibels, the rate, the range's ends (two bytes
// each), the amplification's kind and eight bytes of its value; then the 256
// brightnesses, then the pixels (both repeat what is there, or count up when
// nothing is).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "synthesis/kernel_choice.h"
#include "synthesis/parallel_synthesis.h"
#include "synthesis/synthesis.h"

namespace {

class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint8_t next() { return at_ < data_.size() ? data_[at_++] : 0; }
  std::uint16_t next16() { return static_cast<std::uint16_t>(next() | next() << 8); }
  std::uint64_t next64() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(next()) << (8 * i);
    return value;
  }
  std::span<const std::uint8_t> rest() const { return data_.subspan(std::min(at_, data_.size())); }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// A finite amplification above 0, as the options take one: small, around the
// clipping limit, so large that the sums overflow, or any such double.
double amplificationFrom(std::uint8_t kind, std::uint64_t bits) {
  switch (kind % 4) {
    case 0:
      return static_cast<double>(bits % 4096 + 1) / 256.0;
    case 1:
      return static_cast<double>(bits % 200 + 1);
    case 2:
      return 1e300;
    default: {
      const double value = std::fabs(std::bit_cast<double>(bits));
      return std::isfinite(value) && value > 0.0 ? value : 1.0;
    }
  }
}

constexpr std::uint32_t RATES[] = {8000, 22050, 44100, 48000, 96000};

// The range's ends as the options check them: 0 ≤ L < U ≤ R / 2, L > 0 on a
// log scale.
std::optional<FrequencyRange> rangeFrom(bool wanted, bool logScale, std::uint32_t rate,
                                        std::uint16_t low, std::uint16_t high) {
  if (!wanted) return std::nullopt;
  const double half = rate / 2.0;
  double l = half * (low / 65536.0);
  double u = half * ((high + 1) / 65536.0);
  if (l > u) std::swap(l, u);
  if (logScale && l == 0.0) l = 1.0;
  if (!(l < u)) return std::nullopt;
  return FrequencyRange{l, u, logScale, rate};
}

std::vector<std::uint8_t> plainBytes(const PaletteImage& image, const SynthesisPlan& plan,
                                     double& peak) {
  std::vector<std::uint8_t> bytes;
  std::vector<double> sums(plan.samplesPerColumn);
  std::vector<std::uint8_t> column(2 * sums.size());
  peak = 0.0;
  for (std::size_t x = 0; x < image.width; ++x) {
    synthesizeColumn(image, plan, x, sums);
    for (double sum : sums)
      peak = std::isnan(sum) || std::isnan(peak) ? NAN : std::max(peak, std::fabs(sum));
    encodeSamples(sums, column);
    bytes.insert(bytes.end(), column.begin(), column.end());
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in({data, size});
  const std::uint8_t flags = in.next();
  PaletteImage image;
  image.width = static_cast<std::uint16_t>(in.next() % 8 + 1);
  image.height = static_cast<std::uint16_t>(in.next() % 32 + 1);
  image.rowsBottomUp = (flags & 0x80) != 0;
  SoundShape shape;
  shape.samplesPerColumn = in.next16() % 512 + 1;
  const std::uint8_t decibels = in.next();
  const std::uint32_t rate = RATES[in.next() % std::size(RATES)];
  const std::uint16_t low = in.next16();
  const std::uint16_t high = in.next16();
  const std::uint8_t amplificationKind = in.next();
  shape.amplification = amplificationFrom(amplificationKind, in.next64());
  if ((flags & 0x01) != 0) shape.decibels = decibels % 200 + 1.0;
  shape.upright = (flags & 0x02) != 0;
  shape.smooth = (flags & 0x04) != 0;
  shape.scatter = (flags & 0x08) != 0;
  shape.range = rangeFrom((flags & 0x10) != 0, (flags & 0x20) != 0, rate, low, high);

  const std::span<const std::uint8_t> rest = in.rest();
  for (std::size_t v = 0; v < image.brightness.size(); ++v)
    image.brightness[v] = rest.empty() ? static_cast<std::uint8_t>(v) : rest[v % rest.size()];
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  const std::span<const std::uint8_t> pixels = rest.size() > 256 ? rest.subspan(256) : rest;
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = pixels.empty() ? static_cast<std::uint8_t>(i) : pixels[i % pixels.size()];

  const SynthesisPlan plan = planSynthesis(shape, image.height);
  double expectedPeak = 0.0;
  const std::vector<std::uint8_t> expected = plainBytes(image, plan, expectedPeak);
  for (SynthesisKernel kernel : availableKernels()) {
    for (unsigned threads : {1u, 3u}) {
      std::vector<std::uint8_t> bytes;
      double peak = -1.0;
      SynthesisOptions options;
      options.peak = &peak;
      const auto sink = [&](std::size_t, std::span<const std::uint8_t> column) {
        bytes.insert(bytes.end(), column.begin(), column.end());
        return true;
      };
      require(synthesizeColumns(image, plan, kernel, threads, sink, options) ==
                  SynthesisResult::Complete,
              "every kernel completes the sound");
      require(bytes == expected, "every kernel gives the plain evaluation's bytes");
      require(std::isnan(expectedPeak) ? std::isnan(peak)
                                       : std::bit_cast<std::uint64_t>(peak) ==
                                             std::bit_cast<std::uint64_t>(expectedPeak),
              "every kernel gives the plain evaluation's peak");
    }
  }
  return 0;
}
