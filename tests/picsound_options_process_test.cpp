// picsound's options run as a program: each changes what it names in the
// sound it writes (measured in the sound itself: a tone's frequency in hertz,
// a column's length, a ramp, the loudest sample), and what cannot work is
// refused before any prompt or file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <random>
#include <regex>

#include "picsound/refusals_testing.h"
#include "picsound_process_fixtures.h"
#include "synthesis/correct_sine.h"

namespace {

namespace fs = std::filesystem;

std::uint32_t le32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

std::vector<std::int16_t> samplesOf(const std::vector<std::uint8_t>& wav) {
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; 44 + 2 * i + 1 < wav.size(); ++i) samples.push_back(sampleAt(wav, i));
  return samples;
}

// The frequency in hertz, to the DFT's resolution of rate / N, at which the
// spectrum of `samples` is largest.
double dominantFrequency(std::span<const std::int16_t> samples, double rate) {
  const std::size_t n = samples.size();
  double best = 0.0, bestMagnitude = -1.0;
  for (std::size_t k = 1; k <= n / 2; ++k) {
    // Goertzel's recurrence for bin k.
    const double w = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (std::int16_t sample : samples) {
      const double s0 = sample + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double magnitude = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    if (magnitude > bestMagnitude) {
      bestMagnitude = magnitude;
      best = static_cast<double>(k) * rate / static_cast<double>(n);
    }
  }
  return best;
}

// A grey picture `width` columns wide and `height` rows high whose row `row`
// has brightness `brightness` in every column.
std::vector<std::uint8_t> rowPicture(std::uint16_t width, std::uint16_t height, std::size_t row,
                                     std::uint8_t brightness = 255) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height, 0);
  std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(row * width), width, brightness);
  return greyPictureFile(width, height, pixels);
}

// Random brightnesses, a quarter of them black, top row first.
std::vector<std::uint8_t> randomPixels(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> pixels(count);
  for (std::uint8_t& pixel : pixels)
    pixel = random() % 4 == 0 ? 0 : static_cast<std::uint8_t>(random());
  return pixels;
}

// Rows on a range of hertz: the top row at the low frequency, the middle row
// of three halfway on a line or on a log scale; the WAV header carries the
// rate and twice the rate as its bytes per second.
TEST(PicsoundProcess, RowsSoundAtTheirFrequenciesInHertz) {
  struct Case {
    std::size_t row;
    std::vector<std::string> options;
    double hertz;
  };
  const std::vector<std::string> range = {"--rate=8000", "--column=2000", "--high=3000"};
  const Case cases[] = {
      {0, {"--low=1000"}, 1000.0},
      {2, {"--low=1000"}, 3000.0},
      {1, {"--low=1000"}, 2000.0},
      {1, {"--low=1000", "--log"}, 1732.0},  // √(1000 × 3000) = 1732.05
      {1, {"--log", "--low=10"}, 173.0},     // √(10 × 3000) = 173.2
      {1, {"--log"}, 346.0},                 // √(40 × 3000) = 346.4
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    writeFile(dir / "tone.tga", rowPicture(4, 3, c.row));
    std::vector<std::string> arguments = range;
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.insert(arguments.end(), {"--amplification=100", "tone.tga", "tone.wav"});
    SCOPED_TRACE(testing::PrintToString(arguments));
    const ProgramResult r = picsound(dir, arguments);
    ASSERT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_EQ(r.standardOutput, "height: 3\nwidth: 4\nsize of wav file: 16044\n\r25%\r50%\r75%\n");
    const std::vector<std::uint8_t> wav = readFile(dir / "tone.wav");
    ASSERT_EQ(wav.size(), 16044u);
    EXPECT_EQ(le32At(wav, 24), 8000u);
    EXPECT_EQ(le32At(wav, 28), 16000u);
    EXPECT_NEAR(dominantFrequency(samplesOf(wav), 8000.0), c.hertz, 1.0);
  }
}

