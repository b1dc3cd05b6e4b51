// picsound on BMP, JPEG, WebP and GIF pictures, and its --rows and
// --negate: each sounds exactly as a PNG of the pixels it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "picsound_process_fixtures.h"
#include "process.h"
#include "scratch.h"

namespace fs = std::filesystem;

namespace {

// A true-colour PNG of `rgb` (rows from the top).
std::vector<std::uint8_t> rgbPng(std::uint16_t width, std::uint16_t height,
                                 const std::vector<std::uint8_t>& rgb) {
  PngFixture png;
  png.width = width;
  png.height = height;
  png.samples.assign(rgb.begin(), rgb.end());
  return pngFile(png);
}

ProgramResult picsoundWith(const ScratchDirectory& dir, std::vector<std::string> arguments,
                           const std::string& kernel = "") {
  ProgramRun program{
      .program = PICSOUND, .arguments = std::move(arguments), .workingDirectory = dir.path()};
  if (!kernel.empty()) program.environment = {{"PICSOUND_KERNEL", kernel}};
  return run(program);
}

// Every fixture sounds, and reports its size, exactly as the PNG of the
// pixels Pillow reads from it: a JPEG as the PNG of its decoded pixels.
TEST(PicsoundKinds, EachKindSoundsAsThePngOfItsPixels) {
  ScratchDirectory fixturesDir;
  ScratchDirectory dir;
  for (const PictureKindFixture& f : makePictureKindFixtures(fixturesDir.path())) {
    SCOPED_TRACE(f.name);
    writeFile(dir / f.name, f.bytes);
    writeFile(dir / "same.png", rgbPng(f.width, f.height, f.rgb));
    const ProgramResult picture = picsoundWith(dir, {"--amplification=2", f.name, "a.wav"});
    const ProgramResult png = picsoundWith(dir, {"--amplification=2", "same.png", "b.wav"});
    ASSERT_EQ(picture.exitStatus, 0) << picture.standardError;
    ASSERT_EQ(png.exitStatus, 0) << png.standardError;
    EXPECT_EQ(picture.standardOutput, png.standardOutput);
    EXPECT_EQ(picture.standardError, png.standardError);
    EXPECT_TRUE(readFile(dir / "a.wav") == readFile(dir / "b.wav"));
  }
}

// From standard input too: the picture "-" of a JPEG.
TEST(PicsoundKinds, JpegFromStandardInput) {
  ScratchDirectory fixturesDir;
  ScratchDirectory dir;
  const std::vector<PictureKindFixture> fixtures = makePictureKindFixtures(fixturesDir.path());
  const auto jpeg = std::find_if(fixtures.begin(), fixtures.end(),
                                 [](const auto& f) { return f.name == "cjpeg-progressive.jpg"; });
  ASSERT_NE(jpeg, fixtures.end());
  writeFile(dir / "same.png", rgbPng(jpeg->width, jpeg->height, jpeg->rgb));
  const ProgramResult piped = run({.program = PICSOUND,
                                   .arguments = {"--amplification=2", "-", "a.wav"},
                                   .input = std::string(jpeg->bytes.begin(), jpeg->bytes.end()),
                                   .workingDirectory = dir.path()});
  ASSERT_EQ(piped.exitStatus, 0) << piped.standardError;
  ASSERT_EQ(picsoundWith(dir, {"--amplification=2", "same.png", "b.wav"}).exitStatus, 0);
  EXPECT_TRUE(readFile(dir / "a.wav") == readFile(dir / "b.wav"));
}

// The pixels --rows=N and --negate make of brightness rows `b` (from the
// top), as the formula says: target row r takes
// ⌊(2 Σ_y o(y, r) b_y + H) / (2H)⌋ with the overlap
// o(y, r) = max(0, min((y + 1) N, (r + 1) H) − max(y N, r H)).
std::vector<std::uint8_t> rowsByFormula(const std::vector<std::uint8_t>& b, std::uint64_t width,
                                        std::uint64_t h, std::uint64_t n, bool negate) {
  std::vector<std::uint8_t> out(width * n);
  for (std::uint64_t r = 0; r < n; ++r)
    for (std::uint64_t c = 0; c < width; ++c) {
      std::uint64_t sum = 0;
      for (std::uint64_t y = 0; y < h; ++y) {
        const auto high = static_cast<std::int64_t>(std::min((y + 1) * n, (r + 1) * h));
        const auto low = static_cast<std::int64_t>(std::max(y * n, r * h));
        sum += static_cast<std::uint64_t>(std::max<std::int64_t>(0, high - low)) * b[y * width + c];
      }
      const auto v = static_cast<std::uint8_t>((2 * sum + h) / (2 * h));
      out[r * width + c] = negate ? static_cast<std::uint8_t>(255 - v) : v;
    }
  return out;
}

// In every mode and under every kernel, --rows and --negate sound as the
// picture the formula makes, the size report giving N as the height; with
// --upright the mirror comes after them.
TEST(PicsoundKinds, RowsAndNegateSoundAsTheFormulasPicture) {
  const std::uint16_t width = 9, height = 37;
  std::mt19937 random(29);
  std::vector<std::uint8_t> grey(std::size_t{width} * height);
  for (std::uint8_t& v : grey) v = static_cast<std::uint8_t>(random());
  ScratchDirectory dir;
  // A JPEG would do as well; a grey TGA keeps the brightness exact.
  writeFile(dir / "song.tga", greyPictureFile(width, height, grey));
  const std::vector<std::vector<std::string>> modes = {
      {"--amplification=3"},
      {"--amplification=3", "--upright"},
      {"--normalize", "--smooth", "--scatter", "--decibels=60"},
      {"--amplification=2", "--log", "--low=100", "--high=9000", "--upright"},
  };
  const struct {
    std::uint16_t rows;
    bool negate;
  } cases[] = {{1, false}, {12, true}, {37, true}, {100, false}, {100, true}};
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> expected = rowsByFormula(grey, width, height, c.rows, c.negate);
    writeFile(dir / "expected.tga", greyPictureFile(width, c.rows, expected));
    for (const std::vector<std::string>& mode : modes)
      for (const std::string kernel : {"plain", "sse2", "avx2", "avx512"}) {
        SCOPED_TRACE(std::to_string(c.rows) + (c.negate ? " negated " : " ") +
                     testing::PrintToString(mode) + " " + kernel);
        std::vector<std::string> arguments = mode;
        arguments.push_back("--rows=" + std::to_string(c.rows));
        if (c.negate) arguments.push_back("--negate");
        arguments.insert(arguments.end(), {"song.tga", "a.wav"});
        const ProgramResult changed = picsoundWith(dir, arguments, kernel);
        if (changed.exitStatus == 1 && changed.standardError == "PICSOUND_KERNEL=" + kernel +
                                                                    " is not available on this "
                                                                    "processor\n")
          continue;
        ASSERT_EQ(changed.exitStatus, 0) << changed.standardError;
        std::vector<std::string> plain = mode;
        plain.insert(plain.end(), {"expected.tga", "b.wav"});
        const ProgramResult made = picsoundWith(dir, plain, kernel);
        ASSERT_EQ(made.exitStatus, 0) << made.standardError;
        EXPECT_EQ(changed.standardOutput.substr(0, changed.standardOutput.find("size")),
                  "height: " + std::to_string(c.rows) + "\nwidth: " + std::to_string(width) + "\n");
        EXPECT_EQ(changed.standardOutput, made.standardOutput);
        EXPECT_EQ(changed.standardError, made.standardError);
        EXPECT_TRUE(readFile(dir / "a.wav") == readFile(dir / "b.wav"));
      }
  }
}

