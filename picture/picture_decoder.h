// The second step of reading a picture, as each decoder takes it (tga_reader,
// png_reader, offset_reader): chosen by openPicture once the header is read,
// it keeps what the header decided and reads the rest.
#pragma once

#include <cstdint>
#include <string>

#include "picture/picture_types.h"
#include "system/result.h"

class PictureDecoder {
 public:
  virtual ~PictureDecoder() = default;

  // Reads the colour map and the pixels for `request` into `picture`, whose
  // header is already set, as readPicture promises. Returns Done when every
  // pixel asked for was decoded, else the refusal.
  virtual Done decode(const PixelRequest& request, Picture& picture) = 0;
};

// What every decoder words alike: the refusal "could not read NAME: REASON"
// for the error number `error` (as system_io.h gives it), and the memory a
// picture named `name` needs, thrown.
Refusal readErrorRefusal(const std::string& name, int error);
// Throws OutOfMemory: "there is not enough memory to read NAME".
[[noreturn]] void throwOutOfMemory(const std::string& name);

// The most a decoder that must hold a whole picture before its first row
// (a progressive JPEG's coefficients, a WebP's canvas, a GIF's screen) may
// take:
// DECODING_MEMORY_LIMIT_BYTES unless set lower, for a fuzz target or a test.
// A header that asks for more is refused before its data is read.
constexpr std::uint64_t DECODING_MEMORY_LIMIT_BYTES = std::uint64_t{1} << 30;
std::uint64_t decodingMemoryLimit();
void setDecodingMemoryLimit(std::uint64_t bytes);

// The refusal of a picture named `name`, `kind` ("a progressive JPEG") of
// `width` x `height` pixels, that needs more than decodingMemoryLimit():
// "NAME cannot be read: KIND of W x H pixels needs more than 1 GiB to decode".
Refusal tooLargeToDecodeRefusal(const std::string& name, const std::string& kind,
                                std::uint64_t width, std::uint64_t height);
