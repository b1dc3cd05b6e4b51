// soundpic's units: its option table, the grid and the levels against
// picsound's own tables, the view against sines of known amplitude, and the
// exact fit against sounds synthesised in memory by picsound's formula.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "soundpic/analysis.h"
#include "soundpic/columns_testing.h"
#include "soundpic/exact_fit.h"
#include "soundpic/grid.h"
#include "soundpic/options.h"
#include "soundpic/sound_file.h"
#include "soundpic/view.h"
#include "synthesis/correct_sine.h"
#include "synthesis/synthesis.h"
#include "tool/option_table_testing.h"

namespace {

TEST(SoundpicOptions, EveryOptionInEveryForm) { checkEveryRow(SOUNDPIC_OPTIONS); }

Result<SoundpicCommandLine> parse(std::vector<std::string> arguments) {
  return parseSoundpicCommandLine(arguments);
}

TEST(SoundpicOptions, PicsoundsWordsCarryOver) {
  Result<SoundpicCommandLine> line = parse(
      {"--spectrogram", "--rows=240", "--negate", "--rate=8000", "--normalize", "a.wav", "a.png"});
  ASSERT_TRUE(line) << line.refusal().message;
  const SoundpicOptions& options = line->options;
  EXPECT_TRUE(options.upright && options.smooth && options.scatter && options.negate);
  EXPECT_EQ(options.decibels, SPECTROGRAM_DECIBELS);
  EXPECT_EQ(options.range.low, SPECTROGRAM_LOW);
  EXPECT_FALSE(options.range.high);  // the sound's rate settles it
  EXPECT_EQ(options.height, 240u);
  EXPECT_EQ(line->sound, "a.wav");
  EXPECT_EQ(line->picture, "a.png");
}

TEST(SoundpicOptions, RefusesWhatCannotWork) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--duration=3", "a", "b"}, std::string(DURATION_REFUSAL)},
      {{"--column=4", "--width=5", "a", "b"}, "--column and --width cannot be given together"},
      {{"--height=4", "--rows=5", "a", "b"}, "--height and --rows cannot be given together"},
      {{"a"}, "two names are needed, the sound's and the picture's"},
      {{"a", "b", "c"}, "two names are needed, the sound's and the picture's"},
  };
  for (const auto& [arguments, message] : cases) {
    Result<SoundpicCommandLine> line = parse(arguments);
    ASSERT_FALSE(line) << message;
    EXPECT_EQ(line.refusal().kind, RefusalKind::Usage);
    EXPECT_EQ(line.refusal().message, message);
  }
}

// An MPEG stream begins with an ID3 tag or a frame's sync (eleven bits
// set); a beginning too short to tell counts as one, every other does not.
TEST(SoundFile, StartsLikeMpeg) {
  const std::pair<std::vector<std::uint8_t>, bool> cases[] = {
      {{'I', 'D', '3'}, true},
      {{0xFF, 0xFB, 0x90}, true},
      {{0xFF, 0xE0}, true},
      {{0xFF}, true},
      {{'I'}, true},
      {{'I', 'D'}, true},
      {{0xFF, 0xD0, 0}, false},
      {{'I', 'D', '4'}, false},
      {{'R', 'I', 'F'}, false},
      {{'f', 'L', 'a'}, false},
      {{0xFE, 0xFF, 0xFF}, false},
      {{}, false},
  };
  for (const auto& [first, mpeg] : cases)
    EXPECT_EQ(startsLikeMpeg(first), mpeg) << testing::PrintToString(first);
}

// The rows' frequencies and offsets are picsound's, mirrored with --upright.
TEST(SoundGrid, RowsArePicsoundsRows) {
  for (const bool upright : {false, true}) {
    SoundpicOptions options;
    options.height = 7;
    options.upright = upright;
    options.scatter = true;
    options.range = {100.0, 9000.0, true};
    Result<SoundGrid> grid = soundGrid(options, 22050, 300);
    ASSERT_TRUE(grid);
    const std::vector<double> frequencies =
        rowFrequencies(7, FrequencyRange{100.0, 9000.0, true, 22050});
    for (std::size_t y = 0; y < 7; ++y) {
      const std::size_t row = upright ? 6 - y : y;
      EXPECT_EQ(grid->frequencies[y], frequencies[row]);
      EXPECT_EQ(grid->offsets[y], phaseOffset(row, true));
    }
  }
}

