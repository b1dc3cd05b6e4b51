// Reading a picture of any kind the tools take, with one order for every
// caller: a Truevision TGA file of image type 1, 2 or 3 (colour-mapped, true
// colour, grey) or 9, 10 or 11 (the same, run-length encoded), a PNG of any
// colour type, bit depth and interlacing, a BMP (bmp_reader.h), a JPEG
// (jpeg_reader.h), a WebP (webp_reader.h) or the first frame of a GIF
// (gif_picture.h). The format is told by the bytes, never by the name
// (file_format.h): a file that starts with one of their signatures is read
// as that kind, one that starts with the signature of a picture format not
// read (TIFF) is refused as what it is, any other is read as a TGA.
//
// Reading takes two steps, in this order:
//   1. openPicture reads and checks the header. It refuses a file that is no
//      picture of a kind it reads, a header it cannot follow (a depth or
//      colour-map entry size it does not read, a damaged PNG header, a PNG
//      over 65535 x 65535 pixels) and a file that ends inside its header.
//      Nothing picture-sized is allocated yet; the caller learns the size and
//      kind (PictureHeader) and may report them. It also chooses the decoder:
//      the picture's own, or, when the caller asks (PaletteReading), the
//      reading of a palette picture at its file offsets (offset_reader.h).
//   2. readPicture checks that the file can hold what its header declares,
//      allocates the pixel store, reads the colour map and decodes the
//      pixels. It refuses a file that is too short, damaged data, a failed
//      read and a store that cannot be allocated.
//
// The pixels are given in the order the rows are stored (PictureHeader says
// which that is; a PNG always stores its top row first), each row from its
// left end: a TGA that stores its rows from the right (descriptor bit 4) is
// mirrored back. One byte per pixel (a colour-map index or a brightness) or
// three (red, green, blue), as the caller asks, so a store costs at most
// width x height x 3 bytes, or what a window keeps.
//
// Memory follows what the file really holds, never only what its header
// claims. Reading the whole picture from a regular file, the store is taken
// whole once the file's length shows it can hold the picture (a run-length
// packet holds at most 128 pixels; deflate expands at most 1032 : 1). From a
// pipe a TGA's store grows with the rows that arrive, to no more than twice
// what has arrived and a row, and a PNG is taken in whole (its compressed
// data is what arrived) before its store is allocated. A window keeps only
// its own pixels and is decoded as far as the file goes, no further than its
// last row.
//
// A refusal's kind says what went wrong (NotAPicture, Unreadable, TooShort,
// Damaged, ReadError); its message is a sentence naming the file, for a
// tool that has no words of its own for the kind. Memory that runs out is
// no refusal: the readers throw OutOfMemory, whose sentence names the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture/file_format.h"
#include "picture/palette_picture.h"
#include "picture/picture_file.h"
#include "picture/picture_types.h"
#include "picture/tga_header.h"
#include "system/result.h"

// True for the kind the tools were first made for: an uncompressed TGA of
// image type 1 with 8-bit pixels, one byte per pixel from
// pixelDataOffset(header.tga) on, each row in the order the file stores it.
bool isPlainPalettePicture(const PictureHeader& header);

// The kind of picture in a few words, to follow "NAME is ": "a run-length
// encoded true-colour TGA", "an indexed PNG", ...
std::string pictureKind(const PictureHeader& header);

class PictureDecoder;

// A picture whose header openPicture has read, ready for readPicture. Refers
// to the PictureFile it was opened from, which must outlive it.
struct OpenedPicture {
  PictureHeader header;
  std::string name;
  PixelSource source = PixelSource::Decoded;
  // After a NotAPicture refusal of a picture of a format not read (TIFF):
  // which, for a tool to name; Unknown otherwise.
  FileFormat otherFormat = FileFormat::Unknown;
  // With otherFormat, and for a GIF: the bytes read from the file's start,
  // so that a reader of that format can go on from a pipe (anipack reads a
  // GIF template's frames through them).
  std::vector<std::uint8_t> firstBytes;
  // PlainLayout: why the header cannot be followed (NotAPicture, TooShort or
  // Unreadable, naming the file).
  std::optional<Refusal> unfollowedHeader;
  // FileOffsets and PlainLayout: the file offsets the colour map and the
  // first pixel are read from.
  std::uint64_t coloursOffset = 0;
  std::uint64_t pixelsOffset = 0;
  std::unique_ptr<PictureDecoder> decoder;

  OpenedPicture();
  OpenedPicture(OpenedPicture&&) noexcept;
  OpenedPicture& operator=(OpenedPicture&&) noexcept;
  ~OpenedPicture();
};

// Reads and checks the header of the picture at the start of `file`, named
// `name` in messages, into `opened`, and chooses its decoder as `reading`
// asks. Returns Done when the picture can be read on, else the refusal:
// NotAPicture, Unreadable, TooShort (the header), Damaged (a PNG header),
// ReadError (memory: OutOfMemory, thrown); opened.header.format then says what the file was
// taken for and opened.otherFormat names another picture format. After a
// refusal the file stands where the reader stopped (file.position()); for a
// TGA after the first 18 bytes, or at its end when it is shorter.
Done openPicture(PictureFile& file, const std::string& name, OpenedPicture& opened,
                 PaletteReading reading = PaletteReading::Decode);

// Reads the colour map and the pixels `request` asks for from a picture that
// openPicture accepted, into `picture`; once per OpenedPicture. Returns Done
// when every pixel asked for was decoded, else the refusal (TooShort,
// Damaged, Unreadable for a PNG whose extra chunks are too large, ReadError;
// memory: OutOfMemory, thrown), with `picture` holding the header, the colours read and the
// pixels decoded before it. A whole picture from a regular file that cannot
// hold it is refused before any store is allocated (decodedPixels 0).
// Reading a whole PNG also reads its chunks after the image data, to its end.
Done readPicture(OpenedPicture& opened, const PixelRequest& request, Picture& picture);

// The picture as picsound's synthesis reads it: its pixels (indices or
// brightness) moved into the image, with the colour map's brightness table or,
// for brightness pixels, the table that gives each value itself. For a whole
// picture read in the IndexOrBrightness form.
PaletteImage toPaletteImage(Picture&& picture);
