#include "picture/offset_reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "picture/tga_reader.h"

namespace {

class OffsetDecoder : public PictureDecoder {
 public:
  // `tga`: the header followed (FileOffsets); nullopt for the plain layout.
  OffsetDecoder(PictureFile& file, std::string name, std::optional<TgaHeader> tga)
      : file_(file), name_(std::move(name)), tga_(tga) {}

  Done decode(const PixelRequest& request, Picture& picture) override;

 private:
  Done readColours(ColourMap& colours);
  Done readPixels(Picture& picture, std::size_t rowPixels, bool whole);
  std::size_t readRows(Picture& picture, std::size_t rowPixels, std::uint64_t first, bool whole);

  PictureFile& file_;
  std::string name_;
  std::optional<TgaHeader> tga_;
};

Done OffsetDecoder::readColours(ColourMap& colours) {
  if (tga_) return readTgaColourMap(file_, name_, *tga_, colours);
  std::array<std::uint8_t, COLOUR_MAP_BYTES> bytes{};
  // A header cut short has left the file at its end: there is nothing to read.
  const std::size_t got = file_.position() == COLOUR_MAP_OFFSET ? file_.read(bytes) : 0;
  for (std::size_t c = 0; c < got / 3; ++c)
    colours[c] = Colour{.blue = bytes[3 * c], .green = bytes[3 * c + 1], .red = bytes[3 * c + 2]};
  if (file_.readError() != 0) return readErrorRefusal(name_, file_.readError());
  if (got < bytes.size())
    return Refusal{RefusalKind::TooShort, name_ + " ends before the end of its colour map"};
  return {};
}

// Reads the kept rows, the first of them from byte `first`, into the store;
// returns how many pixels were read, in stored order.
std::size_t OffsetDecoder::readRows(Picture& picture, std::size_t rowPixels, std::uint64_t first,
                                    bool whole) {
  const std::size_t columns = picture.columns;
  const std::size_t rows = picture.rows;
  const std::uint64_t pixelsAt = tga_ ? pixelDataOffset(*tga_) : PIXEL_DATA_OFFSET;
  const std::uint64_t position = file_.position();
  // The reader never goes back; the colour map ends where the pixels start.
  if (pixelsAt < position || !file_.skip(pixelsAt - position) || !file_.skip(first - pixelsAt))
    return 0;
  std::vector<std::uint8_t>& pixels = picture.pixels;
  // Rows that follow one another in the file are one read.
  if (!whole && columns == rowPixels) return file_.read(pixels);
  std::size_t count = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    if (row > 0 && !file_.skip(rowPixels - columns)) break;
    // A whole picture's store grows with the rows that arrive.
    if (whole) pixels.resize((row + 1) * columns);
    const std::size_t got = file_.read(std::span(pixels.data() + row * columns, columns));
    count += got;
    if (got < columns) break;
  }
  return count;
}

Done OffsetDecoder::readPixels(Picture& picture, std::size_t rowPixels, bool whole) {
  const std::size_t columns = picture.columns;
  const std::size_t wanted = columns * picture.rows;
  std::size_t count = 0;
  if (wanted > 0) {
    // Stored from the right, the window's columns are at the other end of
    // each stored row.
    const bool mirrored = picture.header.columnsRightToLeft;
    const std::size_t storedFirst =
        mirrored ? rowPixels - picture.firstColumn - columns : picture.firstColumn;
    const std::uint64_t pixelsAt = tga_ ? pixelDataOffset(*tga_) : PIXEL_DATA_OFFSET;
    const std::uint64_t first =
        pixelsAt + static_cast<std::uint64_t>(picture.firstRow) * rowPixels + storedFirst;
    try {
      count = readRows(picture, rowPixels, first, whole);
    } catch (const std::bad_alloc&) {
      throwOutOfMemory(name_);
    }
    // A row read in part is mirrored whole: its pixels land at its right end.
    if (mirrored)
      for (std::size_t row = 0; row * columns < count; ++row)
        std::reverse(picture.pixels.begin() + static_cast<std::ptrdiff_t>(row * columns),
                     picture.pixels.begin() + static_cast<std::ptrdiff_t>((row + 1) * columns));
  }
  picture.decodedPixels = count;
  if (file_.readError() != 0) return readErrorRefusal(name_, file_.readError());
  if (count < wanted)
    return Refusal{RefusalKind::TooShort, name_ + " ends before the last of the " +
                                              std::to_string(wanted) + " pixels asked for"};
  return {};
}

Done OffsetDecoder::decode(const PixelRequest& request, Picture& picture) {
  const PictureHeader& header = picture.header;
  const std::uint16_t rowPixels =
      request.storedRowPixels != 0 ? request.storedRowPixels : header.width;
  const bool whole = !request.window;
  const PixelWindow asked = request.window.value_or(PixelWindow{0, 0, rowPixels, header.height});
  picture.layout = PixelLayout::Index;
  // The picture is taken to be rowPixels wide and as high as the window asks.
  picture.firstColumn = std::min(asked.firstColumn, rowPixels);
  picture.columns = static_cast<std::uint16_t>(
      std::min<unsigned>(asked.columns, rowPixels - picture.firstColumn));
  picture.firstRow = asked.firstRow;
  picture.rows = asked.rows;
  picture.pixels.clear();
  picture.decodedPixels = 0;
  if (!whole) {
    try {
      picture.pixels.assign(static_cast<std::size_t>(picture.columns) * picture.rows, 0);
    } catch (const std::bad_alloc&) {
      throwOutOfMemory(name_);
    }
  }
  Done read = readColours(picture.colours);
  picture.coloursComplete = read.ok();
  if (!read) return read;
  return readPixels(picture, rowPixels, whole);
}

}  // namespace

std::unique_ptr<PictureDecoder> makeFileOffsetDecoder(PictureFile& file, const std::string& name,
                                                      const TgaHeader& tga) {
  return std::make_unique<OffsetDecoder>(file, name, tga);
}

std::unique_ptr<PictureDecoder> makePlainLayoutDecoder(PictureFile& file, const std::string& name) {
  return std::make_unique<OffsetDecoder>(file, name, std::nullopt);
}
