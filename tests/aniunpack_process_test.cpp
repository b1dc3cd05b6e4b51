// aniunpack run as a program: animations packed by anipack back to PNG
// frames and GIFs (read back through libspng and giflib), its refusals,
// usage errors, help and version, and the files it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <thread>
#include <tuple>

#include "decoded_images.h"
#include "fixtures.h"
#include "process.h"
#include "scratch.h"

namespace {

using namespace std::chrono_literals;

const std::string ANIUNPACK = ANIUNPACK_PATH;
const std::string ANIPACK = ANIPACK_PATH;
const std::string USAGE =
    "Usage: aniunpack [--flip] [--delay MS] ANIMATION OUTPUT [m]\n"
    "Try \"aniunpack --help\" for more.\n";

// The display's own colours of pixel values 0..15, as the display documents them.
const Rgb STANDARD[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF}};

ProgramResult aniunpack(const std::vector<std::string>& arguments, const ScratchDirectory& dir) {
  return run({.program = ANIUNPACK, .arguments = arguments, .workingDirectory = dir.path()});
}

// The pixel at `column` of row `row` counted from the top of a bottom-up picture.
std::uint8_t sourcePixel(const TgaFixture& picture, std::size_t column, std::size_t row) {
  return picture.pixels[(picture.height - 1 - row) * picture.width + column];
}

// An 8-bit component after the display's 6 bits: what the round trip keeps.
std::uint8_t throughSixBits(std::uint8_t component) {
  const int six = component >> 2;
  return static_cast<std::uint8_t>(six << 2 | six >> 4);
}

AnimationFixture animationOf(std::uint16_t frames) {
  AnimationFixture fixture;
  fixture.startFrames = frames;
  fixture.frames.resize(frames);
  return fixture;
}

// Frames of noise, which neither PNG nor GIF can make much smaller.
AnimationFixture noiseOf(std::uint16_t frames) {
  AnimationFixture fixture = animationOf(frames);
  std::uint32_t state = 1;
  for (auto& frame : fixture.frames) {
    frame.resize(16000);
    for (auto& b : frame) {
      state = state * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(state >> 24);
    }
  }
  return fixture;
}

DecodedPng pngAt(const std::filesystem::path& path) {
  std::string error;
  std::optional<DecodedPng> png = decodePng(readFile(path), error);
  EXPECT_TRUE(png) << path << ": " << error;
  return png.value_or(DecodedPng{});
}

// "x000.png", "x001.png", …
std::string frameName(std::size_t k) {
  const std::string digits = std::to_string(1000 + k).substr(1);
  return "x" + digits + ".png";
}