TEST(SoundGrid, RefusesPicsoundsRefusedRanges) {
  SoundpicOptions options;
  options.range.high = 5000.0;
  Result<SoundGrid> grid = soundGrid(options, 8000, 256);
  ASSERT_FALSE(grid);
  EXPECT_EQ(grid.refusal().message, "--high must be at most half the rate, 4000 Hz, not 5000");
  // --spectrogram's top follows the sound's rate, as picsound's follows --rate.
  options = {};
  options.spectrogram = true;
  options.range.low = SPECTROGRAM_LOW;
  grid = soundGrid(options, 8000, 256);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->frequencies.back(),
            rowFrequency(255, 256, FrequencyRange{SPECTROGRAM_LOW, 3600.0, false, 8000}));
}

// Every level of picsound's table, at every scale, comes back as its own
// brightness; and the brightness is clamped, rounded half away from zero,
// and negated last.
TEST(SoundGrid, BrightnessInvertsPicsoundsLevels) {
  for (const std::optional<double> decibels :
       {std::optional<double>(), std::optional(60.0), std::optional(200.0), std::optional(0.5)}) {
    SoundpicOptions options;
    options.decibels = decibels;
    Result<SoundGrid> grid = soundGrid(options, 44100, 256);
    ASSERT_TRUE(grid);
    const LevelTable levels = levelTable(decibels);
    EXPECT_EQ(grid->levels, levels);
    for (const double amplification : {1.0, 0.25, 12.082637789536713})
      for (int v = 0; v < 256; ++v)
        EXPECT_EQ(brightnessOf(levels[v] * amplification, amplification, *grid), v)
            << v << " at " << amplification;
  }
  SoundpicOptions options;
  Result<SoundGrid> grid = soundGrid(options, 44100, 256);
  ASSERT_TRUE(grid);
  EXPECT_EQ(brightnessOf(2.5, 1.0, *grid), 3);
  EXPECT_EQ(brightnessOf(2.4999, 1.0, *grid), 2);
  EXPECT_EQ(brightnessOf(1000.0, 1.0, *grid), 255);
  EXPECT_EQ(brightnessOf(std::nan(""), 1.0, *grid), 0);
  grid->negate = true;
  EXPECT_EQ(brightnessOf(2.5, 1.0, *grid), 252);
  EXPECT_EQ(foundAmplification(510.0, *grid), 2.0);
  EXPECT_EQ(foundAmplification(0.0, *grid), 1.0);
}

// A sound made of `rows` sines (row, amplitude) of the grid, each at its row's
// frequency and a phase of its own, `length` samples.
std::vector<double> sines(const SoundGrid& grid,
                          const std::vector<std::pair<std::size_t, double>>& rows,
                          std::size_t length) {
  std::vector<double> samples(length, 0.0);
  for (const auto& [row, amplitude] : rows)
    for (std::size_t i = 0; i < length; ++i)
      samples[i] += amplitude * correctlyRoundedSin(static_cast<double>(i) * grid.frequencies[row] +
                                                    static_cast<double>(row));
  return samples;
}

// Steady sines at row frequencies come back at their amplitude, within one
// step of brightness, in every column away from the sound's ends; the
// other rows stay dark. The numbers are the same on one thread and on many;
// a window of many blocks (S = 5000) and of one (S = 512) alike.
TEST(View, SinesOfKnownAmplitudeAtRowFrequencies) {
  for (const std::uint32_t s : {512u, 5000u}) {
    SCOPED_TRACE(s);
    SoundpicOptions options;
    options.height = 64;
    options.range = {200.0, 6000.0, false};
    Result<SoundGrid> grid = soundGrid(options, 16000, s);
    ASSERT_TRUE(grid);
    const std::vector<std::pair<std::size_t, double>> rows = {
        {5, 1000.0}, {30, 250.0}, {60, 4000.0}};
    const std::vector<double> samples = sines(*grid, rows, s * 12 + 100);
    const ViewMeasure view(*grid);
    const ColumnWindows windows{s, s / 2, view.windowLength(), 64};
    const auto makeWork = [&]() -> ColumnWork {
      return [&view, scratch = std::vector<double>()](std::size_t, std::span<const double> window,
                                                      std::span<double> out) mutable {
        view.measure(window, out, scratch);
      };
    };
    const std::vector<std::vector<double>> columns = columnsOf(samples, windows, 1, makeWork);
    ASSERT_EQ(columns.size(), 13u);
    for (std::size_t x = 1; x + 2 < columns.size(); ++x)
      for (const auto& [row, amplitude] : rows) {
        EXPECT_NEAR(columns[x][row], amplitude, 1.0) << "column " << x << " row " << row;
        EXPECT_EQ(brightnessOf(columns[x][row], amplitude / 255.0, *grid), 255);
      }
    EXPECT_LT(columns[6][45], 5.0);  // far from every sine
    EXPECT_EQ(columnsOf(samples, windows, 7, makeWork), columns);
  }
}