// A large PNG, whose sums would be started while it is read, waits for
// --rows and --negate: its sound is the formula's picture's all the same.
TEST(PicsoundKinds, RowsAndNegateOfALargePng) {
  const std::uint16_t width = 1024, height = 1024, rows = 300;
  TgaFixture picture;
  picture.width = width;
  picture.height = height;
  std::mt19937 random(300);
  for (Colour& colour : picture.palette)
    colour = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
              static_cast<std::uint8_t>(random())};
  picture.pixels.resize(std::size_t{width} * height);
  for (std::uint8_t& pixel : picture.pixels) pixel = static_cast<std::uint8_t>(random());
  // The brightness rows from the top; the fixture is stored bottom row first.
  std::vector<std::uint8_t> grey(picture.pixels.size());
  for (std::size_t r = 0; r < height; ++r)
    for (std::size_t c = 0; c < width; ++c) {
      const Colour& colour = picture.palette[picture.pixels[(height - 1 - r) * width + c]];
      grey[r * width + c] =
          static_cast<std::uint8_t>((colour.red + colour.green + colour.blue) / 3);
    }
  ScratchDirectory dir;
  writeFile(dir / "big.png", pngOf(picture, 2, 8));
  writeFile(dir / "expected.tga",
            greyPictureFile(width, rows, rowsByFormula(grey, width, height, rows, true)));
  const ProgramResult changed = picsoundWith(
      dir, {"--amplification=1", "--rows=" + std::to_string(rows), "--negate", "big.png", "a.wav"});
  const ProgramResult made = picsoundWith(dir, {"--amplification=1", "expected.tga", "b.wav"});
  ASSERT_EQ(changed.exitStatus, 0) << changed.standardError;
  ASSERT_EQ(made.exitStatus, 0) << made.standardError;
  EXPECT_EQ(changed.standardOutput, made.standardOutput);
  EXPECT_TRUE(readFile(dir / "a.wav") == readFile(dir / "b.wav"));
}