// What an earlier run left under frameName(k), to tell it from a new frame.
std::vector<std::uint8_t> oldFrame(std::size_t k) {
  const std::string text = "old frame " + std::to_string(k);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

struct RoundTrip {
  std::uint16_t width, height;
  bool shift;
};

// anipack walk000.tga 2 1 walk.dat [m], then aniunpack --flip back: the
// frames' values are the source pictures' (the middle 160 × 100 of large
// ones), in the display's colours; the GIF holds the same frames in the same
// colours and loops forever.
TEST(AniunpackProcess, RoundTripGivesBackTheSourcePicturesValues) {
  const RoundTrip trips[] = {
      {160, 100, false}, {160, 100, true}, {320, 200, false}, {320, 200, true}};
  for (const RoundTrip& trip : trips) {
    SCOPED_TRACE(std::to_string(trip.width) + " x " + std::to_string(trip.height) +
                 (trip.shift ? " with m" : ""));
    ScratchDirectory dir;
    std::vector<TgaFixture> pictures;
    for (std::uint8_t i = 0; i < 3; ++i) {
      pictures.push_back(numbered(trip.width, trip.height, i));
      writeFile(dir / ("walk00" + std::to_string(i) + ".tga"), tgaFile(pictures.back()));
    }
    std::vector<std::string> pack = {"walk000.tga", "2", "1", "walk.dat"};
    std::vector<std::string> unpack = {"--flip", "walk.dat", "x000.png"};
    if (trip.shift) {
      pack.push_back("m");
      unpack.push_back("m");
    }
    ASSERT_EQ(
        run({.program = ANIPACK, .arguments = pack, .workingDirectory = dir.path()}).exitStatus, 0);
    ProgramResult r = aniunpack(unpack, dir);
    ASSERT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_EQ(r.standardOutput, "3 frames (2 start, 1 loop) written to x000.png \u2026 x002.png\n");
    EXPECT_EQ(r.standardError, "");

    const std::size_t left = (trip.width - 160) / 2, top = (trip.height - 100) / 2;
    std::vector<Rgb> expectedColours(256);
    for (std::size_t value = 0; value < 256; ++value) {
      // With m the source's colour c was packed as c + 16 and comes back as c.
      const std::size_t packed = trip.shift ? (value + 16) % 256 : value;
      const Colour& c = pictures[0].palette[value];
      expectedColours[value] =
          packed < 16 ? STANDARD[packed]
                      : Rgb{throughSixBits(c.red), throughSixBits(c.green), throughSixBits(c.blue)};
    }
    std::vector<DecodedPng> frames;
    for (std::size_t k = 0; k < 3; ++k) {
      frames.push_back(pngAt(dir / ("x00" + std::to_string(k) + ".png")));
      const DecodedPng& png = frames.back();
      ASSERT_EQ(png.width, 160u);
      ASSERT_EQ(png.height, 100u);
      EXPECT_TRUE(png.indexed);
      EXPECT_EQ(png.bitDepth, 8u);
      EXPECT_EQ(png.palette, expectedColours);
      ASSERT_EQ(png.pixels.size(), 16000u);
      for (std::size_t row = 0; row < 100; ++row)
        for (std::size_t column = 0; column < 160; ++column) {
          const std::uint8_t source = sourcePixel(pictures[k], left + column, top + row);
          // Without m, values 0..15 are the display's own and stay as packed.
          ASSERT_EQ(png.pixels[row * 160 + column], source) << k << ": " << column << "," << row;
        }
    }

    std::vector<std::string> toGif = unpack;
    toGif[2] = "walk.GIF";
    r = aniunpack(toGif, dir);
    ASSERT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_EQ(r.standardOutput, "3 frames (2 start, 1 loop) written to walk.GIF\n");
    std::string error;
    std::optional<DecodedGif> gif = decodeGif(readFile(dir / "walk.GIF"), error);
    ASSERT_TRUE(gif) << error;
    EXPECT_EQ(gif->width, 160);
    EXPECT_EQ(gif->height, 100);
    EXPECT_EQ(gif->loopCount, 0u);
    EXPECT_EQ(gif->globalColours, expectedColours);
    ASSERT_EQ(gif->frames.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_FALSE(gif->frames[k].localColours);
      EXPECT_EQ(gif->frames[k].delay, 10);  // the default 100 ms
      EXPECT_EQ(gif->frames[k].pixels, frames[k].pixels) << k;
    }
  }
}

// Frames numbered from 001 or 195 count with carry, as anipack counts its
// pictures: the frames written are packed again byte for byte.
TEST(AniunpackProcess, FrameNamesCountWithCarryAndPackAgain) {
  AnimationFixture animation = animationOf(12);
  animation.startFrames = 12;
  for (std::size_t k = 0; k < 12; ++k)
    animation.frames[k].assign(16000, static_cast<std::uint8_t>(16 + k));
  const std::vector<std::uint8_t> file = animationFile(animation);
  for (const auto& [first, last, ninth] : {std::tuple{"f001.png", "f012.png", "f010.png"},
                                           std::tuple{"f195.png", "f206.png", "f204.png"}}) {
    SCOPED_TRACE(first);
    ScratchDirectory dir;
    writeFile(dir / "walk.dat", file);
    const ProgramResult r = aniunpack({"walk.dat", first}, dir);
    ASSERT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_EQ(r.standardOutput, "12 frames (12 start, 0 loop) written to " + std::string(first) +
                                    " \u2026 " + last + "\n");
    EXPECT_EQ(pngAt(dir / ninth).pixels, std::vector<std::uint8_t>(16000, 16 + 9));
    ASSERT_EQ(run({.program = ANIPACK,
                   .arguments = {first, "12", "0", "back.dat"},
                   .workingDirectory = dir.path()})
                  .exitStatus,
              0);
    EXPECT_EQ(readFile(dir / "back.dat"), file);
  }
}

// aniunpack's GIF packed again by anipack gives back the animation byte for
// byte, with and without m on both sides, through files and through pipes,
// the display's own colours and all.
TEST(AniunpackProcess, GifPackedAgainGivesBackTheAnimation) {
  for (bool shift : {false, true}) {
    SCOPED_TRACE(shift ? "with m" : "without m");
    ScratchDirectory dir;
    AnimationFixture noise = noiseOf(5);
    for (std::size_t at = 0; at < 720; ++at)
      noise.palette.push_back(static_cast<std::uint8_t>(at * 7 % 64));
    writeFile(dir / "walk.dat", animationFile(noise));
    std::vector<std::string> unpack = {"walk.dat", "walk.gif"};
    std::vector<std::string> pack = {"walk.gif", "5", "0", "back.dat"};
    if (shift) {
      unpack.push_back("m");
      pack.push_back("m");
    }
    ASSERT_EQ(aniunpack(unpack, dir).exitStatus, 0);
    ProgramResult r = run({.program = ANIPACK, .arguments = pack, .workingDirectory = dir.path()});
    EXPECT_EQ(r.exitStatus, 0) << r.standardError;
    EXPECT_TRUE(readFile(dir / "back.dat") == readFile(dir / "walk.dat"));
  }
}

// Without --flip the first stored row is the top: a bottom-up source comes
// out upside down, exactly.
TEST(AniunpackProcess, WithoutFlipTheFirstStoredRowIsTheTop) {
  ScratchDirectory dir;
  const TgaFixture picture = numbered(160, 100, 5);
  writeFile(dir / "walk000.tga", tgaFile(picture));
  ASSERT_EQ(run({.program = ANIPACK,
                 .arguments = {"walk000.tga", "1", "0", "walk.dat"},
                 .workingDirectory = dir.path()})
                .exitStatus,
            0);
  ProgramResult r = aniunpack({"walk.dat", "y000.png"}, dir);
  ASSERT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(r.standardOutput, "1 frame (1 start, 0 loop) written to y000.png\n");
  EXPECT_EQ(pngAt(dir / "y000.png").pixels, picture.pixels);  // stored order
}

// The GIF's delay: the default, the nearest 10 ms, at least 10 ms, the most.
TEST(AniunpackProcess, GifDelayIsKeptInHundredths) {
  ScratchDirectory dir;
  writeFile(dir / "walk.dat", animationFile(animationOf(2)));
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"walk.dat", "a.gif"}, 10},
      {{"--delay", "1", "walk.dat", "a.gif"}, 1},
      {{"--delay", "84", "walk.dat", "a.gif"}, 8},
      {{"--delay", "85", "walk.dat", "a.gif"}, 9},
      {{"--delay", "655350", "walk.dat", "a.gif"}, 65535},
      // Either form, anywhere.
      {{"--delay=50", "walk.dat", "a.gif"}, 5},
      {{"walk.dat", "a.gif", "--delay=120"}, 12},
      {{"walk.dat", "--delay", "30", "a.gif"}, 3},
  };
  for (const auto& [arguments, hundredths] : cases) {
    ProgramResult r = aniunpack(arguments, dir);
    ASSERT_EQ(r.exitStatus, 0) << r.standardError;
    std::string error;
    std::optional<DecodedGif> gif = decodeGif(readFile(dir / "a.gif"), error);
    ASSERT_TRUE(gif) << error;
    ASSERT_EQ(gif->frames.size(), 2u);
    EXPECT_EQ(gif->frames[1].delay, hundredths) << testing::PrintToString(arguments);
  }
}

