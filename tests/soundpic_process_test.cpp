// soundpic as a program: pictures through picsound and back through every
// format libsndfile reads, channels, a sound cut short, a FIFO and standard
// input, standard output, and what it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "decoded_images.h"
#include "fixtures.h"
#include "process.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

// A random grey picture, 10 × 24, as a colour-mapped TGA picsound reads.
TgaFixture randomPicture() {
  TgaFixture picture;
  picture.width = 10;
  picture.height = 24;
  picture.topDown = true;
  const ColourMap grey = greyColours();
  picture.palette.assign(grey.begin(), grey.end());
  std::mt19937 random(11);
  for (std::size_t i = 0; i < 240; ++i)
    picture.pixels.push_back(static_cast<std::uint8_t>(random()));
  return picture;
}

class Soundpic : public testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir / "in.tga", tgaFile(picture));
    const ProgramResult made = run({.program = PICSOUND_PATH,
                                    .arguments = {"--amplification=2", "in.tga", "in.wav"},
                                    .workingDirectory = dir.path()});
    ASSERT_EQ(made.exitStatus, 0) << made.standardError;
  }

  ProgramResult soundpic(std::vector<std::string> arguments, std::string input = {}) const {
    return run({.program = SOUNDPIC_PATH,
                .arguments = std::move(arguments),
                .input = std::move(input),
                .workingDirectory = dir.path()});
  }

  // Runs `sox ARGUMENTS` in the scratch directory; skips without sox.
  bool sox(const std::string& arguments) const {
    const std::string line = "cd '" + dir.path().string() + "' && sox " + arguments;
    return std::system(line.c_str()) == 0;
  }

  DecodedPng png(const std::string& name) const {
    std::string error;
    std::optional<DecodedPng> decoded = decodePng(readFile(dir / name), error);
    EXPECT_TRUE(decoded) << error;
    return decoded.value_or(DecodedPng{});
  }

  ScratchDirectory dir;
  TgaFixture picture = randomPicture();
};

const std::vector<std::string> EXACT = {"--exact", "--amplification=2", "--height=24"};

std::vector<std::string> with(std::vector<std::string> options,
                              const std::vector<std::string>& names) {
  options.insert(options.end(), names.begin(), names.end());
  return options;
}

// The picture picsound made the sound from comes back pixel for pixel (the
// top row, of frequency 0, as 0), and the same from every format of the same
// samples libsndfile reads: 24-bit and float WAV, FLAC, stereo mixed by the
// mean, and one channel of two taken alone.
TEST_F(Soundpic, EveryFormatGivesThePictureBack) {
  const ProgramResult r = soundpic(with(EXACT, {"in.wav", "out.png"}));
  ASSERT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(r.standardError, "");
  const DecodedPng back = png("out.png");
  ASSERT_EQ(back.width, 10u);
  ASSERT_EQ(back.height, 24u);
  EXPECT_EQ(back.bitDepth, 8u);
  EXPECT_FALSE(back.indexed);
  for (std::size_t i = 0; i < 240; ++i)
    EXPECT_EQ(back.pixels[i], i < 10 ? 0 : picture.pixels[i]) << i;

  const std::vector<std::uint8_t> expected = readFile(dir / "out.png");
  if (!sox("--version > /dev/null")) GTEST_SKIP() << "no sox";
  ASSERT_TRUE(
      sox("in.wav -b 24 in24.wav && sox in.wav -e floating-point -b 32 inf.wav && "
          "sox in.wav in.flac && sox in.wav -c 2 st.wav && "
          "sox in.wav in.wav -M two.wav && "
          "sox -n -r 44100 -b 16 -c 1 quiet.wav trim 0 2560s && "
          "sox -M quiet.wav in.wav second.wav"));
  const std::vector<std::vector<std::string>> sounds = {
      {"in24.wav"}, {"inf.wav"}, {"in.flac"},
      {"st.wav"},   {"two.wav"}, {"--channel=2", "second.wav"}};
  for (const std::vector<std::string>& sound : sounds) {
    SCOPED_TRACE(sound.back());
    fs::remove(dir / "out.png");
    std::vector<std::string> arguments = with(EXACT, sound);
    arguments.push_back("out.png");
    const ProgramResult again = soundpic(arguments);
    ASSERT_EQ(again.exitStatus, 0) << again.standardError;
    EXPECT_TRUE(readFile(dir / "out.png") == expected);
  }
  const ProgramResult third = soundpic({"--channel=3", "second.wav", "x.png"});
  EXPECT_EQ(third.exitStatus, 1);
  EXPECT_EQ(third.standardError.substr(0, third.standardError.find('\n') + 1),
            "soundpic: --channel=3 is more than the 2 channels of second.wav\n");
  EXPECT_FALSE(fs::exists(dir / "x.png"));
}

