/*
 * Builds a GIF in memory by driving giflib's encoder in the format's own order: version, screen
 * descriptor, then each image's control block, descriptor and rows, and last the trailer. The
 * encoder's output goes through a callback into one vector, which must outlive the encoder's
 * handle. Two more functions work on finished bytes, finding their way by the flag bytes that give
 * each colour table's size.
 */
#include "gif_fixture.h"

#include <gif_lib.h>

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace {

constexpr int COLOUR_RESOLUTION = 8;
constexpr std::size_t SCREEN_DESCRIPTOR_END = 13;  // signature and logical screen descriptor
constexpr std::size_t SCREEN_FLAGS_AT = 10;
constexpr std::uint8_t TABLE_PRESENT = 0x80;
constexpr std::uint8_t TABLE_SIZE_BITS = 0x07;
constexpr std::size_t IMAGE_DESCRIPTOR_BYTES = 10;
constexpr std::array<std::size_t, 4> PASS_FIRST_ROW = {0, 4, 2, 1};
constexpr std::array<std::size_t, 4> PASS_ROW_STEP = {8, 8, 4, 2};

// giflib takes any count other than `length` as a failed write, so the whole length is returned.
int writeInto(GifFileType* gif, const GifByteType* bytes, int length) {
  auto& out = *static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out.insert(out.end(), bytes, bytes + length);
  return length;
}

// Owns a giflib colour map for one scope. No colours leave the map null, which giflib reads as "no
// table" and GifFreeMapObject accepts; copying is deleted because two owners would free one map
// twice.
struct MapObject {
  ColorMapObject* map = nullptr;
  explicit MapObject(const std::vector<Colour>& colours) {
    if (colours.empty()) return;
    std::vector<GifColorType> entries(colours.size());
    for (std::size_t c = 0; c < colours.size(); ++c)
      entries[c] = GifColorType{colours[c].red, colours[c].green, colours[c].blue};
    map = GifMakeMapObject(static_cast<int>(entries.size()), entries.data());
    if (!map) throw std::logic_error("a GIF colour table needs 2, 4, ..., 256 entries");
  }
  ~MapObject() { GifFreeMapObject(map); }
  MapObject(const MapObject&) = delete;
  MapObject& operator=(const MapObject&) = delete;
};

[[noreturn]] void encoderFailed(int error) {
  throw std::logic_error(std::string("giflib's encoder refused the fixture: ") +
                         GifErrorString(error));
}

// The size bits n stand for 2^(n+1) entries of three bytes: n = 1 gives 3 << 2 = 12 bytes for 4
// colours.
std::size_t tableBytes(std::uint8_t flags) {
  return (flags & TABLE_PRESENT) ? 3u << ((flags & TABLE_SIZE_BITS) + 1) : 0;
}

}  // namespace

std::vector<std::uint8_t> gifFile(const GifFixture& fixture) {
  std::vector<std::uint8_t> bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, writeInto, &error);
  if (!gif) encoderFailed(error);
  // Must come before the screen descriptor, since the signature is written along with it.
  EGifSetGifVersion(gif, true);
  // Closing frees `gif`, so the error code is copied out first. This never returns: encoderFailed
  // throws.
  auto fail = [&]() {
    const int reason = gif->Error;
    int ignored = 0;
    EGifCloseFile(gif, &ignored);
    encoderFailed(reason);
  };
  {
    const MapObject global(fixture.globalColours);
    if (EGifPutScreenDesc(gif, fixture.width, fixture.height, COLOUR_RESOLUTION, fixture.background,
                          global.map) != GIF_OK)
      fail();
  }
  for (const GifImageFixture& image : fixture.images) {
    if (image.control) {
      GraphicsControlBlock control{image.disposal, false, image.delay, image.transparent};
      std::array<GifByteType, 4> extension{};
      const std::size_t length = EGifGCBToExtension(&control, extension.data());
      if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length),
                           extension.data()) != GIF_OK)
        fail();
    }
    const MapObject local(image.localColours);
    // giflib 5.2 forgets the table of the image before when one without a
    // table of its own follows, without freeing it.
    if (!local.map && gif->Image.ColorMap) {
      GifFreeMapObject(gif->Image.ColorMap);
      gif->Image.ColorMap = nullptr;
    }
    if (EGifPutImageDesc(gif, image.left, image.top, image.width, image.height, image.interlaced,
                         local.map) != GIF_OK)
      fail();
    // One buffer serves all rows. Pixels missing from the fixture become index 0: at width 4 with
    // 6 pixels, row 1 is pixels 4 and 5, then two zeros.
    std::vector<GifPixelType> row(image.width);
    auto putRow = [&](std::size_t y) {
      for (std::size_t x = 0; x < image.width; ++x) {
        const std::size_t at = y * image.width + x;
        row[x] = at < image.pixels.size() ? image.pixels[at] : 0;
      }
      if (EGifPutLine(gif, row.data(), image.width) != GIF_OK) fail();
    };
    // giflib stores rows in the order they are put, so the passes are made here: height 10 gives 0
    // 8, 4, 2 6, 1 3 5 7 9.
    if (image.interlaced) {
      for (std::size_t pass = 0; pass < PASS_FIRST_ROW.size(); ++pass)
        for (std::size_t y = PASS_FIRST_ROW[pass]; y < image.height; y += PASS_ROW_STEP[pass])
          putRow(y);
    } else {
      for (std::size_t y = 0; y < image.height; ++y) putRow(y);
    }
  }
  // The handle is gone after this call, so the error comes from `error`, not from gif->Error.
  if (EGifCloseFile(gif, &error) != GIF_OK) encoderFailed(error);
  return bytes;
}

std::vector<std::uint8_t> withoutGlobalColourTable(std::vector<std::uint8_t> gif) {
  // The size must be read before the next line clears the bits that hold it.
  const std::size_t table = tableBytes(gif.at(SCREEN_FLAGS_AT));
  gif[SCREEN_FLAGS_AT] &= static_cast<std::uint8_t>(~(TABLE_PRESENT | TABLE_SIZE_BITS));
  gif.erase(gif.begin() + SCREEN_DESCRIPTOR_END,
            gif.begin() + static_cast<std::ptrdiff_t>(SCREEN_DESCRIPTOR_END + table));
  return gif;
}

// With a 2-colour global table and no extension or local table, the descriptor starts at 13 + 6 =
// 19 and the data at 19 + 10 + 2 = 31.
std::size_t firstImageDataOffset(const std::vector<std::uint8_t>& gif) {
  std::size_t at = SCREEN_DESCRIPTOR_END + tableBytes(gif.at(SCREEN_FLAGS_AT));
  while (gif.at(at) == '!') {  // an extension: its label, then sub-blocks up to an empty one
    at += 2;
    while (gif.at(at) != 0) at += 1 + gif.at(at);
    ++at;
  }
  if (gif.at(at) != ',') throw std::logic_error("the fixture has no image");
  const std::uint8_t flags = gif.at(at + IMAGE_DESCRIPTOR_BYTES - 1);
  // After the descriptor and its table: the code size, then the first
  // sub-block's length, then its data.
  return at + IMAGE_DESCRIPTOR_BYTES + tableBytes(flags) + 2;
}