struct Refusal {
  const char* what;
  std::vector<std::string> arguments;
  std::function<void(const ScratchDirectory&)> setUp;
  int status;
  std::string message;  // the whole standard error, "DIR/" standing for the directory
};

void writeAnimation(const ScratchDirectory& dir, const std::string& name,
                    const std::vector<std::uint8_t>& bytes) {
  writeFile(dir / name, bytes);
}

// Each refusal comes before any output exists: the directory is left as it was.
TEST(AniunpackProcess, RefusalsWriteNothing) {
  const std::vector<std::uint8_t> good = animationFile(animationOf(3));
  AnimationFixture bright = animationOf(1);
  bright.palette.assign(720, 63);
  bright.palette[5] = 64;
  const Refusal refusals[] = {
      {"a file of no known format given by mistake",
       {"notes.txt", "x000.png"},
       [](auto& dir) {
         const std::string text = "notes, not an animation\n";
         writeFile(dir / "notes.txt", std::vector<std::uint8_t>(text.begin(), text.end()));
       },
       1,
       "aniunpack: notes.txt is not an animation file: it does not start with \"MURVO\" and "
       "byte 0x1A\n"},
      {"cut short",
       {"walk.dat", "walk.gif"},
       [&](auto& dir) { writeAnimation(dir, "walk.dat", truncated(good, 30000)); },
       1,
       "aniunpack: walk.dat is cut short: it holds 30000 bytes, where its 3 frames (3 start, 0 "
       "loop) take 48778\n"},
      {"no frames",
       {"walk.dat", "walk.gif"},
       [](auto& dir) { writeAnimation(dir, "walk.dat", animationFile(animationOf(0))); },
       1,
       "aniunpack: walk.dat holds no frames (0 start, 0 loop); there is nothing to unpack\n"},
      {"a size table that disagrees",
       {"walk.dat", "x000.png"},
       [&](auto& dir) { writeAnimation(dir, "walk.dat", withByte(good, 56, 0x7F)); },
       1,
       "aniunpack: walk.dat gives frame block 2 as 15999 bytes, not 16000\n"},
      {"a palette the display cannot show",
       {"walk.dat", "x000.png"},
       [&](auto& dir) { writeAnimation(dir, "walk.dat", animationFile(bright)); },
       1,
       "aniunpack: walk.dat: the blue component of colour 17 is 64, more than the display's 63\n"},
      {"missing",
       {"walk.dat", "x000.png"},
       [](auto&) {},
       1,
       "aniunpack: could not open walk.dat: No such file or directory\n"},
      {"a directory",
       {"walk.dat", "x000.png"},
       [](auto& dir) { std::filesystem::create_directory(dir / "walk.dat"); },
       1,
       "aniunpack: walk.dat is a directory, not an animation file\n"},
      {"a FIFO, which is not waited on",
       {"walk.dat", "x000.png"},
       [](auto& dir) { ASSERT_EQ(::mkfifo((dir / "walk.dat").c_str(), 0600), 0); },
       1,
       "aniunpack: walk.dat is not a regular file; an animation is read from a file of its own\n"},
      {"the GIF is the animation",
       {"walk.gif", "./walk.gif"},
       [&](auto& dir) { writeAnimation(dir, "walk.gif", good); },
       1,
       "aniunpack: the output ./walk.gif is the animation file walk.gif; it would be overwritten "
       "while it is read\n"},
      {"the GIF links to the animation",
       {"walk.dat", "out.gif"},
       [&](auto& dir) {
         writeAnimation(dir, "walk.dat", good);
         std::filesystem::create_symlink("walk.dat", dir / "out.gif");
       },
       1,
       "aniunpack: the output out.gif is the animation file walk.dat; it would be overwritten "
       "while it is read\n"},
      {"a frame name is a hard link to the animation",
       {"walk.dat", "x000.png"},
       [&](auto& dir) {
         writeAnimation(dir, "walk.dat", good);
         std::filesystem::create_hard_link(dir / "walk.dat", dir / "x002.png");
       },
       1,
       "aniunpack: the output x002.png is the animation file walk.dat; it would be overwritten "
       "while it is read\n"},
      {"a GIF through a folder that does not exist",
       {"in.gif", "nosuchdir/../in.gif"},
       [&](auto& dir) { writeAnimation(dir, "in.gif", good); },
       1,
       "aniunpack: could not create nosuchdir/../in.gif: No such file or directory\n"},
      {"frames through a folder that does not exist",
       {"in003.png", "nosuchdir/../in000.png"},
       [&](auto& dir) { writeAnimation(dir, "in003.png", good); },
       1,
       "aniunpack: could not create nosuchdir/../in000.png: No such file or directory\n"},
      {"two frame names linked to one file",
       {"walk.dat", "f000.png"},
       [&](auto& dir) {
         writeAnimation(dir, "walk.dat", good);
         std::filesystem::create_symlink("f000.png", dir / "f001.png");
       },
       2,
       "aniunpack: frames 0 and 1 would be written to one file (f000.png and f001.png); each "
       "frame needs a file of its own\n"},
      {"two frame names hard-linked",
       {"walk.dat", "f000.png"},
       [](auto& dir) {
         writeAnimation(dir, "walk.dat", animationFile(animationOf(4)));
         writeFile(dir / "f002.png", {1});
         std::filesystem::create_hard_link(dir / "f002.png", dir / "f003.png");
       },
       2,
       "aniunpack: frames 2 and 3 would be written to one file (f002.png and f003.png); each "
       "frame needs a file of its own\n"},
      {"a template without a dot",
       {"walk.dat", "frames"},
       [&](auto& dir) { writeAnimation(dir, "walk.dat", good); },
       2,
       "aniunpack: the template name \"frames\" has no \".\" in its file name; the frames are "
       "numbered in the three characters before it (as in walk000.png)\n"},
      {"a template too short",
       {"walk.dat", "dir.v2/ab.png"},
       [&](auto& dir) { writeAnimation(dir, "walk.dat", good); },
       2,
       "aniunpack: the template name \"dir.v2/ab.png\" has fewer than three characters before the "
       "first \".\" of its file name; the frames are numbered in those three (as in "
       "walk000.png)\n"},
      {"counting into a dot",
       {"walk.dat", "x00-.png"},
       [&](auto& dir) { writeAnimation(dir, "walk.dat", good); },
       2,
       "aniunpack: the template name \"x00-.png\" cannot number 3 frames: counting turns its "
       "\"-\" into \".\"; use digits before the first \".\" (as in walk000.png)\n"},
      {"a name that counts in letters",
       {"walk.dat", "out.png"},
       [&](auto& dir) { writeAnimation(dir, "walk.dat", good); },
       2,
       "aniunpack: give a name with three digits before the first '.', such as frame000.png\n"},
      {"a name that counts in other characters",
       {"walk.dat", "f1-9.png"},
       [&](auto& dir) { writeAnimation(dir, "walk.dat", good); },
       2,
       "aniunpack: give a name with three digits before the first '.', such as frame000.png\n"},
      {"more frames than names",
       {"walk.dat", "x000.png"},
       [](auto& dir) { writeAnimation(dir, "walk.dat", animationFile(animationOf(1001))); },
       2,
       "aniunpack: walk.dat holds 1001 frames, but PNG frame names count in three characters, "
       "which name at most 1000; write them as one GIF (an output ending in .gif)\n"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    ScratchDirectory dir;
    refusal.setUp(dir);
    const std::vector<std::string> before = dir.entries();
    ProgramResult r = aniunpack(refusal.arguments, dir);
    EXPECT_EQ(r.exitStatus, refusal.status);
    EXPECT_EQ(r.standardError, refusal.message);
    EXPECT_EQ(r.standardOutput, "");
    EXPECT_EQ(dir.entries(), before);
  }
}

// A picture given where the animation belongs is named for what it is, the
// pictures the tools read as well as the others; nothing is written.
TEST(AniunpackProcess, APictureGivenByMistakeIsNamed) {
  TgaFixture small;
  small.width = 2;
  small.height = 2;
  small.topDown = true;
  small.pixels = {0, 1, 2, 3};
  const std::pair<std::vector<std::uint8_t>, std::string> pictures[] = {
      {otherFormatPicture(FileFormat::Gif), "GIF"},
      {otherFormatPicture(FileFormat::Jpeg), "JPEG"},
      {otherFormatPicture(FileFormat::Bmp), "BMP"},
      {otherFormatPicture(FileFormat::Tiff), "TIFF"},
      {otherFormatPicture(FileFormat::WebP), "WebP"},
      {pngOf(small, 3, 8), "PNG"},
      {tgaFile(numbered(160, 100, 0)), "TGA"},
      {tgaOf(small, TgaKind{10, 24, 0, 0x20}), "TGA"},
  };
  for (const auto& [bytes, word] : pictures) {
    SCOPED_TRACE(word);
    for (const char* output : {"x000.png", "walk.gif"}) {
      ScratchDirectory dir;
      writeFile(dir / "walk000.tga", bytes);
      ProgramResult r = aniunpack({"walk000.tga", output}, dir);
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_EQ(r.standardError,
                "aniunpack: walk000.tga is a " + word + " picture, not an animation file\n");
      EXPECT_EQ(r.standardOutput, "");
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"walk000.tga"});
    }
  }
}

