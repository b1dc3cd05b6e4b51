/*
 * Turns PNG and GIF bytes held in memory into plain structs, so that sizes, palettes and pixels
 * can be compared directly. The PNG path asks libspng step by step and stops at the first non-zero
 * status. The GIF path feeds giflib through a read callback, lets it load the whole file, then
 * copies each frame out before the handle closes. Either way a failure leaves the library's
 * message in `error`, and the results own their data.
 */
#include "decoded_images.h"

#include <gif_lib.h>
#include <spng.h>

#include <cstring>
#include <memory>

std::optional<DecodedPng> decodePng(const std::vector<std::uint8_t>& bytes, std::string& error) {
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> context(spng_ctx_new(0), spng_ctx_free);
  auto failed = [&](int status) {
    error = spng_strerror(status);
    return std::nullopt;
  };
  int status = spng_set_png_buffer(context.get(), bytes.data(), bytes.size());
  spng_ihdr header{};
  if (status == 0) status = spng_get_ihdr(context.get(), &header);
  if (status != 0) return failed(status);
  DecodedPng png;
  png.width = header.width;
  png.height = header.height;
  png.bitDepth = header.bit_depth;
  png.indexed = header.color_type == SPNG_COLOR_TYPE_INDEXED;
  spng_plte palette{};
  // A palette is requested for indexed images alone, since libspng reports a missing PLTE chunk as
  // an error.
  if (png.indexed) {
    if ((status = spng_get_plte(context.get(), &palette)) != 0) return failed(status);
    for (std::uint32_t c = 0; c < palette.n_entries; ++c)
      png.palette.push_back(
          Rgb{palette.entries[c].red, palette.entries[c].green, palette.entries[c].blue});
  }
  std::size_t size = 0;
  // SPNG_FMT_PNG keeps the file's own pixel format, so indexed images yield palette indices, not
  // colours. The size query and the decode must name the same format, or the buffer won't fit.
  if ((status = spng_decoded_image_size(context.get(), SPNG_FMT_PNG, &size)) != 0)
    return failed(status);
  png.pixels.resize(size);
  if ((status = spng_decode_image(context.get(), png.pixels.data(), size, SPNG_FMT_PNG, 0)) != 0)
    return failed(status);
  return png;
}

namespace {

struct MemoryInput {
  const std::vector<std::uint8_t>& bytes;
  std::size_t at = 0;
};

// Copies at most what is left, so `at` never passes the end and the subtraction cannot wrap. With
// 10 bytes and `at` 8, a request for 5 returns 2, the next 0; giflib takes a short count as a read
// failure.
int readMemory(GifFileType* gif, GifByteType* into, int length) {
  auto& input = *static_cast<MemoryInput*>(gif->UserData);
  std::size_t count =
      std::min<std::size_t>(static_cast<std::size_t>(length), input.bytes.size() - input.at);
  std::memcpy(into, input.bytes.data() + input.at, count);
  input.at += count;
  return static_cast<int>(count);
}

std::vector<Rgb> coloursOf(const ColorMapObject* map) {
  std::vector<Rgb> colours;
  if (!map) return colours;
  for (int c = 0; c < map->ColorCount; ++c)
    colours.push_back(Rgb{map->Colors[c].Red, map->Colors[c].Green, map->Colors[c].Blue});
  return colours;
}

}  // namespace

std::optional<DecodedGif> decodeGif(const std::vector<std::uint8_t>& bytes, std::string& error) {
  MemoryInput input{bytes};
  int status = 0;
  GifFileType* gif = DGifOpen(&input, readMemory, &status);
  if (!gif) {
    error = GifErrorString(status);
    return std::nullopt;
  }
  // Closes the handle on every return below; `input` is declared earlier and so outlives it.
  std::unique_ptr<GifFileType, void (*)(GifFileType*)> closer(gif, [](GifFileType* g) {
    int ignored = 0;
    DGifCloseFile(g, &ignored);
  });
  if (DGifSlurp(gif) != GIF_OK) {
    error = GifErrorString(gif->Error);
    return std::nullopt;
  }
  DecodedGif result;
  result.width = gif->SWidth;
  result.height = gif->SHeight;
  result.globalColours = coloursOf(gif->SColorMap);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    DecodedGif::Frame frame;
    frame.left = image.ImageDesc.Left;
    frame.top = image.ImageDesc.Top;
    frame.width = image.ImageDesc.Width;
    frame.height = image.ImageDesc.Height;
    frame.localColours = image.ImageDesc.ColorMap != nullptr;
    GraphicsControlBlock control{};
    // Without a graphic control block this call fails and `delay` keeps its -1.
    if (DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK) frame.delay = control.DelayTime;
    frame.pixels.assign(image.RasterBits,
                        image.RasterBits + static_cast<std::size_t>(frame.width) * frame.height);
    // The loop block is an application block followed by its sub-block.
    for (int e = 0; e + 1 < image.ExtensionBlockCount; ++e) {
      const ExtensionBlock& name = image.ExtensionBlocks[e];
      const ExtensionBlock& data = image.ExtensionBlocks[e + 1];
      // The name has no terminator, hence the length check before memcmp. The count is
      // little-endian: bytes 44 and 1 give 44 | 256 = 300. A later match overwrites an earlier
      // one.
      if (name.Function == APPLICATION_EXT_FUNC_CODE && name.ByteCount == 11 &&
          std::memcmp(name.Bytes, "NETSCAPE2.0", 11) == 0 && data.ByteCount == 3 &&
          data.Bytes[0] == 1)
        result.loopCount = data.Bytes[1] | data.Bytes[2] << 8;
    }
    result.frames.push_back(std::move(frame));
  }
  return result;
}
