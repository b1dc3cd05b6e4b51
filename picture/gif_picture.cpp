/*
 * Turns the first image of a GIF into rows of palette indices, RGB or one-byte averages. Opening
 * takes the size from the bytes already read and makes a decoder; the images are left until
 * decode. There the requested rows become a window, the frame reader composites it, and the
 * finished rows go one by one into a PixelStore. The header starts out promising a colour map, and
 * decode withdraws that before it builds the store if the frame turns out to be true colour.
 */
#include "picture/gif_picture.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "picture/gif_frames.h"
#include "picture/pixel_store.h"

namespace {

class GifPictureDecoder : public PictureDecoder {
 public:
  // The prefix is copied because a span owns nothing, but the file is held by reference and must
  // outlive the decoder.
  GifPictureDecoder(PictureFile& file, std::string name, std::span<const std::uint8_t> prefix)
      : file_(file), name_(std::move(name)), prefix_(prefix.begin(), prefix.end()) {}

  Done decode(const PixelRequest& request, Picture& picture) override;

 private:
  PictureFile& file_;
  std::string name_;
  std::vector<std::uint8_t> prefix_;
};

Done GifPictureDecoder::decode(const PixelRequest& request, Picture& picture) {
  // The rows asked for, whole: the store keeps the window's columns.
  const PictureHeader& header = picture.header;
  GifWindow rows{0, 0, header.width, header.height};
  if (request.window) {
    // Clamping the first row first keeps the subtraction below from going negative. On a screen of
    // 100 rows, a request for 20 rows from 90 keeps 10, and one from 150 keeps none.
    rows.firstRow = std::min(request.window->firstRow, header.height);
    rows.rows = static_cast<std::uint16_t>(
        std::min<unsigned>(request.window->rows, header.height - rows.firstRow));
  }
  // The screen is composited whole before its first row is given (in
  // colour, 3 bytes a pixel, at worst), whatever the images cover.
  if (std::uint64_t{3} * rows.rows * header.width > decodingMemoryLimit())
    return tooLargeToDecodeRefusal(name_, "a GIF", header.width, header.height);
  Result<GifFrames> gif = GifFrames::open(file_, name_, prefix_, rows);
  // A refusal from open is carried into `first`, so one test covers both steps, and `gif` is not
  // dereferenced when it holds no frames.
  Result<bool> first = gif ? gif->next() : Result<bool>(gif.takeRefusal());
  if (first && !*first) first = Refusal{RefusalKind::Unreadable, name_ + " holds no image"};
  // A first frame that shows a background of another colour than its
  // table gives is true colour.
  const bool indices = first && gif->frame().form == GifFrameForm::Indices;
  if (first && !indices) picture.header.hasColourMap = false;
  PixelStore store(picture, request);
  if (!store.begin(false)) throwOutOfMemory(name_);
  // The store has already begun here, so it is finished before the refusal is returned.
  if (!first) {
    store.finish();
    Refusal refusal = first.takeRefusal();
    // In the words of the other readers.
    if (refusal.kind == RefusalKind::TooShort)
      refusal.message = name_ + " ends before the end of its first image";
    return refusal;
  }
  const GifFrame& frame = gif->frame();
  if (indices) picture.colours = gif->firstColours();
  picture.coloursComplete = true;
  const GifWindow& kept = gif->kept();
  const std::size_t width = kept.columns;
  const std::size_t frameBytes = indices ? 1 : 3;
  const std::size_t outBytes = bytesPerPixel(picture.layout);
  std::vector<std::uint8_t> row;
  try {
    row.resize(width * outBytes);
  } catch (const std::bad_alloc&) {
    throwOutOfMemory(name_);
  }
  for (std::size_t r = 0; r < kept.rows; ++r) {
    const std::uint8_t* in = frame.pixels.data() + r * width * frameBytes;
    if (outBytes == frameBytes) {
      std::memcpy(row.data(), in, width * outBytes);
    } else {
      // This branch reads three bytes and writes one, so it fits only a true colour frame going to
      // a one-byte layout: (10, 20, 40) gives 70 / 3 = 23.
      for (std::size_t i = 0; i < width; ++i, in += 3)
        row[i] = static_cast<std::uint8_t>((in[0] + in[1] + in[2]) / 3);
    }
    // The frame holds only the kept rows: with a window from row 90, its row 0 is the picture's
    // row 90.
    if (!store.putRow(kept.firstRow + r, row, width)) throwOutOfMemory(name_);
  }
  store.finish();
  return {};
}

}  // namespace

Done openGifPicture(PictureFile& file, const std::string& name,
                    std::span<const std::uint8_t> prefix, PictureHeader& header,
                    std::unique_ptr<PictureDecoder>& decoder) {
  const std::optional<GifScreen> screen = gifScreenOf(prefix);
  if (!screen) return Refusal{RefusalKind::TooShort, name + " ends before the end of its header"};
  header = PictureHeader{};
  header.format = PictureFormat::Gif;
  header.width = screen->width;
  header.height = screen->height;
  header.rowsBottomUp = false;
  header.hasColourMap = true;
  try {
    decoder = std::make_unique<GifPictureDecoder>(file, name, prefix);
  } catch (const std::bad_alloc&) {
    throwOutOfMemory(name);
  }
  return {};
}
