/*
 * Reads a whole WebP file into memory, checks it, and hands out its first frame as RGB or
 * brightness pixels. openWebP gathers as many bytes as the RIFF size field announces, moves them
 * into a WebPDecoder and lets its open fill the header; the caller gets the decoder only when that
 * succeeds. A later decode works from those stored bytes alone, with no further file access, and
 * feeds libwebp's RGBA canvas row by row into a PixelStore.
 */
#include "picture/webp_reader.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "picture/byte_source.h"
#include "picture/pixel_store.h"

namespace {

constexpr std::size_t RIFF_HEADER_BYTES = 8;  // "RIFF" and the size of what follows
constexpr std::size_t PIECE_BYTES = 1 << 16;

// Little-endian: bytes 24 01 00 00 (hex) give 0x124 = 292. Each byte is widened before its shift,
// since a top byte of 0x80 or more would not fit a signed int.
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Owns the file's bytes, which decoding leaves unchanged, so each decode starts again at the first
// frame.
class WebPDecoder : public PictureDecoder {
 public:
  WebPDecoder(std::string name, std::vector<std::uint8_t> bytes)
      : name_(std::move(name)), bytes_(std::move(bytes)) {}

  Done open(PictureHeader& header);
  Done decode(const PixelRequest& request, Picture& picture) override;

 private:
  Refusal damaged() const {
    return {RefusalKind::Damaged, name_ + " is damaged: libwebp cannot decode its image data"};
  }

  std::string name_;
  std::vector<std::uint8_t> bytes_;
};

// Writes to the header only after both the bitstream and the memory limit are accepted; a refusal
// leaves it as it was.
Done WebPDecoder::open(PictureHeader& header) {
  WebPBitstreamFeatures features{};
  switch (WebPGetFeatures(bytes_.data(), bytes_.size(), &features)) {
    case VP8_STATUS_OK:
      break;
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return Refusal{RefusalKind::TooShort, name_ + " ends before the end of its header"};
    case VP8_STATUS_OUT_OF_MEMORY:
      throwOutOfMemory(name_);
    default:
      return Refusal{RefusalKind::Damaged, name_ + " is damaged: libwebp cannot read its header"};
  }
  // The decoder holds the whole canvas, 4 bytes a pixel, before a row.
  if (std::uint64_t{4} * static_cast<std::uint64_t>(features.width) *
          static_cast<std::uint64_t>(features.height) >
      decodingMemoryLimit())
    return tooLargeToDecodeRefusal(name_, "a WebP", static_cast<std::uint64_t>(features.width),
                                   static_cast<std::uint64_t>(features.height));
  header = PictureHeader{};
  header.format = PictureFormat::WebP;
  header.width = static_cast<std::uint16_t>(features.width);
  header.height = static_cast<std::uint16_t>(features.height);
  header.rowsBottomUp = false;
  header.hasColourMap = false;
  header.animated = features.has_animation != 0;
  return {};
}

Done WebPDecoder::decode(const PixelRequest& request, Picture& picture) {
  PixelStore store(picture, request);
  // The rows are put as they are converted; the store grows with them.
  if (!store.begin(false)) throwOutOfMemory(name_);
  picture.coloursComplete = true;
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) throwOutOfMemory(name_);
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  // Points into bytes_ without copying, so bytes_ must stay unchanged while the animation decoder
  // below exists.
  const WebPData data{bytes_.data(), bytes_.size()};
  // libwebp's decoder, freed however this ends.
  const std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> animation(
      WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete);
  if (!animation) return damaged();
  WebPAnimInfo info{};
  // The loop below steps through the canvas by libwebp's width, so that size has to agree with the
  // header announced earlier.
  if (!WebPAnimDecoderGetInfo(animation.get(), &info) ||
      info.canvas_width != picture.header.width || info.canvas_height != picture.header.height)
    return damaged();
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  // Called once, so an animation yields just its first frame. The canvas belongs to the animation
  // decoder and is not freed here.
  if (!WebPAnimDecoderGetNext(animation.get(), &canvas, &timestamp)) return damaged();
  const std::size_t width = info.canvas_width;
  const std::size_t outBytes = bytesPerPixel(picture.layout);
  std::vector<std::uint8_t> row;
  try {
    row.resize(width * outBytes);
  } catch (const std::bad_alloc&) {
    throwOutOfMemory(name_);
  }
  for (std::size_t r = 0; r < store.rowsNeeded(); ++r) {
    const std::uint8_t* rgba = canvas + r * width * 4;
    for (std::size_t i = 0; i < width; ++i, rgba += 4) {
      // Three output bytes take red, green and blue and drop alpha; otherwise the mean is rounded
      // down, so 255, 132, 8 gives 395 / 3 = 131.
      if (outBytes == 3)
        std::memcpy(row.data() + 3 * i, rgba, 3);
      else
        row[i] = static_cast<std::uint8_t>((rgba[0] + rgba[1] + rgba[2]) / 3);
    }
    if (!store.putRow(r, row, width)) throwOutOfMemory(name_);
  }
  store.finish();
  return {};
}

}  // namespace

Done openWebP(PictureFile& file, const std::string& name, std::span<const std::uint8_t> prefix,
              PictureHeader& header, std::unique_ptr<PictureDecoder>& decoder) {
  std::vector<std::uint8_t> bytes;
  try {
    ByteSource in(file, prefix);
    bytes.resize(RIFF_HEADER_BYTES);
    if (in.read(bytes) < RIFF_HEADER_BYTES) {
      if (file.readError() != 0) return readErrorRefusal(name, file.readError());
      return Refusal{RefusalKind::TooShort, name + " ends before the end of its header"};
    }
    // Summed in 64 bits: a size field of 0xFFFFFFFF plus 8 would wrap to 7 in 32.
    const std::uint64_t total = RIFF_HEADER_BYTES + std::uint64_t{le32(bytes.data() + 4)};
    // From a regular file the store is the file's own size at most; from a
    // pipe it grows with what arrives.
    while (bytes.size() < total) {
      // Grows by one piece, then shrinks to what was read, so size() counts real bytes only. With
      // a total of 100000 the first request is 65536 bytes, the next 34456 if that one was filled.
      const std::size_t had = bytes.size();
      bytes.resize(had +
                   static_cast<std::size_t>(std::min<std::uint64_t>(total - had, PIECE_BYTES)));
      const std::size_t got = in.read(std::span(bytes.data() + had, bytes.size() - had));
      bytes.resize(had + got);
      if (got == 0) break;
    }
    // Checked before the length, or a failed read would be reported as a file that is too short.
    if (file.readError() != 0) return readErrorRefusal(name, file.readError());
    if (bytes.size() < total)
      return Refusal{RefusalKind::TooShort, name + " ends before its end: its RIFF header gives " +
                                                std::to_string(total) + " bytes, it holds " +
                                                std::to_string(bytes.size())};
    auto webp = std::make_unique<WebPDecoder>(name, std::move(bytes));
    if (Done opened = webp->open(header); !opened) return opened;
    decoder = std::move(webp);
  } catch (const std::bad_alloc&) {
    throwOutOfMemory(name);
  }
  return {};
}
