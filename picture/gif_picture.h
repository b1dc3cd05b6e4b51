// A GIF read as one picture: its first frame, composited on its screen as a
// viewer shows it (gif_frames.h). The picture is the screen's size, its rows
// from the top; it is a palette picture in the first frame's colour table,
// unless a background of another colour shows, when it is true colour.
// The rows asked for are composited whole before the first is given, so a
// screen whose rows would take more than decodingMemoryLimit() (3 bytes a
// pixel) is refused before its images are read.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "picture/picture_decoder.h"
#include "picture/picture_file.h"
#include "picture/picture_types.h"
#include "system/result.h"

// Takes the GIF named `name` whose first bytes, `prefix` (the signature at
// least), have already been read from `file`: its size from its screen
// descriptor into `header`, and its `decoder`, which reads on from `file`.
// Returns Done, or TooShort for a file that ends inside its screen
// descriptor.
Done openGifPicture(PictureFile& file, const std::string& name,
                    std::span<const std::uint8_t> prefix, PictureHeader& header,
                    std::unique_ptr<PictureDecoder>& decoder);