TEST(PicsoundKinds, RowsOutsideTheirRangeAreRefused) {
  ScratchDirectory dir;
  for (const std::string value : {"0", "65536", "x"}) {
    const ProgramResult r = picsoundWith(dir, {"--rows=" + value, "--normalize", "a", "b"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.standardError.rfind("--rows", 0), 0u) << r.standardError;
  }
}

// Headers that claim far more than the file holds are refused within a
// memory limit, after the size report, from a file and from a pipe; a
// progressive JPEG too large to decode is refused from its header.
TEST(PicsoundKinds, HugeClaimedPicturesAreRefusedWithinLittleMemory) {
  ScratchDirectory fixturesDir;
  const std::vector<PictureKindFixture> fixtures = makePictureKindFixtures(fixturesDir.path());
  const auto bytesOf = [&](const std::string& name) {
    return std::find_if(fixtures.begin(), fixtures.end(),
                        [&](const auto& f) { return f.name == name; })
        ->bytes;
  };
  std::vector<std::uint8_t> bmp = truncated(bytesOf("pillow-24.bmp"), 600);
  bmp[18] = bmp[19] = bmp[22] = bmp[23] = 0xFF;
  std::vector<std::uint8_t> progressive = bytesOf("cjpeg-progressive.jpg");
  for (std::size_t at = 2; at + 9 < progressive.size(); ++at)
    if (progressive[at] == 0xFF && progressive[at + 1] == 0xC2) {
      progressive[at + 5] = progressive[at + 7] = 0xFF;
      progressive[at + 6] = progressive[at + 8] = 0xDC;
      break;
    }
  const struct {
    std::vector<std::uint8_t> bytes;
    bool pipe;
    std::string error;
  } cases[] = {
      {bmp, false,
       "standard input is too short: its header declares 12884705334 bytes, the file holds 600\n"},
      {bmp, true, "standard input ends before the last of its 65535 x 65535 pixels\n"},
      {progressive, true,
       "standard input cannot be read: a progressive JPEG of 65500 x 65500 pixels needs more "
       "than 1 GiB to decode\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ScratchDirectory dir;
    writeFile(dir / "big", c.bytes);
    const ProgramResult r = run({.program = PICSOUND,
                                 .arguments = {"--amplification=1", "-", "a.wav"},
                                 .input = c.pipe ? std::string(c.bytes.begin(), c.bytes.end()) : "",
                                 .workingDirectory = dir.path(),
                                 .redirections = c.pipe ? "" : "<big",
                                 .memoryLimitMegabytes = 100});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.standardError, c.error);
    EXPECT_FALSE(fs::exists(dir / "a.wav"));
  }
}

}  // namespace
