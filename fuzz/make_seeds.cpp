// Writes the seed corpora of the fuzz targets, built by the test helpers:
// palette pictures of the sizes and layouts the tools meet (plain, a writer's
// layout with an image ID, a short 32-bit colour map and a footer, pictures
// that end early or that the reader cannot follow) and the texts of command
// lines, prompt answers, counts and template names, and animation files
// (whole, cut short, with no frames, with counts that wrap).
// Usage: make_fuzz_seeds DIRECTORY
//        (writes DIRECTORY/pictures, /arguments, /names, /animations)
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

PictureFixture numbered(std::uint16_t width, std::uint16_t height, bool topDown) {
  PictureFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.topDown = topDown;
  fixture.colours = greyColours();
  fixture.pixels.resize(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < fixture.pixels.size(); ++i)
    fixture.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / (width ? width : 1));
  return fixture;
}

// As image editors write it: an image ID, four 32-bit entries from colour
// 254 on (two past the end of the map) and a TGA 2.0 footer.
std::vector<std::uint8_t> writerPicture() {
  TgaHeader h;
  h.idLength = 4;
  h.colourMapType = COLOUR_MAP_PRESENT;
  h.imageType = PALETTE_IMAGE_TYPE;
  h.firstEntry = 254;
  h.colourMapLength = 4;
  h.entrySize = 32;
  h.width = 3;
  h.height = 2;
  h.pixelDepth = 8;
  h.descriptor = TOP_DOWN_BIT;
  auto head = h.encode();
  std::vector<std::uint8_t> bytes(head.begin(), head.end());
  bytes.insert(bytes.end(), {'s', 'e', 'e', 'd'});
  bytes.insert(bytes.end(), {30, 60, 90, 255, 3, 3, 3, 0, 9, 9, 9, 9, 8, 8, 8, 8});
  bytes.insert(bytes.end(), {254, 255, 0, 1, 2, 3});
  bytes.insert(bytes.end(), 8, 0);
  const std::string signature = "TRUEVISION-XFILE.";
  bytes.insert(bytes.end(), signature.begin(), signature.end());
  bytes.push_back(0);
  return bytes;
}

void writeSeed(const fs::path& directory, const std::string& name,
               const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(directory);
  writeFile(directory / name, bytes);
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
  const auto small = paletteTga(numbered(160, 100, false));
  writeSeed(pictures, "small-bottom-up.tga", small);
  writeSeed(pictures, "tiny-top-down.tga", paletteTga(numbered(3, 2, true)));
  writeSeed(pictures, "large.tga", paletteTga(numbered(320, 200, false)));
  writeSeed(pictures, "no-columns.tga", paletteTga(numbered(0, 7, false)));
  writeSeed(pictures, "writer-layout.tga", writerPicture());
  writeSeed(pictures, "ends-in-colour-map.tga", truncated(small, 18 + 3 * 100 + 1));
  writeSeed(pictures, "ends-in-pixels.tga", truncated(small, small.size() - 1));
  writeSeed(pictures, "grey-scale.tga", withByte(small, 2, 3));
  writeSeed(pictures, "sixteen-bit-map.tga", withByte(small, 7, 16));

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
  return 0;
}