// The rate alone changes the header and nothing else: the rows keep their
// radians per sample.
TEST(PicsoundProcess, RateAloneChangesOnlyTheHeader) {
  ScratchDirectory dir;
  writeFile(dir / "song.tga", diagonalPicture(30, 9));
  ASSERT_EQ(picsound(dir, {"song", "3"}).exitStatus, 0);
  const ProgramResult r = picsound(dir, {"--rate", "22050", "song.tga", "slow.wav"}, "3\n");
  ASSERT_EQ(r.exitStatus, 0) << r.standardError;
  const std::vector<std::uint8_t> plain = readFile(dir / "song.wav");
  const std::vector<std::uint8_t> slow = readFile(dir / "slow.wav");
  ASSERT_EQ(slow.size(), plain.size());
  EXPECT_EQ(le32At(slow, 24), 22050u);
  EXPECT_EQ(le32At(slow, 28), 44100u);
  EXPECT_TRUE(std::equal(slow.begin() + 32, slow.end(), plain.begin() + 32));
  EXPECT_FALSE(std::equal(slow.begin(), slow.begin() + 32, plain.begin()));
}

// The samples of one lit pixel, written out: S samples per column, the
// sample number counted in them, the phase offset of a scattered row, the
// level of a brightness on a decibel scale.
TEST(PicsoundProcess, ColumnLengthPhaseAndLevelFollowTheirFormulas) {
  struct Case {
    std::vector<std::string> options;
    std::size_t samplesPerColumn;
    std::int64_t offset;  // of row 2
    double level;         // of brightness 200
  };
  const double decibelLevel = 255.0 * correctlyRoundedPow(10.0, (200.0 - 255.0) / 255.0 * 60 / 20);
  const Case cases[] = {
      {{"--column=100"}, 100, 4, 200.0},
      {{"--column", "1"}, 1, 4, 200.0},
      // 0.05 s at 8000 samples per second over three columns: 133.3.
      {{"--duration=0.05", "--rate=8000"}, 133, 4, 200.0},
      {{"--scatter"}, 256, 81006 % 65536, 200.0},
      {{"--decibels=60"}, 256, 4, decibelLevel},
      {{"--column=300", "--scatter", "--decibels=60"}, 300, 81006 % 65536, decibelLevel},
  };
  std::vector<std::uint8_t> pixels(3 * 4, 0);
  pixels[2 * 3 + 1] = 200;  // column 1, row 2: 0.5 radians per sample
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    ScratchDirectory dir;
    writeFile(dir / "dot.tga", greyPictureFile(3, 4, pixels));
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"dot", "7"});
    const ProgramResult r = picsound(dir, arguments);
    ASSERT_EQ(r.exitStatus, 0) << r.standardError;
    const std::size_t s = c.samplesPerColumn;
    EXPECT_TRUE(r.standardOutput.starts_with(
        "height: 4\nwidth: 3\nsize of wav file: " + std::to_string(3 * s * 2 + 44) + "\n"))
        << r.standardOutput;
    const std::vector<std::int16_t> samples = samplesOf(readFile(dir / "dot.wav"));
    ASSERT_EQ(samples.size(), 3 * s);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      std::int16_t expected = 0;
      if (i >= s && i < 2 * s) {
        const auto n = static_cast<double>(static_cast<std::int64_t>(i) + c.offset);
        expected = static_cast<std::int16_t>(correctlyRoundedSin(n * 0.5) * (c.level * 7.0));
      }
      ASSERT_EQ(samples[i], expected) << i;
    }
  }
}

// An upright picture is its mirrored twin: the same sound, byte for byte,
// with every other option too.
TEST(PicsoundProcess, UprightPictureSoundsAsItsMirroredTwin) {
  const std::uint16_t width = 40, height = 30;
  const std::vector<std::uint8_t> pixels = randomPixels(std::size_t{width} * height, 5);
  std::vector<std::uint8_t> mirrored;
  for (std::size_t y = height; y-- > 0;)
    mirrored.insert(mirrored.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y * width),
                    pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * width));
  ScratchDirectory dir;
  writeFile(dir / "picture.tga", greyPictureFile(width, height, pixels));
  writeFile(dir / "twin.tga", greyPictureFile(width, height, mirrored));
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--smooth", "--scatter", "--decibels=50", "--log"}}) {
    SCOPED_TRACE(testing::PrintToString(options));
    std::vector<std::string> upright = {"--upright", "picture.tga", "upright.wav"};
    std::vector<std::string> twin = {"twin.tga", "twin.wav"};
    std::vector<std::string> plain = {"picture.tga", "plain.wav"};
    for (std::vector<std::string>* arguments : {&upright, &twin, &plain}) {
      arguments->insert(arguments->begin(), options.begin(), options.end());
      ASSERT_EQ(picsound(dir, *arguments, "5\n").exitStatus, 0);
    }
    EXPECT_TRUE(readFile(dir / "upright.wav") == readFile(dir / "twin.wav"));
    EXPECT_FALSE(readFile(dir / "upright.wav") == readFile(dir / "plain.wav"));
  }
}