// picsound's smooth edges, scattered phases and a hertz range, given back
// to soundpic --exact, bring every pixel back (every row sounds from 200 Hz
// up), the same from one thread and from many.
TEST_F(Soundpic, SmoothRoundTripThroughTheTools) {
  const std::vector<std::string> shape = {"--upright", "--smooth",     "--scatter",
                                          "--low=200", "--high=12000", "--amplification=2"};
  const ProgramResult made = run({.program = PICSOUND_PATH,
                                  .arguments = with(shape, {"in.tga", "smooth.wav"}),
                                  .workingDirectory = dir.path()});
  ASSERT_EQ(made.exitStatus, 0) << made.standardError;
  std::vector<std::string> options = with(shape, {"--exact", "--height=24"});
  const ProgramResult r = soundpic(with(options, {"smooth.wav", "out.png"}));
  ASSERT_EQ(r.exitStatus, 0) << r.standardError;
  const DecodedPng back = png("out.png");
  ASSERT_EQ(back.pixels.size(), 240u);
  for (std::size_t i = 0; i < 240; ++i) EXPECT_EQ(back.pixels[i], picture.pixels[i]) << i;
  const ProgramResult one =
      run({.program = "/usr/bin/taskset",
           .arguments = with({"-c", "0", SOUNDPIC_PATH}, with(options, {"smooth.wav", "one.png"})),
           .workingDirectory = dir.path()});
  ASSERT_EQ(one.exitStatus, 0) << one.standardError;
  EXPECT_TRUE(readFile(dir / "one.png") == readFile(dir / "out.png"));
}

// The TGA is colour-mapped grey, rows from the bottom, and picsound reads it
// as the picture it was made from; standard input and a FIFO give the same
// picture as the file, and standard output the PNG's bytes.
TEST_F(Soundpic, TgaStandardStreamsAndFifo) {
  ASSERT_EQ(soundpic(with(EXACT, {"in.wav", "out.png"})).exitStatus, 0);
  const std::vector<std::uint8_t> expected = readFile(dir / "out.png");

  ProgramResult r = soundpic(with(EXACT, {"in.wav", "out.tga"}));
  ASSERT_EQ(r.exitStatus, 0) << r.standardError;
  const std::vector<std::uint8_t> tga = readFile(dir / "out.tga");
  ASSERT_EQ(tga.size(), 18u + 768u + 240u);
  EXPECT_EQ(tga[2], 1);  // uncompressed, colour-mapped
  EXPECT_EQ(tga[17] & 0x20, 0);
  for (std::size_t y = 1; y < 24; ++y)
    for (std::size_t x = 0; x < 10; ++x)
      EXPECT_EQ(tga[18 + 768 + (23 - y) * 10 + x], picture.pixels[y * 10 + x]);

  const std::vector<std::uint8_t> wav = readFile(dir / "in.wav");
  r = soundpic(with(EXACT, {"-", "-"}), std::string(wav.begin(), wav.end()));
  ASSERT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_TRUE(std::vector<std::uint8_t>(r.standardOutput.begin(), r.standardOutput.end()) ==
              expected);

  ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
  StartedProgram started = start({.program = SOUNDPIC_PATH,
                                  .arguments = with(EXACT, {"fifo.wav", "fifo.png"}),
                                  .workingDirectory = dir.path()});
  EXPECT_TRUE(writeToFifo(dir / "fifo.wav", wav, 20000));
  const ProgramResult fifo = waitFor(started);
  EXPECT_EQ(fifo.exitStatus, 0);
  EXPECT_TRUE(readFile(dir / "fifo.png") == expected);
}

