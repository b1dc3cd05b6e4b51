/*
 * Encodes one frame as an indexed PNG by handing libspng a header, a palette and the pixels, while
 * a callback gathers the stream in a local buffer. The setup calls share one status, and each runs
 * only while it is still 0, so the first error is the one reported. Running out of memory leaves
 * as an exception, other encoder errors as a refusal.
 */
#include "aniunpack/png_frame.h"

#include <spng.h>

#include <memory>
#include <new>
#include <span>

namespace {

struct ContextDeleter {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

// Where the encoder's stream goes; an allocation that fails is kept apart
// from the encoder's own errors.
struct Destination {
  std::vector<std::uint8_t> bytes;
  bool outOfMemory = false;
};

int appendBytes(spng_ctx*, void* user, void* data, std::size_t length) {
  auto& destination = *static_cast<Destination*>(user);
  const auto* from = static_cast<const std::uint8_t*>(data);
  // The exception is caught here so that it does not unwind through libspng's C code; the flag
  // carries it to the caller, and the nonzero return stops the encoder.
  try {
    destination.bytes.insert(destination.bytes.end(), from, from + length);
  } catch (const std::bad_alloc&) {
    destination.outOfMemory = true;
    return SPNG_IO_ERROR;
  }
  return 0;
}

}  // namespace

Result<std::vector<std::uint8_t>> encodePngFrame(const FrameBlock& pixels,
                                                 const DisplayPalette& colours,
                                                 const std::string& name) {
  std::unique_ptr<spng_ctx, ContextDeleter> context(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!context) throw std::bad_alloc();
  Destination destination;
  int status = spng_set_png_stream(context.get(), appendBytes, &destination);

  spng_ihdr header{};
  header.width = FRAME_WIDTH;
  header.height = FRAME_HEIGHT;
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_INDEXED;
  if (status == 0) status = spng_set_ihdr(context.get(), &header);

  spng_plte palette{};
  palette.n_entries = DISPLAY_COLOURS;
  for (std::size_t c = 0; c < DISPLAY_COLOURS; ++c)
    palette.entries[c] = spng_plte_entry{colours[c].red, colours[c].green, colours[c].blue, 0};
  if (status == 0) status = spng_set_plte(context.get(), &palette);

  // The pixels are passed as stored, one palette index per byte, and finalizing ends the PNG
  // within this call.
  if (status == 0)
    status = spng_encode_image(context.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG,
                               SPNG_ENCODE_FINALIZE);
  // Tested before the status, which is also nonzero after a failed append and would turn lack of
  // memory into a refusal.
  if (destination.outOfMemory) throw std::bad_alloc();
  if (status != 0)
    return Refusal{
        RefusalKind::WriteError,
        "could not write " + name + ": the PNG encoder failed: " + spng_strerror(status)};
  // A member of a local is not moved implicitly; without the move the whole buffer would be
  // copied.
  return std::move(destination.bytes);
}