// A low row lit in the middle column of three: without --smooth the sound
// jumps from silence at the column's border; with it, it ramps up over half
// a column and down again over the first half of the next, the ramp
// following the formula.
TEST(PicsoundProcess, SmoothColumnsRampWithoutAStep) {
  std::vector<std::uint8_t> pixels(3 * 100, 0);
  pixels[1 * 3 + 1] = 255;  // column 1, row 1: 0.01 radians per sample
  ScratchDirectory dir;
  writeFile(dir / "tone.tga", greyPictureFile(3, 100, pixels));
  ASSERT_EQ(picsound(dir, {"tone", "100"}).exitStatus, 0);
  ASSERT_EQ(picsound(dir, {"--smooth", "tone.tga", "smooth.wav"}, "100\n").exitStatus, 0);
  const auto largestStep = [](const std::vector<std::int16_t>& samples) {
    int largest = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
      largest = std::max(largest, std::abs(samples[i] - samples[i - 1]));
    return largest;
  };
  const std::vector<std::int16_t> jumping = samplesOf(readFile(dir / "tone.wav"));
  const std::vector<std::int16_t> smooth = samplesOf(readFile(dir / "smooth.wav"));
  ASSERT_EQ(smooth.size(), 768u);
  // 25500 × (0.01 + 1 / 128) and a unit for the truncation.
  EXPECT_GT(largestStep(jumping), 10000);
  EXPECT_LE(largestStep(smooth), 455);
  for (std::size_t i = 0; i < 768; ++i) {
    const std::size_t column = i / 256, j = i % 256;
    double a = 0.0;
    const double r = static_cast<double>(j + 1) / 128.0;
    if (column == 1) a = j < 128 ? 0.0 + (25500.0 - 0.0) * r : 25500.0;
    if (column == 2 && j < 128) a = 25500.0 + (0.0 - 25500.0) * r;
    const double sum = a == 0.0 ? 0.0 : correctlyRoundedSin(static_cast<double>(i + 2) * 0.01) * a;
    ASSERT_EQ(smooth[i], static_cast<std::int16_t>(sum)) << i;
  }
}

// --normalize finds the loudest sample at amplification 1 and makes it
// reach the limit: the sound is byte for byte that of the amplification it
// names, the percent counts both passes, and no clipping line follows.
TEST(PicsoundProcess, NormalizeBringsTheLoudestSampleToTheLimit) {
  const std::uint16_t width = 3, height = 50;
  ScratchDirectory dir;
  writeFile(dir / "song.tga", greyPictureFile(width, height, randomPixels(width * height, 9)));
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--smooth", "--scatter", "--decibels=40", "--column=500"}}) {
    SCOPED_TRACE(testing::PrintToString(options));
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"song", "--normalize"});
    const ProgramResult r = picsound(dir, arguments);
    ASSERT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_TRUE(r.standardOutput.ends_with("\r16%\r33%\r50%\r66%\r83%\n")) << r.standardOutput;
    const std::string lead = "normalized to amplification ";
    ASSERT_TRUE(r.standardError.starts_with(lead)) << r.standardError;
    ASSERT_EQ(std::count(r.standardError.begin(), r.standardError.end(), '\n'), 1);
    const std::string amplification =
        r.standardError.substr(lead.size(), r.standardError.size() - lead.size() - 1);
    const std::vector<std::int16_t> samples = samplesOf(readFile(dir / "song.wav"));
    int loudest = 0;
    for (std::int16_t sample : samples) loudest = std::max(loudest, std::abs(int{sample}));
    EXPECT_GE(loudest, 32699);
    EXPECT_LE(loudest, 32700);

    // The amplification said, as given: the same sound, clipped or not.
    arguments = options;
    arguments.insert(arguments.end(), {"--amplification", amplification, "song.tga", "again.wav"});
    const ProgramResult again = picsound(dir, arguments);
    ASSERT_EQ(again.exitStatus, 0) << again.standardError;
    EXPECT_TRUE(readFile(dir / "again.wav") == readFile(dir / "song.wav"));
  }
}

