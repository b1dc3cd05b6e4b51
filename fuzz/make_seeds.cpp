// Writes the seed corpora of the fuzz targets, built by the test helpers:
// palette pictures of the sizes and layouts the tools meet (plain, a writer's
// layout with an image ID, a short 32-bit colour map and a footer, pictures
// that end early or that the reader cannot follow), the other TGA kinds
// (true colour, grey, run-length encoded, stored from the right), PNG files
// of every colour type, some interlaced, cut short or claiming more than
// they hold, the texts of command lines, prompt answers, counts and template
// names, and animation files (whole, cut short, with no frames, with counts
// that wrap), and animated GIFs (offset and clipped images, local tables,
// transparency, every disposal method, interlacing, a huge screen, a screen
// with no columns, no global table, cut short and damaged).
// Usage: make_fuzz_seeds DIRECTORY
//        (writes DIRECTORY/pictures, /arguments, /names, /animations, /gifs,
//        /synthesis, /unpack-arguments)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "gif_fixture.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

// The shared numbered picture 0, stored top row first when `topDown` says.
TgaFixture seedPicture(std::uint16_t width, std::uint16_t height, bool topDown) {
  TgaFixture fixture = ::numbered(width, height, 0);
  fixture.topDown = topDown;
  return fixture;
}

// As image editors write it: an image ID, four 32-bit entries from colour
// 254 on (two past the end of the map) and a TGA 2.0 footer.
std::vector<std::uint8_t> writerPicture() {
  TgaFixture tga;
  tga.id = "seed";
  tga.firstEntry = 254;
  tga.palette = {Colour{30, 60, 90}, Colour{3, 3, 3}, Colour{9, 9, 9}, Colour{8, 8, 8}};
  tga.entrySize = 32;
  tga.width = 3;
  tga.height = 2;
  tga.topDown = true;
  tga.pixels = {254, 255, 0, 1, 2, 3};
  tga.footer = true;
  return tgaFile(tga);
}

// `fixture`'s picture as a TGA of image type `imageType` with pixels of
// `depth` bits, stored as `descriptor` says.
std::vector<std::uint8_t> otherKind(const TgaFixture& fixture, std::uint8_t imageType,
                                    std::uint8_t depth, std::uint8_t descriptor) {
  return tgaOf(fixture, TgaKind{imageType, depth, 24, descriptor});
}

// A table of `count` entries that vary with `salt`.
std::vector<Colour> gifTable(std::size_t count, unsigned salt) {
  std::vector<Colour> colours;
  for (std::size_t c = 0; c < count; ++c)
    colours.push_back(Colour{static_cast<std::uint8_t>(c * salt),
                             static_cast<std::uint8_t>(c + salt),
                             static_cast<std::uint8_t>(255 - c)});
  return colours;
}

GifImageFixture gifImage(std::uint16_t left, std::uint16_t top, std::uint16_t width,
                         std::uint16_t height, unsigned salt, unsigned values) {
  GifImageFixture image;
  image.left = left;
  image.top = top;
  image.width = width;
  image.height = height;
  for (std::size_t k = 0; k < std::size_t{width} * height; ++k)
    image.pixels.push_back(
        static_cast<std::uint8_t>((k * salt + k / (width ? width : 1)) % values));
  return image;
}

void writeSeed(const fs::path& directory, const std::string& name,
               const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(directory);
  writeFile(directory / name, bytes);
}

// A WAV file of `frames` frames of `channels` channels, each sample `bits`
// wide (8 unsigned, 16 signed, 32 float), counting up.
std::vector<std::uint8_t> waveSeed(std::uint16_t channels, std::uint16_t bits,
                                   std::uint32_t frames) {
  const std::uint32_t bytes = frames * channels * (bits / 8);
  std::vector<std::uint8_t> wav;
  const auto put = [&](std::uint32_t value, int size) {
    for (int k = 0; k < size; ++k) wav.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
  };
  const auto text = [&](const char* word) { wav.insert(wav.end(), word, word + 4); };
  text("RIFF");
  put(36 + bytes, 4);
  text("WAVE");
  text("fmt ");
  put(16, 4);
  put(bits == 32 ? 3 : 1, 2);
  put(channels, 2);
  put(8000, 4);
  put(8000 * channels * (bits / 8), 4);
  put(channels * (bits / 8), 2);
  put(bits, 2);
  text("data");
  put(bytes, 4);
  for (std::uint32_t i = 0; i < frames * channels; ++i) {
    if (bits == 32) {
      const float value = static_cast<float>(i % 200) / 100.0f - 1.0f;
      std::uint32_t word = 0;
      std::memcpy(&word, &value, 4);
      put(word, 4);
    } else {
      put(i * 97, bits / 8);
    }
  }
  return wav;
}

