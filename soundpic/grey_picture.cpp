/*
 * Encodes a picture held column by column into PNG or TGA bytes and hands them to a sink piece by
 * piece. Both writers gather one row at a time through rowOf into a single reused buffer. The TGA
 * writer calls the sink directly and stops at its first refusal. The PNG writer reaches the sink
 * through a libspng callback, so a failure there is parked in a Destination and turned back into a
 * refusal or an exception once the encoder has stopped.
 */
#include "soundpic/grey_picture.h"

#include <spng.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <new>
#include <optional>

namespace {

struct ContextDeleter {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

struct Destination {
  const ByteSink* sink = nullptr;
  std::optional<Refusal> refusal;
  bool outOfMemory = false;
};

// An exception must not unwind through libspng's C frames, so std::bad_alloc becomes a flag here
// and writeGreyPng throws it anew. The non-zero return makes the encoder stop.
int writeBytes(spng_ctx*, void* user, void* data, std::size_t length) {
  auto& destination = *static_cast<Destination*>(user);
  try {
    Done written = (*destination.sink)(
        std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), length));
    if (!written) {
      destination.refusal = written.takeRefusal();
      return SPNG_IO_ERROR;
    }
  } catch (const std::bad_alloc&) {
    destination.outOfMemory = true;
    return SPNG_IO_ERROR;
  }
  return 0;
}

// `row` must already hold `width` bytes. Neighbouring pixels of a row lie `height` bytes apart in
// the picture.
void rowOf(const GreyPicture& picture, std::size_t y, std::vector<std::uint8_t>& row) {
  for (std::size_t x = 0; x < picture.width; ++x) row[x] = picture.at(x, y);
}

}  // namespace

Done writeGreyPng(const GreyPicture& picture, const ByteSink& sink) {
  std::unique_ptr<spng_ctx, ContextDeleter> context(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!context) throw std::bad_alloc();
  Destination destination{&sink, std::nullopt, false};
  int status = spng_set_png_stream(context.get(), writeBytes, &destination);
  spng_ihdr header{};
  header.width = static_cast<std::uint32_t>(picture.width);
  header.height = static_cast<std::uint32_t>(picture.height);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  if (status == 0) status = spng_set_ihdr(context.get(), &header);
  // With no image given, the progressive flag only starts the encoding and the rows follow one by
  // one; finalizing writes the PNG's end after the last of them.
  if (status == 0)
    status = spng_encode_image(context.get(), nullptr, 0, SPNG_FMT_PNG,
                               SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  std::vector<std::uint8_t> row(picture.width);
  for (std::size_t y = 0; status == 0 && y < picture.height; ++y) {
    rowOf(picture, y, row);
    status = spng_encode_row(context.get(), row.data(), row.size());
  }
  // The last row ends the image.
  if (status == SPNG_EOI) status = 0;
  // The sink's own failure is looked at before `status`, which would only report it as a general
  // I/O error.
  if (destination.outOfMemory) throw std::bad_alloc();
  if (destination.refusal) return std::move(*destination.refusal);
  if (status != 0)
    return Refusal{RefusalKind::WriteError,
                   std::string("the PNG encoder failed: ") + spng_strerror(status)};
  return {};
}

Done writeGreyTga(const GreyPicture& picture, const ByteSink& sink) {
  constexpr std::size_t MAP_ENTRIES = 256;
  std::vector<std::uint8_t> head(18 + 3 * MAP_ENTRIES, 0);
  head[1] = 1;                   // a colour map
  head[2] = 1;                   // uncompressed, colour-mapped
  head[5] = MAP_ENTRIES & 0xFF;  // 256 entries from 0
  head[6] = MAP_ENTRIES >> 8;
  head[7] = 24;  // of 24 bits
  // Sizes go low byte first: a width of 1000 (0x03E8) is stored as 0xE8, 0x03.
  head[12] = static_cast<std::uint8_t>(picture.width & 0xFF);
  head[13] = static_cast<std::uint8_t>(picture.width >> 8);
  head[14] = static_cast<std::uint8_t>(picture.height & 0xFF);
  head[15] = static_cast<std::uint8_t>(picture.height >> 8);
  head[16] = 8;  // bits per pixel; descriptor 0: rows from the bottom
  // Entry v is three bytes of value v, so a pixel's grey serves as its own index: entry 255 fills
  // bytes 783 to 785, the last of the head.
  for (std::size_t v = 0; v < MAP_ENTRIES; ++v)
    std::fill_n(head.begin() + static_cast<std::ptrdiff_t>(18 + 3 * v), 3,
                static_cast<std::uint8_t>(v));
  if (Done written = sink(head); !written) return written;
  std::vector<std::uint8_t> row(picture.width);
  for (std::size_t y = picture.height; y-- > 0;) {
    rowOf(picture, y, row);
    if (Done written = sink(row); !written) return written;
  }
  return {};
}

// The cast to unsigned char matters, as std::tolower is undefined for negative values.
bool namesTga(const std::string& name) {
  if (name.size() < 4) return false;
  std::string end = name.substr(name.size() - 4);
  std::transform(end.begin(), end.end(), end.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return end == ".tga";
}
