// The second step of reading a picture, as each format's decoder takes it
// (tga_reader, png_reader): chosen by openPicture once the header is read,
// it keeps what the header decided and reads the rest.
#pragma once

#include <optional>

#include "picture/picture.h"

class PictureDecoder {
 public:
  virtual ~PictureDecoder() = default;

  // Reads the colour map and the pixels for `request` into `picture`, whose
  // header is already set, as readPicture promises. Returns nullopt when
  // every pixel asked for was decoded, else the refusal.
  virtual std::optional<PictureRefusal> decode(const PixelRequest& request, Picture& picture) = 0;

  // Reads the colour map and nothing after it, as readColourMapOnly
  // promises. Only a TGA decoder can; the others refuse.
  virtual std::optional<PictureRefusal> readColourMapOnly(const std::string& name,
                                                          ColourMap& colours);
};

// The refusals every decoder words alike.
PictureRefusal readErrorRefusal(const std::string& name, int error);
PictureRefusal outOfMemoryRefusal();