// A random picture of `width` × `height`, drawn by picsound's formula as
// `shape` says, its samples as picsound writes them.
struct Synthesised {
  PaletteImage image;
  std::vector<double> samples;
};

Synthesised synthesise(const SoundShape& shape, std::uint16_t width, std::uint16_t height,
                       unsigned seed) {
  Synthesised made;
  made.image.width = width;
  made.image.height = height;
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
    made.image.pixels.push_back(static_cast<std::uint8_t>(random() % 256));
  for (std::size_t v = 0; v < 256; ++v) made.image.brightness[v] = static_cast<std::uint8_t>(v);
  const SynthesisPlan plan = planSynthesis(shape, height);
  std::vector<double> sums(shape.samplesPerColumn);
  for (std::size_t x = 0; x < width; ++x) {
    synthesizeColumn(made.image, plan, x, sums);
    for (const double sum : sums) made.samples.push_back(toSample(sum));
  }
  return made;
}

struct RoundTrip {
  std::string name;
  SoundShape shape;
  std::uint32_t rate = 44100;
  std::uint16_t height = 30;
};

class ExactRoundTrip : public testing::TestWithParam<RoundTrip> {};

// With the options picsound was given and nothing clipped, every pixel of
// every sounding row comes back exactly.
TEST_P(ExactRoundTrip, EveryPixelOfEverySoundingRowComesBack) {
  const RoundTrip& trip = GetParam();
  const Synthesised made = synthesise(trip.shape, 12, trip.height, 30);
  SoundpicOptions options;
  options.height = trip.height;
  options.upright = trip.shape.upright;
  options.smooth = trip.shape.smooth;
  options.scatter = trip.shape.scatter;
  options.decibels = trip.shape.decibels;
  if (trip.shape.range)
    options.range = {trip.shape.range->low, trip.shape.range->high, trip.shape.range->logScale};
  Result<SoundGrid> grid = soundGrid(options, trip.rate, trip.shape.samplesPerColumn);
  ASSERT_TRUE(grid) << grid.refusal().message;
  const ExactFit fit(*grid);
  const std::vector<std::vector<double>> columns =
      columnsOf(made.samples, fit.windows(), 3, [&] { return fit.work(); });
  ASSERT_EQ(columns.size(), made.image.width);
  const SynthesisPlan plan = planSynthesis(trip.shape, trip.height);
  std::size_t wrong = 0;
  for (std::size_t x = 0; x < columns.size(); ++x)
    for (std::size_t y = 0; y < trip.height; ++y) {
      const std::size_t row = trip.shape.upright ? trip.height - 1 - y : y;
      if (plan.frequencies[row] == 0.0) {
        EXPECT_EQ(columns[x][y], 0.0);
        continue;
      }
      const int expected = brightnessAt(made.image, plan, x, row);
      const int got = brightnessOf(columns[x][y], trip.shape.amplification, *grid);
      if (got != expected) ++wrong;
      EXPECT_EQ(got, expected) << "column " << x << " row " << y;
      if (wrong > 5) return;
    }
}

SoundShape shapeOf(double amplification, std::uint32_t s) {
  SoundShape shape;
  shape.amplification = amplification;
  shape.samplesPerColumn = s;
  return shape;
}

