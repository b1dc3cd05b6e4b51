// WebP pictures, decoded by libwebp: lossy and lossless stills, and the
// first frame of an animated one, composited on its canvas as libwebp's
// animation decoder gives it (a transparent canvas, so black where the
// frame leaves it bare). Alpha is ignored.
//
// The file is held in memory up to the end its RIFF header gives, then
// decoded whole: a canvas of more than decodingMemoryLimit() (4 bytes a
// pixel; a WebP is no larger than 16383 x 16383 pixels, which fits in 1 GiB)
// is refused from the header.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "picture/picture_decoder.h"
#include "picture/picture_file.h"
#include "picture/picture_types.h"
#include "system/result.h"

// Reads the WebP named `name` whose first bytes, `prefix` ("RIFF", its size
// and "WEBP" at least), have already been read from `file`, to the end its
// RIFF header gives, into `header`, and makes its `decoder`. Returns Done
// when it can be read on, else the refusal: TooShort for a file that ends
// before its end, Damaged for data libwebp refuses, ReadError. Throws
// OutOfMemory (naming the file) when memory runs out.
Done openWebP(PictureFile& file, const std::string& name, std::span<const std::uint8_t> prefix,
              PictureHeader& header, std::unique_ptr<PictureDecoder>& decoder);