TEST(AniunpackProcess, UsageErrorsEndWithStatus2AndTheUsage) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "an animation file and an output are needed"},
      {{"walk.dat"}, "an output is needed after the animation file"},
      {{"--slow", "walk.dat", "x.gif"}, "unknown option --slow"},
      {{"--delay", "0", "walk.dat", "x.gif"},
       "--delay must be a whole number of milliseconds from 1 to 655350, not 0"},
      {{"walk.dat", "x.gif", "--delay=50", "--delay=60"}, "--delay is given twice"},
      {{"walk.dat", "x.gif", "n"}, "the third operand can only be \"m\", not \"n\""},
      {{"walk.dat", "x.gif", "m", "-x"}, "too many operands: \"-x\" is one too many"},
  };
  for (const auto& [arguments, message] : cases) {
    ScratchDirectory dir;
    writeFile(dir / "walk.dat", animationFile(animationOf(1)));
    ProgramResult r = aniunpack(arguments, dir);
    EXPECT_EQ(r.exitStatus, 2) << message;
    EXPECT_EQ(r.standardError, "aniunpack: " + message + "\n" + USAGE);
    EXPECT_EQ(r.standardOutput, "");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"walk.dat"});
  }
}

TEST(AniunpackProcess, HelpAndVersionAnswerOnStandardOutput) {
  ScratchDirectory dir;
  ProgramResult help = aniunpack({"--help"}, dir);
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(help.standardOutput.starts_with(
      "Usage: aniunpack [--flip] [--delay MS] ANIMATION OUTPUT [m]\n"))
      << help.standardOutput;
  EXPECT_EQ(help.standardError, "");
  ProgramResult version = aniunpack({"--flip", "--version"}, dir);
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_TRUE(
      std::regex_match(version.standardOutput, std::regex("aniunpack [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.standardOutput;
  EXPECT_TRUE(dir.entries().empty());
}

// Earlier frames x000.png … of `count` frames, each its own bytes.
void writeOldFrames(const ScratchDirectory& dir, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) writeFile(dir / frameName(k), oldFrame(k));
}

// The hidden names in `dir`: temporary files left behind.
std::vector<std::string> hiddenEntries(const ScratchDirectory& dir) {
  std::vector<std::string> hidden;
  for (const std::string& name : dir.entries())
    if (name.starts_with(".")) hidden.push_back(name);
  return hidden;
}

struct FailedSet {
  const char* what;
  std::optional<int> fileSizeLimit;
  std::function<void(const ScratchDirectory&)> setUp;
  std::string message;
};

// A frame that cannot be written, after others that could: no frame has
// been put in place yet, so the earlier frames keep their bytes, a name of
// another frame stays, and no new or temporary file is left.
TEST(AniunpackProcess, AFrameThatCannotBeWrittenLeavesTheEarlierFramesAsTheyWere) {
  AnimationFixture blankThenNoise = animationOf(3);
  blankThenNoise.frames[2] = noiseOf(1).frames[0];
  const FailedSet cases[] = {
      {"a directory has the name of the fourth frame", std::nullopt,
       [](auto& dir) {
         writeFile(dir / "walk.dat", animationFile(animationOf(5)));
         std::filesystem::create_directory(dir / "x003.png");
         writeFile(dir / "x005.png", {'k', 'e', 'e', 'p'});
       },
       "aniunpack: could not create x003.png: Is a directory; no file is changed\n"},
      {"the third frame does not fit under the file-size limit", 8,
       [&](auto& dir) { writeFile(dir / "walk.dat", animationFile(blankThenNoise)); },
       "aniunpack: could not write x002.png: File too large; no file is changed\n"},
  };
  for (const FailedSet& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    writeOldFrames(dir, 3);
    c.setUp(dir);
    const std::vector<std::string> before = dir.entries();
    ProgramResult r = run({.program = ANIUNPACK,
                           .arguments = {"walk.dat", "x000.png"},
                           .workingDirectory = dir.path(),
                           .fileSizeLimit = c.fileSizeLimit});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.standardError, c.message);
    EXPECT_EQ(r.standardOutput, "");
    EXPECT_EQ(dir.entries(), before);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(readFile(dir / frameName(k)), oldFrame(k)) << k;
  }
}

// Another user's writable frame file is written in place: it keeps its
// owner, group, mode and inode. As that cannot be taken back it is written
// only once every other frame is complete, so a failure leaves it as it was.
TEST(AniunpackProcess, AnotherUsersFrameIsWrittenInPlaceOnlyOnceTheOthersAreComplete) {
  if (std::string why = whyNoOtherUser(); !why.empty()) GTEST_SKIP() << why;
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "the last frame cannot be written" : "every frame is written");
    ScratchDirectory dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    writeFile(dir / "walk.dat", animationFile(animationOf(4)));
    writeOldFrames(dir, 3);
    for (const char* own : {"x001.png", "x002.png"})
      ASSERT_EQ(::chown((dir / own).c_str(), OTHER_USER_ID, OTHER_GROUP_ID), 0);
    ASSERT_EQ(::chown((dir / "x000.png").c_str(), 4242, 4343), 0);
    std::filesystem::permissions(dir / "x000.png", std::filesystem::perms(0666));
    if (fails) std::filesystem::create_directory(dir / "x003.png");
    struct stat before {};
    ::stat((dir / "x000.png").c_str(), &before);
    ProgramResult r = run({.program = ANIUNPACK,
                           .arguments = {"walk.dat", "x000.png"},
                           .workingDirectory = dir.path(),
                           .asOtherUser = true});
    struct stat after {};
    ::stat((dir / "x000.png").c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 4242u);
    EXPECT_EQ(after.st_gid, 4343u);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(hiddenEntries(dir), std::vector<std::string>{});
    if (fails) {
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_EQ(r.standardError,
                "aniunpack: could not create x003.png: Is a directory; no file is changed\n");
      for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(readFile(dir / frameName(k)), oldFrame(k)) << k;
    } else {
      EXPECT_EQ(r.exitStatus, 0) << r.standardError;
      for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ(pngAt(dir / frameName(k)).pixels.size(), 16000u) << k;
    }
  }
}