std::vector<RoundTrip> roundTrips() {
  std::vector<RoundTrip> trips;
  trips.push_back({"seed", shapeOf(1.0, 256)});
  RoundTrip upright{"upright_scatter", shapeOf(2.0, 256)};
  upright.shape.upright = upright.shape.scatter = true;
  trips.push_back(upright);
  RoundTrip linear{"hertz_linear", shapeOf(3.0, 1024)};
  linear.shape.range = FrequencyRange{100.0, 8000.0, false, 44100};
  trips.push_back(linear);
  RoundTrip log{"hertz_log_rate", shapeOf(3.0, 2048), 22050};
  log.shape.range = FrequencyRange{40.0, 8000.0, true, 22050};
  trips.push_back(log);
  RoundTrip smooth{"smooth_column", shapeOf(1.5, 600)};
  smooth.shape.smooth = true;
  trips.push_back(smooth);
  RoundTrip odd{"smooth_odd_column_scatter", shapeOf(2.5, 601)};
  odd.shape.smooth = odd.shape.scatter = true;
  trips.push_back(odd);
  RoundTrip decibels{"spectrogram", shapeOf(20.0, 4096), 44100, 40};
  decibels.shape.upright = decibels.shape.smooth = decibels.shape.scatter = true;
  decibels.shape.decibels = 60.0;
  decibels.shape.range = FrequencyRange{200.0, 12000.0, false, 44100};
  trips.push_back(decibels);
  return trips;
}

INSTANTIATE_TEST_SUITE_P(Modes, ExactRoundTrip, testing::ValuesIn(roundTrips()),
                         [](const testing::TestParamInfo<RoundTrip>& trip) {
                           return trip.param.name;
                         });

// Clipped samples are left out of the fit: a loud column still comes back.
TEST(ExactFit, ClippedSamplesAreLeftOut) {
  const SoundShape shape = shapeOf(60.0, 512);
  const Synthesised made = synthesise(shape, 6, 20, 4);
  std::size_t clipped = 0;
  for (const double s : made.samples) clipped += std::abs(s) == CLIP_LIMIT;
  ASSERT_GT(clipped, 0u);
  SoundpicOptions options;
  options.height = 20;
  Result<SoundGrid> grid = soundGrid(options, 44100, 512);
  ASSERT_TRUE(grid);
  const ExactFit fit(*grid);
  const std::vector<std::vector<double>> columns =
      columnsOf(made.samples, fit.windows(), 2, [&] { return fit.work(); });
  const SynthesisPlan plan = planSynthesis(shape, 20);
  for (std::size_t x = 0; x < columns.size(); ++x)
    for (std::size_t y = 1; y < 20; ++y)
      EXPECT_NEAR(brightnessOf(columns[x][y], 60.0, *grid), brightnessAt(made.image, plan, x, y), 1)
          << x << ", " << y;
}

// A smooth column is fitted over all its samples, its ramp from the column
// before's amplitudes included: with its constant half left out entirely
// (every sample there at the clip limit), column 3 still comes back from
// its ramp alone. Column 4, whose ramp starts from that half's fit, is not
// asked for. The numbers are the same on one thread and on many.
TEST(ExactFit, SmoothColumnsAreFittedOverTheirRamp) {
  SoundShape shape = shapeOf(1.5, 600);
  shape.smooth = true;
  Synthesised made = synthesise(shape, 6, 20, 9);
  std::fill_n(made.samples.begin() + 3 * 600 + 300, 300, CLIP_LIMIT);
  SoundpicOptions options;
  options.height = 20;
  options.smooth = true;
  Result<SoundGrid> grid = soundGrid(options, 44100, 600);
  ASSERT_TRUE(grid);
  const ExactFit fit(*grid);
  const std::vector<std::vector<double>> columns =
      columnsOf(made.samples, fit.windows(), 1, [&] { return fit.work(); });
  ASSERT_EQ(columns.size(), 6u);
  const SynthesisPlan plan = planSynthesis(shape, 20);
  for (std::size_t x = 0; x < columns.size(); ++x)
    for (std::size_t y = 1; y < 20 && x != 4; ++y)
      EXPECT_EQ(brightnessOf(columns[x][y], 1.5, *grid), brightnessAt(made.image, plan, x, y))
          << x << ", " << y;
  EXPECT_EQ(columnsOf(made.samples, fit.windows(), 7, [&] { return fit.work(); }), columns);
}

}  // namespace
