// Truevision TGA pictures of every kind that holds a picture: image types 1
// (colour-mapped), 2 (true colour) and 3 (grey), and 9, 10 and 11, the same
// run-length encoded.
//
// Colour-mapped pictures have 8-bit pixels and colour-map entries of 15, 16,
// 24 or 32 bits; true-colour pixels have 15, 16, 24 or 32 bits (blue, green,
// red, and alpha, which is ignored); grey pixels 8 bits, or 16 with alpha
// (the first byte is the grey value). 5-bit components are widened as
// (v << 3) | (v >> 2). A run-length packet may run on from one row into the
// next; one that runs past the last pixel makes the picture too short. The
// image ID is skipped, as is a colour map in a picture that does not use
// one, and bytes after the pixels (a TGA 2.0 footer) are never read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "picture/palette_picture.h"
#include "picture/picture_decoder.h"
#include "picture/picture_file.h"
#include "picture/picture_types.h"
#include "picture/tga_header.h"
#include "system/result.h"

// Image types run-length encoded: the uncompressed type plus 8.
constexpr std::uint8_t RUN_LENGTH_TYPE_OFFSET = 8;
constexpr std::uint8_t TRUE_COLOUR_IMAGE_TYPE = 2;
constexpr std::uint8_t GREY_IMAGE_TYPE = 3;
constexpr std::size_t RUN_LENGTH_PACKET_PIXELS = 128;  // the most one packet holds

// Checks `tga`, decoded from the first `headerBytes` bytes of the file named
// `name` (fewer than 18 when the file is that short), and fills `header`
// with what it says. Returns Done for a picture the reader can follow, else
// the refusal: NotAPicture for an image type it does not read, then TooShort
// for a file that ends inside its header, then Unreadable for a colour map,
// entry size or depth it cannot read.
Done checkTgaHeader(const TgaHeader& tga, std::size_t headerBytes, const std::string& name,
                    PictureHeader& header);

// The decoder of a picture whose header checkTgaHeader accepted, reading on
// from `file`, which stands right after the header.
std::unique_ptr<PictureDecoder> makeTgaDecoder(PictureFile& file, const std::string& name,
                                               const TgaHeader& tga);

// Reads the image ID and the colour map of the picture `tga` describes
// (accepted by checkTgaHeader) from `file`, which stands right after the
// header, into `colours`, and nothing after them: the file then stands at the
// first pixel byte, pixelDataOffset(tga). A colour map in a picture that does
// not use one is skipped. Returns Done when the map is whole, else the
// refusal (TooShort, ReadError), with the entries read until then in
// `colours`.
Done readTgaColourMap(PictureFile& file, const std::string& name, const TgaHeader& tga,
                      ColourMap& colours);