// Calls that fail where no file can make them fail. No room for the third
// frame's temporary file: nothing is changed (writing the old file in place
// instead could cut it short). The third rename fails: the two frames
// renamed before it stay, the others keep their old bytes, and the message
// says so.
TEST(AniunpackProcess, FailingTemporaryFileOrRenameIsToldAndLeavesNoTemporaryFile) {
  if (std::string why = whyNoPreloading(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    std::string function;
    std::string message;
    std::size_t newFrames;
  };
  const Case cases[] = {
      {"create",
       "aniunpack: could not create x002.png: No space left on device; no file is changed\n", 0},
      {"rename",
       "aniunpack: could not replace x002.png: Input/output error; no file is changed but "
       "x000.png and 1 more\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    ScratchDirectory dir;
    writeFile(dir / "walk.dat", animationFile(animationOf(4)));
    writeOldFrames(dir, 4);
    ProgramResult r = run({.program = ANIUNPACK,
                           .arguments = {"walk.dat", "x000.png"},
                           .workingDirectory = dir.path(),
                           .failingCall = FailingCall{c.function, 3}});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.standardError, c.message);
    EXPECT_EQ(dir.entries().size(), 5u);
    EXPECT_EQ(hiddenEntries(dir), std::vector<std::string>{});
    for (std::size_t k = 0; k < 4; ++k) {
      if (k < c.newFrames) {
        EXPECT_EQ(pngAt(dir / frameName(k)).pixels.size(), 16000u) << k;
      } else {
        EXPECT_EQ(readFile(dir / frameName(k)), oldFrame(k)) << k;
      }
    }
  }
}

TEST(AniunpackProcess, AGifThatCannotBeWrittenIsAbsent) {
  ScratchDirectory dir;
  writeFile(dir / "walk.dat", animationFile(noiseOf(3)));
  ProgramResult r = run({.program = ANIUNPACK,
                         .arguments = {"walk.dat", "walk.gif"},
                         .workingDirectory = dir.path(),
                         .fileSizeLimit = 20});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.standardError, "aniunpack: could not write walk.gif: File too large\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"walk.dat"});
}

// New pictures are for everyone to read, as image editors make them.
TEST(AniunpackProcess, NewFilesGet0666LessTheUmask) {
  ScratchDirectory dir;
  writeFile(dir / "walk.dat", animationFile(animationOf(1)));
  ProgramResult r = run(
      {.program = "/bin/sh",
       .arguments = {"-c", "umask 027 && \"$0\" walk.dat a000.png && exec \"$0\" walk.dat a.gif",
                     ANIUNPACK},
       .workingDirectory = dir.path()});
  ASSERT_EQ(r.exitStatus, 0) << r.standardError;
  for (const char* name : {"a000.png", "a.gif"}) {
    struct stat status {};
    ASSERT_EQ(::stat((dir / name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u) << name;
  }
}

// A signal while the frames are written to their temporary files abandons
// them all: the earlier frames keep their bytes and nothing new is left. One
// that comes while they are put in place waits until the set is complete.
// Never a part of the set, and never a temporary file left.
TEST(AniunpackProcess, InterruptLeavesAllFramesOrNone) {
  ScratchDirectory dir;
  writeFile(dir / "walk.dat", animationFile(animationOf(1000)));
  writeOldFrames(dir, 3);
  StartedProgram started = start({.program = ANIUNPACK,
                                  .arguments = {"walk.dat", "x000.png"},
                                  .workingDirectory = dir.path()});
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (hiddenEntries(dir).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ::kill(started.pid, SIGTERM);
  std::optional<ProgramResult> r = waitWithin(started, 20000);
  ASSERT_TRUE(r.has_value()) << "aniunpack did not end";
  EXPECT_EQ(hiddenEntries(dir), std::vector<std::string>{});
  const std::size_t files = dir.entries().size();
  if (r->termSignal == SIGTERM && files == 4) {
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(readFile(dir / frameName(k)), oldFrame(k)) << k;
  } else {
    EXPECT_TRUE(r->termSignal == SIGTERM || r->exitStatus == 0);
    EXPECT_EQ(files, 1001u);
    EXPECT_EQ(pngAt(dir / frameName(0)).pixels.size(), 16000u);
  }
}

// A frame name that is a FIFO keeps the run waiting to open it, so signals
// are not held: the frames before it are complete and stay, and no
// temporary file is left.
TEST(AniunpackProcess, InterruptWhileAFifoWaitsKeepsTheCompleteFrames) {
  ScratchDirectory dir;
  writeFile(dir / "walk.dat", animationFile(animationOf(3)));
  ASSERT_EQ(::mkfifo((dir / "x001.png").c_str(), 0600), 0);
  StartedProgram started = start({.program = ANIUNPACK,
                                  .arguments = {"walk.dat", "x000.png"},
                                  .workingDirectory = dir.path()});
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(dir / "x000.png") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ::kill(started.pid, SIGINT);
  std::optional<ProgramResult> r = waitWithin(started, 20000);
  ASSERT_TRUE(r.has_value()) << "aniunpack did not end";
  EXPECT_EQ(r->termSignal, SIGINT);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"walk.dat", "x000.png", "x001.png"}));
  EXPECT_EQ(pngAt(dir / "x000.png").pixels.size(), 16000u);
}

// Out of memory while the frames are encoded: a message, status 1, and no
// file left.
TEST(AniunpackProcess, MemoryThatRunsOutWhileTheFramesAreEncodedIsReported) {
  if (SANITIZED_BUILD)
    GTEST_SKIP() << "needs ulimit -v and an allocator that throws std::bad_alloc";
  ScratchDirectory dir;
  // 1000 frames of noise take more than 16 MB as PNG files; a run of one
  // frame needs about 7 MB of address space.
  writeFile(dir / "walk.dat", animationFile(noiseOf(1000)));
  ProgramResult r = run({.program = ANIUNPACK,
                         .arguments = {"walk.dat", "x000.png"},
                         .workingDirectory = dir.path(),
                         .addressLimitKilobytes = 15000});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(r.standardError == "aniunpack: out of memory\n" ||
              r.standardError.find(": the PNG encoder failed: ") != std::string::npos)
      << r.standardError;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"walk.dat"});
}