// Silence has no loudest sample: its amplification is 1.
TEST(PicsoundProcess, NormalizingSilenceKeepsAmplificationOne) {
  ScratchDirectory dir;
  writeFile(dir / "dark.tga", greyPictureFile(2, 3, std::vector<std::uint8_t>(6, 0)));
  const ProgramResult r = picsound(dir, {"--normalize", "dark"});
  EXPECT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(r.standardError, "normalized to amplification 1\n");
}

// A peak so small that 32700 / P is no finite number cannot be given back
// with --amplification: the run is refused before the sound is kept, and an
// earlier sound stays as it was.
TEST(PicsoundProcess, NormalizeThatCannotBeRepeatedIsRefused) {
  ScratchDirectory dir;
  writeFile(dir / "song.tga", greyPictureFile(40, 60, randomPixels(40 * 60, 5)));
  const std::vector<std::uint8_t> earlier = {'o', 'l', 'd'};
  writeFile(dir / "song.wav", earlier);
  const ProgramResult r =
      picsound(dir, {"--log", "--low=1e-310", "--high=1e-309", "--normalize", "song"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(std::regex_match(
      r.standardError, std::regex("the sound's peak, [0-9.e+-]+, is too small to normalize; give "
                                  "--amplification\n")))
      << r.standardError;
  EXPECT_EQ(readFile(dir / "song.wav"), earlier);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"song.tga", "song.wav"}));
  // Standard output gets not even the header.
  const ProgramResult piped =
      picsound(dir, {"--log", "--low=1e-310", "--high=1e-309", "--normalize", "song.tga", "-"});
  EXPECT_EQ(piped.exitStatus, 1);
  EXPECT_EQ(piped.standardOutput, "");
}

// --spectrogram is its six options and --normalize; what is given beside it
// wins, and an amplification replaces --normalize.
TEST(PicsoundProcess, SpectrogramIsItsOptionsByteForByte) {
  ScratchDirectory dir;
  writeFile(dir / "song.tga", greyPictureFile(5, 40, randomPixels(5 * 40, 3)));
  const std::vector<std::string> recipe = {"--upright", "--smooth", "--scatter", "--decibels=60",
                                           "--low=200"};
  const struct {
    std::vector<std::string> spectrogram;
    std::vector<std::string> spelled;
  } cases[] = {
      {{"--spectrogram"}, {"--high=12000", "--normalize"}},
      {{"--spectrogram", "--decibels=80", "--high=9000"},
       {"--high=9000", "--normalize", "--decibels=80"}},
      {{"--spectrogram", "--rate=16000"}, {"--rate=16000", "--high=7200", "--normalize"}},
      {{"--spectrogram", "--amplification=0.5"}, {"--high=12000", "--amplification=0.5"}},
      {{"--spectrogram", "--upright", "--normalize"}, {"--high=12000", "--normalize"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.spectrogram));
    std::vector<std::string> arguments = c.spectrogram;
    arguments.insert(arguments.end(), {"song.tga", "a.wav"});
    const ProgramResult short_ = picsound(dir, arguments);
    ASSERT_EQ(short_.exitStatus, 0) << short_.standardError;
    std::vector<std::string> spelled;
    for (const std::string& option : recipe) {
      const std::string name = option.substr(0, option.find('='));
      bool given = false;
      for (const std::string& other : c.spelled) given |= other.starts_with(name + "=");
      if (!given) spelled.push_back(option);
    }
    spelled.insert(spelled.end(), c.spelled.begin(), c.spelled.end());
    spelled.insert(spelled.end(), {"song.tga", "b.wav"});
    const ProgramResult long_ = picsound(dir, spelled);
    ASSERT_EQ(long_.exitStatus, 0) << long_.standardError;
    EXPECT_EQ(short_.standardError, long_.standardError);
    EXPECT_TRUE(readFile(dir / "a.wav") == readFile(dir / "b.wav"));
  }
  // The second argument's amplification replaces --normalize too.
  fs::copy_file(dir / "song.tga", dir / "base.tga");
  ASSERT_EQ(picsound(dir, {"--spectrogram", "base", "3"}).exitStatus, 0);
  ASSERT_EQ(picsound(dir, {"--upright", "--smooth", "--scatter", "--decibels=60", "--low=200",
                           "--high=12000", "--amplification=3", "base.tga", "c.wav"})
                .exitStatus,
            0);
  EXPECT_TRUE(readFile(dir / "base.wav") == readFile(dir / "c.wav"));

  const ProgramResult twice = picsound(dir, {"--spectrogram", "--spectrogram", "song"});
  EXPECT_EQ(twice.exitStatus, 1);
  EXPECT_EQ(twice.standardError, "--spectrogram is given twice\n");
}