// An MPEG stream is read from a file, tagged or not, and its header's guess
// of its length gives no warning; from a pipe, it is refused before
// libsndfile opens it (which would read outside its own buffer there), and
// nothing is written.
TEST_F(Soundpic, MpegFromAFileNotFromAPipe) {
  // 20 silent MPEG-1 layer III frames, mono, 128 kbit/s at 44100 Hz: 23040
  // samples, 90 columns.
  std::vector<std::uint8_t> frames;
  for (int f = 0; f < 20; ++f) {
    const std::uint8_t header[] = {0xFF, 0xFB, 0x90, 0xC4};
    frames.insert(frames.end(), std::begin(header), std::end(header));
    frames.resize(frames.size() + 413, 0);
  }
  std::vector<std::uint8_t> tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 10};
  tagged.resize(tagged.size() + 10, 0);  // the tag's padding
  tagged.insert(tagged.end(), frames.begin(), frames.end());
  for (const auto& [name, bytes] :
       {std::pair{"plain.mp3", frames}, std::pair{"tagged.mp3", tagged}}) {
    SCOPED_TRACE(name);
    writeFile(dir / name, bytes);
    const ProgramResult file = soundpic({"--height=4", name, "out.png"});
    ASSERT_EQ(file.exitStatus, 0) << file.standardError;
    EXPECT_EQ(file.standardError, "amplification 1\n");
    const DecodedPng back = png("out.png");
    EXPECT_EQ(back.width, 90u);
    EXPECT_EQ(back.height, 4u);
    fs::remove(dir / "out.png");

    const ProgramResult piped =
        soundpic({"--height=4", "-", "out.png"}, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(piped.exitStatus, 1);
    EXPECT_EQ(piped.standardError,
              "soundpic: could not read standard input: an MPEG stream cannot be read from a "
              "pipe; give the file's name\n");
    EXPECT_FALSE(fs::exists(dir / "out.png"));
  }
}

// A sound cut short through a pipe is measured as far as it goes, with a
// warning saying where it ended; its columns are those that arrived.
TEST_F(Soundpic, CutSoundWarnsWhereItEnded) {
  std::vector<std::uint8_t> wav = readFile(dir / "in.wav");
  wav.resize(44 + 2 * 256 * 4 + 100);
  const ProgramResult r =
      soundpic(with(EXACT, {"-", "cut.png"}), std::string(wav.begin(), wav.end()));
  ASSERT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_EQ(r.standardError,
            "soundpic: warning: standard input ends after 1074 of the 2560 frames its header "
            "gives\n");
  const DecodedPng cut = png("cut.png");
  EXPECT_EQ(cut.width, 5u);  // ⌈1074 / 256⌉, the last padded with silence
  for (std::size_t y = 1; y < 24; ++y)
    for (std::size_t x = 0; x < 4; ++x)
      EXPECT_EQ(cut.pixels[y * 5 + x], picture.pixels[y * 10 + x]);
}