std::string textOf(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// "-" (or the file standard output is open on) as the output is one GIF on
// standard output, whatever the name, with the summary on standard error;
// the same bytes as a GIF file of the animation.
TEST(AniunpackProcess, StandardOutputIsAlwaysOneGif) {
  ScratchDirectory dir;
  writeFile(dir / "walk.dat", animationFile(noiseOf(3)));
  ASSERT_EQ(aniunpack({"--delay", "50", "walk.dat", "walk.gif"}, dir).exitStatus, 0);
  const std::string gif = textOf(readFile(dir / "walk.gif"));
  struct Case {
    std::string output, redirections, named;
  };
  const Case cases[] = {
      {"-", "", "standard output"},
      {"/dev/stdout", "", "/dev/stdout"},
      {"frame000.png", ">frame000.png", "frame000.png"},  // standard output's own file
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir / "frame000.png");
    ProgramResult r = run({.program = ANIUNPACK,
                           .arguments = {"--delay", "50", "walk.dat", c.output},
                           .workingDirectory = dir.path(),
                           .redirections = c.redirections});
    EXPECT_EQ(r.exitStatus, 0) << c.output << r.standardError;
    EXPECT_EQ(r.standardError, "3 frames (3 start, 0 loop) written to " + c.named + "\n");
    const std::string written =
        c.redirections.empty() ? r.standardOutput : textOf(readFile(dir / "frame000.png"));
    EXPECT_TRUE(written == gif) << c.output;
  }
}

