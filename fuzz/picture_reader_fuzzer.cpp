// Fuzzes the palette picture reader on arbitrary file contents, from a
// regular file and from a pipe: the header, the colour map, the brightness
// table and the pixel store must be what the bytes say, the same both ways,
// with reads that stay inside the file and a store no larger than what
// arrived allows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "picture/palette_picture.h"
#include "picture/picture_file.h"
#include "picture/tga_header.h"

namespace {

// Largest piece readPixels grows the store by beyond what has arrived.
constexpr std::size_t STORE_SLACK_BYTES = 1 << 20;

struct Reading {
  TgaHeader header;
  bool colourMapComplete = false;
  ColourMap colours{};
  std::uint64_t positionAfterColourMap = 0;
  PixelRead pixelRead = PixelRead::OutOfMemory;
  std::vector<std::uint8_t> pixels;
};

bool sameHeader(const TgaHeader& a, const TgaHeader& b) { return a.encode() == b.encode(); }

bool sameColours(const ColourMap& a, const ColourMap& b) {
  return std::equal(a.begin(), a.end(), b.begin(), [](const Colour& x, const Colour& y) {
    return x.blue == y.blue && x.green == y.green && x.red == y.red;
  });
}

Reading readThrough(std::span<const std::uint8_t> data, FileKind kind) {
  FuzzFile source(data, kind);
  std::optional<PictureFile> file = PictureFile::open(source.name());
  require(file.has_value(), "the fuzz file opens");
  require(file->length() == (kind == FileKind::Regular ? std::optional<std::uint64_t>(data.size())
                                                       : std::nullopt),
          "a regular file has its length, a pipe none");
  Reading r;
  r.header = readTgaHeader(*file);
  r.colourMapComplete = readColourMap(*file, r.header, r.colours);
  r.positionAfterColourMap = file->position();
  r.pixelRead = readPixels(*file, r.header, r.pixels);
  return r;
}

void checkAgainstTheBytes(std::span<const std::uint8_t> data, const Reading& r) {
  const std::uint64_t size = data.size();
  const TgaHeader& h = r.header;
  require(sameHeader(h, TgaHeader::decode(data.first(std::min(data.size(), TGA_HEADER_BYTES)))),
          "readTgaHeader decodes the first 18 bytes");
  if (data.size() >= TGA_HEADER_BYTES) {
    auto encoded = h.encode();
    require(std::equal(encoded.begin(), encoded.end(), data.begin()),
            "a decoded header encodes to the same bytes");
  }
  if (std::optional<std::string> problem = headerProblem(h))
    require(!problem->empty(), "a header problem is worded");
  else
    require(h.colourMapType == COLOUR_MAP_PRESENT && h.pixelDepth == 8 &&
                (h.entrySize == 24 || h.entrySize == 32),
            "headerProblem passes only a 24- or 32-bit colour map and 8-bit pixels");

  const std::uint64_t pixelsAt = pixelDataOffset(h);
  const std::uint64_t pixelCount = static_cast<std::uint64_t>(h.width) * h.height;
  require(declaredFileLength(h) == pixelsAt + pixelCount, "declared length is offset plus pixels");
  // An ID and colour map of no bytes cannot end early, even in a file that
  // ends inside its header.
  require(r.colourMapComplete == (size >= pixelsAt || pixelsAt == TGA_HEADER_BYTES),
          "the colour map is complete when the file holds it");
  require(r.positionAfterColourMap == std::min(size, pixelsAt),
          "after the colour map the file stands at the pixels, or at its end");
  require(sameColours(r.colours, colourMapOf(data, h)),
          "colours come from their place in the file");

  const auto brightness = brightnessTable(r.colours);
  for (std::size_t c = 0; c < COLOUR_MAP_ENTRIES; ++c)
    require(brightness[c] == (r.colours[c].blue + r.colours[c].green + r.colours[c].red) / 3,
            "brightness is the mean rounded down");

  const std::uint64_t available = size - r.positionAfterColourMap;
  const bool complete = available >= pixelCount;
  require(r.pixelRead == (complete ? PixelRead::Complete : PixelRead::TooShort),
          "pixels are complete exactly when the file holds them all");
  require(r.pixels.size() == std::min(available, pixelCount), "the store holds what was read");
  require(std::equal(r.pixels.begin(), r.pixels.end(), data.begin() + r.positionAfterColourMap),
          "the store holds the bytes after the colour map");
  require(r.pixels.capacity() <=
              std::max<std::size_t>(2 * r.pixels.size(), r.pixels.size() + STORE_SLACK_BYTES),
          "the store grows no further than twice what arrived and one piece");
  if (!complete) return;

  PaletteImage image;
  image.width = h.width;
  image.height = h.height;
  image.rowsBottomUp = h.rowsBottomUp();
  image.pixels = r.pixels;
  for (std::size_t row = 0; row < h.height; ++row) {
    const std::size_t stored = h.rowsBottomUp() ? h.height - 1 - row : row;
    for (std::size_t column = 0; column < h.width; ++column)
      require(pixelAt(image, column, row) == r.pixels[stored * h.width + column],
              "pixelAt counts rows from the top");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::span<const std::uint8_t> data(bytes, std::min(size, PIPE_INPUT_LIMIT));
  const Reading fromFile = readThrough(data, FileKind::Regular);
  checkAgainstTheBytes(data, fromFile);
  const Reading fromPipe = readThrough(data, FileKind::Pipe);
  checkAgainstTheBytes(data, fromPipe);
  return 0;
}
