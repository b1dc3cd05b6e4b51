// The second step of reading a picture, as each decoder takes it (tga_reader,
// png_reader, offset_reader): chosen by openPicture once the header is read,
// it keeps what the header decided and reads the rest.
#pragma once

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

// The refusals every decoder words alike: "could not read NAME: REASON" for
// the error number `error` (as system_io.h gives it), and the memory a
// picture named `name` needs.
Refusal readErrorRefusal(const std::string& name, int error);
Refusal outOfMemoryRefusal(const std::string& name);