// With --width a file is read as its columns go, at the length its header
// gives, where standard input is held whole first: the same picture. A file
// that ends before its header's length is read again at the length it has,
// as the first W columns of --column=⌊N / W⌋ show.
TEST_F(Soundpic, WidthFromTheHeaderOrFromWhatArrived) {
  const std::vector<std::string> options = {"--width=7", "--height=24", "--amplification=2"};
  ASSERT_EQ(soundpic(with(options, {"in.wav", "file.png"})).exitStatus, 0);
  const std::vector<std::uint8_t> sound = readFile(dir / "in.wav");
  const ProgramResult piped =
      soundpic(with(options, {"-", "piped.png"}), std::string(sound.begin(), sound.end()));
  ASSERT_EQ(piped.exitStatus, 0) << piped.standardError;
  EXPECT_TRUE(readFile(dir / "file.png") == readFile(dir / "piped.png"));

  if (!sox("-R -D -n -r 8000 -b 16 -c 1 long.flac synth 2 sine 300 sine 1000 gain -3"))
    GTEST_SKIP() << "no sox";
  std::vector<std::uint8_t> flac = readFile(dir / "long.flac");
  flac.resize(flac.size() * 6 / 10);
  writeFile(dir / "cut.flac", flac);
  const ProgramResult r = soundpic(with(options, {"cut.flac", "cut.png"}));
  ASSERT_EQ(r.exitStatus, 0) << r.standardError;
  const std::string lead = "soundpic: warning: cut.flac could not be read after ";
  ASSERT_TRUE(r.standardError.starts_with(lead)) << r.standardError;
  const std::size_t frames = std::stoul(r.standardError.substr(lead.size()));
  ASSERT_GT(frames, 7u);
  ASSERT_LT(frames, 16000u);
  const ProgramResult columns = soundpic({"--column=" + std::to_string(frames / 7), "--height=24",
                                          "--amplification=2", "cut.flac", "columns.png"});
  ASSERT_EQ(columns.exitStatus, 0) << columns.standardError;
  const DecodedPng cut = png("cut.png");
  const DecodedPng whole = png("columns.png");
  ASSERT_EQ(cut.width, 7u);
  // The last column's window reaches past the 7 columns, into what --width
  // leaves out.
  for (std::size_t y = 0; y < 24; ++y)
    for (std::size_t x = 0; x + 1 < 7; ++x)
      EXPECT_EQ(cut.pixels[y * 7 + x], whole.pixels[y * whole.width + x]) << x << ", " << y;
}

// A header that claims some two thousand million frames allocates nothing
// for them: what arrives is measured within a small memory limit.
TEST_F(Soundpic, ClaimedFramesAreNotAllocatedFor) {
  std::vector<std::uint8_t> wav = readFile(dir / "in.wav");
  for (const std::size_t at : {4u, 40u}) {
    wav[at] = wav[at + 1] = wav[at + 2] = 0xFF;
    wav[at + 3] = 0xF0;
  }
  const ProgramResult r = run({.program = SOUNDPIC_PATH,
                               .arguments = with(EXACT, {"-", "claim.png"}),
                               .input = std::string(wav.begin(), wav.end()),
                               .workingDirectory = dir.path(),
                               .memoryLimitMegabytes = 64});
  ASSERT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_NE(r.standardError.find("standard input ends after 2560 of the "), std::string::npos)
      << r.standardError;
  EXPECT_EQ(png("claim.png").width, 10u);
}

// --width takes its column length from a header only where the file's bytes
// can hold what the header claims: a FLAC that claims 2^35 frames is
// measured as what arrives, within a small memory limit, and a FLAC
// damaged in its middle (which libFLAC cannot seek in again) is analysed up
// to where it could be read, with the warning.
TEST_F(Soundpic, WidthFromALengthNothingChecked) {
  // Without dither (-D) and repeatable (-R): the same bytes every time, so
  // that the damage lands where libFLAC loses its sync.
  if (!sox("-R -D -n -r 8000 -b 16 -c 1 short.flac synth 1 sine 440 gain -6") ||
      !sox("-R -D -n -r 44100 -b 16 -c 2 stereo.flac synth 3 sine 300 sine 1000 gain -3"))
    GTEST_SKIP() << "no sox";
  std::vector<std::uint8_t> claim = readFile(dir / "short.flac");
  constexpr std::uint64_t CLAIMED = std::uint64_t{1} << 35;  // STREAMINFO's 36-bit count
  claim[21] = static_cast<std::uint8_t>((claim[21] & 0xF0) | (CLAIMED >> 32));
  for (int i = 0; i < 4; ++i) claim[22 + i] = static_cast<std::uint8_t>(CLAIMED >> (24 - 8 * i));
  writeFile(dir / "claim.flac", claim);
  const ProgramResult claimed = run({.program = SOUNDPIC_PATH,
                                     .arguments = {"--width=64", "claim.flac", "claim.png"},
                                     .workingDirectory = dir.path(),
                                     .memoryLimitMegabytes = 64});
  ASSERT_EQ(claimed.exitStatus, 0) << claimed.standardError;
  EXPECT_NE(claimed.standardError.find("claim.flac ends after 8000 of the 34359738368 frames"),
            std::string::npos)
      << claimed.standardError;
  EXPECT_EQ(png("claim.png").width, 64u);

  std::vector<std::uint8_t> damaged = readFile(dir / "stereo.flac");
  std::mt19937 random(7);
  for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 200; ++i)
    damaged[i] = static_cast<std::uint8_t>(random());
  writeFile(dir / "damaged.flac", damaged);
  const ProgramResult r = soundpic({"--width=100", "damaged.flac", "damaged.png"});
  ASSERT_EQ(r.exitStatus, 0) << r.standardError;
  EXPECT_TRUE(
      r.standardError.starts_with("soundpic: warning: damaged.flac could not be read after "))
      << r.standardError;
  EXPECT_EQ(png("damaged.png").width, 100u);
}