// A failure stops the stream with status 1.
TEST(AniunpackProcess, StandardOutputThatCannotBeWrittenEndsWithStatus1) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScratchDirectory dir;
  writeFile(dir / "walk.dat", animationFile(noiseOf(2)));
  ProgramResult r = run({.program = ANIUNPACK,
                         .arguments = {"walk.dat", "-"},
                         .workingDirectory = dir.path(),
                         .redirections = ">/dev/full"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.standardError,
            "aniunpack: could not write standard output: No space left on device\n");
}

// Standard input that does not start as an animation file is refused at
// its first bytes, whatever follows them: an endless stream, or a pipe whose
// writer keeps it open.
TEST(AniunpackProcess, StandardInputThatIsNoAnimationIsRefusedAtItsFirstBytes) {
  const std::string refusal =
      "aniunpack: standard input is not an animation file: it does not "
      "start with \"MURVO\" and byte 0x1A\n";
  ScratchDirectory dir;
  ASSERT_EQ(::mkfifo((dir / "held.fifo").c_str(), 0600), 0);
  // Opened for reading and writing, the FIFO has a writer that never ends it.
  const int writer = ::open((dir / "held.fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string junk(18, 'j');
  ASSERT_EQ(::write(writer, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
  for (const std::string& input : {std::string("/dev/zero"), (dir / "held.fifo").string()}) {
    SCOPED_TRACE(input);
    const std::filesystem::path errors = dir / "errors";
    StartedProgram started =
        start({.program = ANIUNPACK,
               .arguments = {"-", "out.gif"},
               .workingDirectory = dir.path(),
               .redirections = "<'" + input + "' 2>'" + errors.string() + "'"});
    const std::optional<ProgramResult> r = waitWithin(started, 20000);
    ASSERT_TRUE(r) << "the run waited for more of its input";
    EXPECT_EQ(r->exitStatus, 1);
    EXPECT_EQ(textOf(readFile(errors)), refusal);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.gif"));
  }
  ::close(writer);
}

// "-" as the animation reads standard input whole, then checks it as a
// file: a pipe gives the frames a file gives, and what a file refuses is
// refused from a pipe too, as is more than an animation of 1000 frames holds.
TEST(AniunpackProcess, AnimationFromStandardInputIsCheckedAsAFileIs) {
  ScratchDirectory dir;
  const auto animation = animationFile(noiseOf(2));
  writeFile(dir / "walk.dat", animation);
  ASSERT_EQ(aniunpack({"walk.dat", "file000.png"}, dir).exitStatus, 0);
  ProgramResult piped = run({.program = ANIUNPACK,
                             .arguments = {"-", "pipe000.png"},
                             .input = textOf(animation),
                             .workingDirectory = dir.path()});
  EXPECT_EQ(piped.exitStatus, 0) << piped.standardError;
  EXPECT_EQ(piped.standardOutput,
            "2 frames (2 start, 0 loop) written to pipe000.png \u2026 pipe001.png\n");
  for (const char* k : {"000", "001"})
    EXPECT_TRUE(readFile(dir / (std::string("pipe") + k + ".png")) ==
                readFile(dir / (std::string("file") + k + ".png")));

  std::vector<std::uint8_t> longest = animationFile(animationOf(1000));
  std::vector<std::uint8_t> tooLong = longest;
  tooLong.push_back(0);
  std::vector<std::uint8_t> damaged = animation;
  damaged[52] = 1;  // frame block 0 of 1 byte
  struct Case {
    std::string what;
    std::vector<std::uint8_t> input;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"1000 frames", longest, 0, ""},
      {"one byte too many", tooLong, 1,
       "aniunpack: standard input is too long: it holds more than 16002772 bytes, the length of "
       "an animation of 1000 frames\n"},
      {"cut short", truncated(animation, 1000), 1,
       "aniunpack: standard input is cut short: it holds 1000 bytes, where its 2 frames (2 start, "
       "0 loop) take 32776\n"},
      {"a frame block's size", damaged, 1,
       "aniunpack: standard input gives frame block 0 as 15873 bytes, not 16000\n"},
      {"a picture", tgaFile(numbered(160, 100, 0)), 1,
       "aniunpack: standard input is a TGA picture, not an animation file\n"},
      {"nothing",
       {},
       1,
       "aniunpack: standard input is not an animation file: it does not start with \"MURVO\" and "
       "byte 0x1A\n"},
  };
  for (const Case& c : cases) {
    ProgramResult r = run({.program = ANIUNPACK,
                           .arguments = {"-", "-"},
                           .input = textOf(c.input),
                           .workingDirectory = dir.path()});
    EXPECT_EQ(r.exitStatus, c.status) << c.what;
    if (c.status != 0) {
      EXPECT_EQ(r.standardError, c.said) << c.what;
      EXPECT_EQ(r.standardOutput, "") << c.what;
    } else {
      std::string error;
      std::optional<DecodedGif> gif = decodeGif(
          std::vector<std::uint8_t>(r.standardOutput.begin(), r.standardOutput.end()), error);
      ASSERT_TRUE(gif) << error;
      EXPECT_EQ(gif->frames.size(), 1000u);
    }
  }
}

}  // namespace