void writeText(const fs::path& directory, const std::string& name, const std::string& text) {
  writeSeed(directory, name, std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds DIRECTORY\n");
    return 2;
  }
  const fs::path root = argv[1];

  const fs::path pictures = root / "pictures";
  const auto small = tgaFile(seedPicture(160, 100, false));
  writeSeed(pictures, "small-bottom-up.tga", small);
  writeSeed(pictures, "tiny-top-down.tga", tgaFile(seedPicture(3, 2, true)));
  writeSeed(pictures, "large.tga", tgaFile(seedPicture(320, 200, false)));
  writeSeed(pictures, "no-columns.tga", tgaFile(seedPicture(0, 7, false)));
  writeSeed(pictures, "writer-layout.tga", writerPicture());
  writeSeed(pictures, "ends-in-colour-map.tga", truncated(small, 18 + 3 * 100 + 1));
  writeSeed(pictures, "ends-in-pixels.tga", truncated(small, small.size() - 1));
  writeSeed(pictures, "grey-scale.tga", withByte(small, 2, 3));
  writeSeed(pictures, "sixteen-bit-map.tga", withByte(small, 7, 16));

  const TgaFixture tiny = seedPicture(7, 5, true);
  const TgaFixture frame = seedPicture(160, 100, false);
  writeSeed(pictures, "true-colour-24.tga", otherKind(tiny, 2, 24, 0x20));
  writeSeed(pictures, "true-colour-16-right-to-left.tga", otherKind(tiny, 2, 16, 0x10));
  writeSeed(pictures, "grey-16.tga", otherKind(tiny, 3, 16, 0x00));
  writeSeed(pictures, "run-length-grey.tga", otherKind(tiny, 11, 8, 0x20));
  writeSeed(pictures, "run-length-32.tga", otherKind(tiny, 10, 32, 0x30));
  writeSeed(pictures, "run-length-frame-15.tga", otherKind(frame, 10, 15, 0x00));
  TgaFixture runs;
  runs.imageType = 9;
  runs.palette = tiny.palette;
  runs.entrySize = 16;
  runs.width = 320;
  runs.height = 200;
  for (std::size_t i = 0; i < 320u * 200; ++i) runs.pixels.push_back((i / 300) & 0xFF);
  const auto largeRuns = tgaFile(runs);
  writeSeed(pictures, "run-length-large.tga", largeRuns);
  writeSeed(pictures, "run-length-cut.tga", truncated(largeRuns, largeRuns.size() / 2));

  writeSeed(pictures, "grey-1.png", pngOf(tiny, 0, 1, false));
  writeSeed(pictures, "grey-16-interlaced.png", pngOf(tiny, 0, 16, true));
  writeSeed(pictures, "true-colour.png", pngOf(tiny, 2, 8, false));
  writeSeed(pictures, "true-colour-alpha-16.png", pngOf(tiny, 6, 16, true));
  writeSeed(pictures, "grey-alpha.png", pngOf(tiny, 4, 8, false));
  writeSeed(pictures, "indexed-4-interlaced.png", pngOf(tiny, 3, 4, true));
  const auto indexedFrame = pngOf(frame, 3, 8, false);
  writeSeed(pictures, "indexed-frame.png", indexedFrame);
  writeSeed(pictures, "indexed-frame-cut.png", truncated(indexedFrame, indexedFrame.size() / 2));
  writeSeed(pictures, "large-grey-interlaced.png", pngOf(seedPicture(320, 200, false), 0, 8, true));
  // Claims 65535 x 65535 pixels.
  std::vector<std::uint8_t> huge = pngOf(tiny, 2, 8, false);
  for (std::size_t at = 16; at < 24; ++at) huge[at] = (at % 4 < 2) ? 0 : 0xFF;
  writeSeed(pictures, "huge-claim.png", withPngChecksums(huge));
  // BMP, JPEG, WebP and GIF pictures as their writers make them.
  const fs::path made = root / "picture-kinds";
  if (const auto kinds = writePictureKindFixtures(made)) {
    for (const PictureKindFixture& kind : *kinds) writeSeed(pictures, kind.name, kind.bytes);
  } else {
    std::cerr << "make_fuzz_seeds: the BMP, JPEG, WebP and GIF seeds could not be made\n";
    return 1;
  }
  fs::remove_all(made);

  // One byte of argument count, the arguments ended by NUL, then the input.
  const fs::path arguments = root / "arguments";
  using namespace std::string_literals;
  writeText(arguments, "prompts", "\x00song 2.5\n"s);
  writeText(arguments, "prompt-at-end", "\x00"s);
  writeText(arguments, "base-name",
            "\x01song\x00"
            "1e2\n"s);
  writeText(arguments, "amplification", "\x02song\x00 +3x\x00"s);
  writeText(arguments, "two-names",
            "\x02in.tga\x00out.wav\x00"
            "0.99\n"s);
  writeText(arguments, "negative-name",
            "\x03in.tga\x00-4\x00ignored\x00"
            "1e999"s);

  // Two bytes of frame count, the template ended by NUL, then a count.
  const fs::path names = root / "names";
  writeText(names, "plain",
            "\x05\x00walk000.tga\x00"
            "5"s);
  writeText(names, "directory",
            "\xe8\x03"
            "frames.v2/walk000.tga\x00-1"s);
  writeText(names, "not-digits", "\x02\x00walk198.x.tga\x00 +2O"s);
  writeText(names, "too-short",
            "\x01\x00"
            "ab.tga\x00"
            "65537"s);
  writeText(names, "no-dot",
            "\xff\xff./walk000\x00"
            "65535"s);

  const fs::path animations = root / "animations";
  AnimationFixture animation;
  animation.startFrames = 1;
  animation.loopFrames = 1;
  animation.palette.resize(720);
  for (std::size_t i = 0; i < animation.palette.size(); ++i)
    animation.palette[i] = static_cast<std::uint8_t>(i % 64);
  animation.frames = {small, std::vector<std::uint8_t>(small.rbegin(), small.rend())};
  const auto twoFrames = animationFile(animation);
  writeSeed(animations, "two-frames.dat", twoFrames);
  writeSeed(animations, "cut-short.dat", truncated(twoFrames, twoFrames.size() - 1));
  writeSeed(animations, "bright-palette.dat", withByte(twoFrames, 60, 64));
  writeSeed(animations, "no-frames.dat", animationFile(AnimationFixture{}));
  animation.startFrames = 65535;  // with the loop frame: one frame
  animation.frames.resize(1);
  writeSeed(animations, "counts-wrap.dat", animationFile(animation));
  writeSeed(animations, "picture.tga", small);

  const fs::path gifs = root / "gifs";
  GifFixture frames;
  frames.width = 160;
  frames.height = 100;
  frames.globalColours = gifTable(256, 3);
  frames.images = {gifImage(0, 0, 160, 100, 7, 256), gifImage(0, 0, 160, 100, 3, 256)};
  const auto smallFrames = gifFile(frames);
  writeSeed(gifs, "small-frames.gif", smallFrames);
  // An animated GIF is a template of its own to anipack.
  writeSeed(root / "pictures", "small-frames.gif", smallFrames);
  writeSeed(gifs, "small-frames-cut.gif", truncated(smallFrames, smallFrames.size() / 2));
  std::vector<std::uint8_t> damaged = smallFrames;
  for (std::size_t k = 0; k < 6; ++k) damaged[firstImageDataOffset(smallFrames) + k] = 0xFF;
  writeSeed(gifs, "damaged-image-data.gif", damaged);

  // A large screen: an interlaced background, images at offsets and past the
  // edge with local tables, transparency and each disposal method.
  GifFixture large;
  large.width = 320;
  large.height = 200;
  large.globalColours = gifTable(16, 5);
  large.background = 3;
  large.images = {gifImage(0, 0, 320, 200, 1, 16), gifImage(70, 40, 40, 30, 5, 16),
                  gifImage(200, 120, 200, 100, 3, 4), gifImage(100, 60, 60, 50, 2, 8),
                  gifImage(90, 55, 20, 20, 1, 16)};
  large.images[0].interlaced = true;
  large.images[1].control = true;
  large.images[1].disposal = 2;
  large.images[1].transparent = 4;
  large.images[1].delay = 10;
  large.images[2].localColours = gifTable(4, 40);
  large.images[2].control = true;
  large.images[2].disposal = 3;
  large.images[3].localColours = gifTable(8, 9);
  large.images[3].interlaced = true;
  large.images[3].control = true;
  large.images[3].disposal = 1;
  large.images[3].transparent = 0;
  writeSeed(gifs, "large-composited.gif", gifFile(large));

  GifFixture hugeScreen;
  hugeScreen.width = 65535;
  hugeScreen.height = 65535;
  hugeScreen.globalColours = gifTable(2, 100);
  hugeScreen.images = {gifImage(81, 51, 3, 3, 1, 2), gifImage(65000, 65000, 600, 600, 1, 2)};
  writeSeed(gifs, "huge-screen.gif", gifFile(hugeScreen));

  // Every window keeps no columns of it, but rows; an image disposed of to
  // the background lies right of both windows' left edges.
  GifFixture noColumns;
  noColumns.width = 0;
  noColumns.height = 200;
  noColumns.globalColours = gifTable(4, 21);
  noColumns.images = {gifImage(150, 60, 20, 20, 1, 4), gifImage(0, 0, 4, 4, 3, 4)};
  noColumns.images[0].control = true;
  noColumns.images[0].disposal = 2;
  writeSeed(gifs, "no-columns.gif", gifFile(noColumns));

  GifFixture localOnly;
  localOnly.width = 8;
  localOnly.height = 6;
  localOnly.images = {gifImage(0, 0, 8, 6, 3, 4), gifImage(2, 2, 3, 3, 1, 2)};
  localOnly.images[0].localColours = gifTable(4, 11);
  localOnly.images[1].localColours = gifTable(2, 12);
  writeSeed(gifs, "local-tables-only.gif", gifFile(localOnly));
  GifFixture noTable = localOnly;
  noTable.globalColours = gifTable(4, 11);
  noTable.images[0].localColours.clear();
  noTable.images[1].localColours.clear();
  writeSeed(gifs, "no-colour-table.gif", withoutGlobalColourTable(gifFile(noTable)));

  // aniunpack's command line: the arguments, each ended by NUL.
  const fs::path unpackArguments = root / "unpack-arguments";
  writeText(unpackArguments, "frames", "walk.dat\0f000.png\0"s);
  writeText(unpackArguments, "gif-options", "--delay=50\0walk.dat\0--flip\0walk.gif\0m\0"s);
  writeText(unpackArguments, "separate-value",
            "--delay\0"
            "120\0-\0-\0"s);
  writeText(unpackArguments, "after-dashes", "--\0--flip\0-h\0"s);
  writeText(unpackArguments, "help-anywhere", "--bogus\0x\0-h\0"s);

  // The synthesis: mode flags, width, height, samples per column, decibels,
  // rate, the range's ends, the amplification's kind and value, then
  // brightnesses and pixels.
  const fs::path sounds = root / "sounds";
  writeSeed(sounds, "mono-16.wav", waveSeed(1, 16, 600));
  writeSeed(sounds, "stereo-8.wav", waveSeed(2, 8, 300));
  writeSeed(sounds, "three-float.wav", waveSeed(3, 32, 100));
  const std::vector<std::uint8_t> mono = waveSeed(1, 16, 600);
  writeSeed(sounds, "cut.wav", truncated(mono, mono.size() / 2));
  // Silent MPEG-1 layer III frames, mono, 128 kbit/s at 44100 Hz, bare and
  // after an ID3 tag of 10 bytes' padding.
  std::vector<std::uint8_t> mpeg;
  for (int f = 0; f < 4; ++f) {
    const std::uint8_t header[] = {0xFF, 0xFB, 0x90, 0xC4};
    mpeg.insert(mpeg.end(), std::begin(header), std::end(header));
    mpeg.resize(mpeg.size() + 413, 0);
  }
  writeSeed(sounds, "frames.mp3", mpeg);
  std::vector<std::uint8_t> tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 10};
  tagged.resize(tagged.size() + 10, 0);
  tagged.insert(tagged.end(), mpeg.begin(), mpeg.end());
  writeSeed(sounds, "tagged.mp3", tagged);

  const fs::path synthesis = root / "synthesis";
  const auto synthesisSeed = [&](const std::string& name, std::uint8_t flags,
                                 std::uint8_t amplificationKind) {
    std::vector<std::uint8_t> bytes = {
        flags, 9, 30, 0, 1, 60, 2, 0x00, 0x10, 0x00, 0x60, amplificationKind,
        7,     1, 0,  0, 0, 0,  0, 0};
    for (int k = 0; k < 300; ++k) bytes.push_back(static_cast<std::uint8_t>(k * 37 + k / 7));
    writeSeed(synthesis, name, bytes);
  };
  synthesisSeed("plain", 0x00, 0);
  synthesisSeed("every-option", 0x3f, 1);
  synthesisSeed("overflowing", 0x04, 2);
  synthesisSeed("any-double", 0x9a, 3);
  return 0;
}