// "-" as the picture of the two-name form is standard input, a TGA or a
// PNG, with the amplification from an option; a picture of another format
// there is named as standard input.
TEST(PicsoundProcess, PictureFromStandardInput) {
  TgaFixture fixture;
  fixture.width = 20;
  fixture.height = 8;
  const ColourMap grey = greyColours();
  fixture.palette.assign(grey.begin(), grey.end());
  fixture.pixels = randomPixels(160, 3);
  const std::vector<std::uint8_t> tga = tgaFile(fixture);
  const std::vector<std::uint8_t> png = pngOf(fixture, 0, 8);
  ScratchDirectory dir;
  writeFile(dir / "song.tga", tga);
  ASSERT_EQ(picsound(dir, {"song", "3"}).exitStatus, 0);
  const std::vector<std::uint8_t> expected = readFile(dir / "song.wav");
  for (const std::vector<std::uint8_t>* picture : {&tga, &png}) {
    const ProgramResult r = picsound(dir, {"-", "piped.wav", "--amplification=3"},
                                     std::string(picture->begin(), picture->end()));
    ASSERT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_EQ(r.standardOutput, sizeReport(8, 20) + "\r5%\r10%\r15%\r20%\r25%\r30%\r35%\r40%\r45%" +
                                    "\r50%\r55%\r60%\r65%\r70%\r75%\r80%\r85%\r90%\r95%\n");
    EXPECT_TRUE(readFile(dir / "piped.wav") == expected);
  }
  // Both ends piped.
  const ProgramResult both =
      picsound(dir, {"--amplification=3", "-", "-"}, std::string(tga.begin(), tga.end()));
  ASSERT_EQ(both.exitStatus, 0) << both.standardError;
  EXPECT_TRUE(both.standardOutput == std::string(expected.begin(), expected.end()));

  const std::vector<std::uint8_t> jpeg = otherFormatPicture(FileFormat::Tiff);
  const ProgramResult refused =
      picsound(dir, {"-", "x.wav", "--normalize"}, std::string(jpeg.begin(), jpeg.end()));
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.standardError,
            "tga file is not of uncompressed palette type\nstandard input is a TIFF picture; "
            "picsound reads TGA, PNG, BMP, JPEG, WebP and GIF pictures: convert - png:-\n");
  const std::vector<std::uint8_t> cutShort = truncated(tga, 10);
  const ProgramResult cut =
      picsound(dir, {"-", "x.wav", "--normalize"}, std::string(cutShort.begin(), cutShort.end()));
  EXPECT_EQ(cut.exitStatus, 1);
  EXPECT_EQ(cut.standardError, "standard input ends inside its 18-byte header\n");
  EXPECT_FALSE(fs::exists(dir / "x.wav"));
}

// PICSOUND_KERNEL picks the kernel; in every mode every kernel writes the
// same sound and says the same, the normalized amplification and the
// clipping line's included.
TEST(PicsoundProcess, EveryKernelWritesTheSameSoundInEveryMode) {
  const std::uint16_t width = 30, height = 60;
  ScratchDirectory dir;
  writeFile(dir / "song.tga", greyPictureFile(width, height, randomPixels(width * height, 21)));
  const std::vector<std::vector<std::string>> modes = {
      {"--upright"},
      {"--column=700"},
      {"--duration=0.5"},
      {"--rate=8000", "--low=100", "--high=4000"},
      {"--log"},
      {"--smooth"},
      {"--scatter"},
      {"--decibels=60"},
      {"--normalize"},
      {"--low=200", "--high=12000", "--log", "--smooth", "--scatter", "--decibels=60", "--upright",
       "--column=300"},
      {"--low=200", "--high=12000", "--log", "--smooth", "--scatter", "--decibels=60",
       "--normalize"},
  };
  for (const std::vector<std::string>& mode : modes) {
    SCOPED_TRACE(testing::PrintToString(mode));
    std::vector<std::string> arguments = mode;
    arguments.insert(arguments.end(), {"song.tga", "song.wav"});
    std::optional<ProgramResult> first;
    std::vector<std::uint8_t> expected;
    for (const std::string kernel : {"plain", "sse2", "avx2", "avx512"}) {
      SCOPED_TRACE(kernel);
      fs::remove(dir / "song.wav");
      const ProgramResult r = run({.program = PICSOUND,
                                   .arguments = arguments,
                                   .input = "40\n",
                                   .workingDirectory = dir.path(),
                                   .environment = {{"PICSOUND_KERNEL", kernel}}});
      if (r.exitStatus == 1 &&
          r.standardError == "PICSOUND_KERNEL=" + kernel + " is not available on this processor\n")
        continue;
      ASSERT_EQ(r.exitStatus, 0) << r.standardError;
      const std::vector<std::uint8_t> wav = readFile(dir / "song.wav");
      if (!first) {
        first = r;
        expected = wav;
        continue;
      }
      EXPECT_EQ(r.standardOutput, first->standardOutput);
      EXPECT_EQ(r.standardError, first->standardError);
      EXPECT_TRUE(wav == expected);
    }
  }
}