// Without an amplification the brightest pixel is 255, and the one found is
// said so that it can be given back for the same picture.
TEST_F(Soundpic, FoundAmplificationCanBeGivenBack) {
  const ProgramResult r = soundpic({"--height=24", "in.wav", "view.png"});
  ASSERT_EQ(r.exitStatus, 0) << r.standardError;
  ASSERT_TRUE(r.standardError.starts_with("amplification ")) << r.standardError;
  const std::string found = r.standardError.substr(14, r.standardError.size() - 15);
  const DecodedPng view = png("view.png");
  EXPECT_EQ(*std::max_element(view.pixels.begin(), view.pixels.end()), 255);
  const ProgramResult again =
      soundpic({"--height=24", "--amplification=" + found, "in.wav", "again.png"});
  ASSERT_EQ(again.exitStatus, 0) << again.standardError;
  EXPECT_TRUE(readFile(dir / "again.png") == readFile(dir / "view.png"));
}

// What soundpic refuses, each with one line and nothing written.
TEST_F(Soundpic, Refusals) {
  writeFile(dir / "text.wav", {'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'u', 'n', 'd', '\n'});
  std::vector<std::uint8_t> empty = readFile(dir / "in.wav");
  empty.resize(44);
  empty[40] = empty[41] = empty[42] = empty[43] = 0;
  empty[4] = 36;
  empty[5] = empty[6] = empty[7] = 0;
  writeFile(dir / "empty.wav", empty);
  const std::vector<std::uint8_t> sound = readFile(dir / "in.wav");
  // 70000 samples of silence: at one sample per column, too wide for a TGA.
  std::vector<std::uint8_t> longSound = empty;
  longSound.resize(44 + 2 * 70000, 0);
  for (std::size_t k = 0; k < 4; ++k) {
    longSound[4 + k] = static_cast<std::uint8_t>((36 + 2 * 70000) >> (8 * k));
    longSound[40 + k] = static_cast<std::uint8_t>((2 * 70000) >> (8 * k));
  }
  writeFile(dir / "long.wav", longSound);
  struct Case {
    std::vector<std::string> arguments;
    std::string start;  // of the message
  };
  const Case cases[] = {
      {{"missing.wav", "a.png"},
       "soundpic: could not read missing.wav: No such file or directory\n"},
      {{"text.wav", "a.png"}, "soundpic: could not read text.wav: "},
      {{"empty.wav", "a.png"}, "soundpic: empty.wav holds no samples\n"},
      {{"in.wav", "in.wav"}, "soundpic: could not create in.wav: it is the sound file itself\n"},
      {{"--width=3000", "in.wav", "a.png"},
       "soundpic: in.wav holds 2560 samples, fewer than --width=3000 columns\n"},
      {{"--duration=2", "in.wav", "a.png"},
       "soundpic: give --width=W, the picture's width: a duration does not tell the column "
       "length\n"},
      {{"--high=30000", "in.wav", "a.png"},
       "soundpic: --high must be at most half the rate, 22050 Hz, not 30000\n"},
      {{"--column=1", "--amplification=1", "long.wav", "a.tga"},
       "soundpic: the picture would be 70000 columns wide, more than the 65535 a TGA file "
       "holds: give a longer --column\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const ProgramResult r = soundpic(c.arguments);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(r.standardError.starts_with(c.start)) << r.standardError;
    EXPECT_EQ(r.standardOutput, "");
    EXPECT_FALSE(fs::exists(dir / "a.png"));
    EXPECT_FALSE(fs::exists(dir / "a.tga"));
  }
  EXPECT_TRUE(readFile(dir / "in.wav") == sound);
}

}  // namespace