// What cannot work is refused with a message and status 1 before any prompt
// and before any file is touched.
TEST(PicsoundProcess, OptionsThatCannotWorkAreRefusedBeforeAnything) {
  for (const PicsoundRefusal& c : picsoundRefusals()) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    ScratchDirectory dir;
    writeFile(dir / "song.tga", middleRowPicture(3, 10));
    writeFile(dir / "song.wav", OLD_SOUND);
    const ProgramResult r = picsound(dir, c.arguments, "2\n");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.standardError, c.message + "\n");
    EXPECT_EQ(r.standardOutput, "\n");  // no prompt; the line end of every run
    EXPECT_EQ(readFile(dir / "song.wav"), OLD_SOUND);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"song.tga", "song.wav"}));
  }
}

// The column a duration asks for, and the size of the sound, are known once
// the picture's width is: refused then, before the size report and before
// the sound file is touched.
TEST(PicsoundProcess, DurationAndSizeThatCannotBeAreRefusedAfterTheHeader) {
  TgaFixture wide;
  wide.width = 65535;
  wide.height = 1;  // the header alone: the refusal comes before the pixels are read
  std::vector<std::uint8_t> header = tgaFile(wide);
  header.resize(18 + 768);
  const struct {
    std::vector<std::uint8_t> picture;
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {middleRowPicture(1, 4),
       {"--duration=10", "--rate=8000", "song", "--amplification=2"},
       "--duration=10 needs more than 65536 samples per column for a picture 1 column wide; "
       "durations up to 8.19 seconds fit"},
      {header,
       {"--column=65536", "song", "2"},
       "a picture 65535 columns wide at 65536 samples per column makes 8589803520 bytes of "
       "samples, more than the 4294967252 a WAV file can hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ScratchDirectory dir;
    writeFile(dir / "song.tga", c.picture);
    writeFile(dir / "song.wav", OLD_SOUND);
    const ProgramResult r = picsound(dir, c.arguments);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.standardError, c.message + "\n");
    EXPECT_EQ(r.standardOutput, "\n");
    EXPECT_EQ(readFile(dir / "song.wav"), OLD_SOUND);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"song.tga", "song.wav"}));
  }
}

// The amplification below 1 that only the option gives, and no prompt for
// it; the help names every option.
TEST(PicsoundProcess, AmplificationOptionTakesAnyPositiveNumberAndHelpNamesEveryOption) {
  ScratchDirectory dir;
  writeFile(dir / "song.tga", middleRowPicture(3, 10));
  const ProgramResult r = picsound(dir, {"song", "--amplification=0.25"});
  ASSERT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(r.standardOutput, sizeReport(10, 3) + "\r33%\r66%\n");
  const std::vector<std::uint8_t> wav = readFile(dir / "song.wav");
  for (std::size_t i = 0; i < 256; ++i)
    ASSERT_EQ(sampleAt(wav, i),
              static_cast<std::int16_t>(correctlyRoundedSin(0.5 * (i + 10.0)) * (255.0 * 0.25)));

  const ProgramResult help = picsound(dir, {"--help"});
  for (const char* option :
       {"--amplification=A", "--normalize", "--upright", "--column=S", "--duration=T", "--rate=R",
        "--low=L", "--high=U", "--log", "--smooth", "--scatter", "--spectrogram", "--decibels=D",
        "-h, --help", "--version"})
    EXPECT_NE(help.standardOutput.find(option), std::string::npos) << option;
}

}  // namespace
