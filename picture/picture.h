// Reading a picture of any kind the tools take, with one order for every
// caller: a Truevision TGA file of image type 1, 2 or 3 (colour-mapped, true
// colour, grey) or 9, 10 or 11 (the same, run-length encoded), or a PNG of
// any colour type, bit depth and interlacing. The format is told by the
// bytes, never by the name: a file that starts with the PNG signature is a
// PNG, one that starts with the signature of another picture format
// (file_format.h) is refused as what it is, any other is read as a TGA.
//
// Reading takes two steps, in this order (readPicture with a file does both):
//   1. openPicture reads and checks the header. It refuses a file that is no
//      picture of a kind it reads, a header it cannot follow (a depth or
//      colour-map entry size it does not read, a damaged PNG header, a PNG
//      over 65535 x 65535 pixels) and a file that ends inside its header.
//      Nothing picture-sized is allocated yet; the caller learns the size and
//      kind (PictureHeader) and may report them.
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
// Messages are short sentences naming the file, for the tools to print.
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
#include "picture/tga_header.h"

enum class PictureFormat { Tga, Png };

// What the IHDR chunk of a PNG says beyond the size.
struct PngHeader {
  std::uint8_t bitDepth = 0;  // bits per sample: 1, 2, 4, 8 or 16
  std::uint8_t colourType =
      0;  // 0 grey, 2 true colour, 3 indexed, 4 grey + alpha, 6 true colour + alpha
  bool interlaced = false;  // Adam7
};

// The facts of a picture's header, known before any pixel is read.
struct PictureHeader {
  PictureFormat format = PictureFormat::Tga;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  // The first stored row is the bottom row (TGA descriptor bit 5 clear).
  bool rowsBottomUp = false;
  // The file stores each row from its right end (TGA descriptor bit 4); the
  // pixels are given from the left end all the same.
  bool columnsRightToLeft = false;
  // The pixels are colour-map indices: TGA image types 1 and 9, indexed PNG.
  bool hasColourMap = false;
  TgaHeader tga;  // format Tga: the 18 header bytes as read
  PngHeader png;  // format Png
};

// True for the kind the tools were first made for: an uncompressed TGA of
// image type 1 with 8-bit pixels, one byte per pixel from
// pixelDataOffset(header.tga) on, each row in the order the file stores it.
bool isPlainPalettePicture(const PictureHeader& header);

// The kind of picture in a few words, to follow "NAME is ": "a run-length
// encoded true-colour TGA", "an indexed PNG", ...
std::string pictureKind(const PictureHeader& header);

// What went wrong. Refusals of openPicture: NotAPicture, Unreadable,
// TooShort (the header), Damaged (a PNG header), ReadError, OutOfMemory.
// Refusals of readPicture: TooShort, Damaged, Unreadable (a PNG whose extra
// chunks are too large), ReadError, OutOfMemory.
enum class PictureProblem {
  NotAPicture,  // neither a TGA of image type 1, 2, 3, 9, 10 or 11 nor a PNG, or
                // a picture of another format (JPEG, GIF, BMP, TIFF, WebP)
  Unreadable,   // a header the reader cannot follow: "NAME cannot be read: ..."
  TooShort,     // the file ends before the picture, or holds less than it declares
  Damaged,      // a bad checksum, a damaged compressed stream or PNG header
  ReadError,    // a read failed: "could not read NAME: REASON"
  OutOfMemory,  // the pixel store cannot be allocated
};

struct PictureRefusal {
  PictureProblem problem = PictureProblem::NotAPicture;
  std::string message;  // a sentence naming the file (for OutOfMemory picsound's own)
  // NotAPicture: the picture format the file's first bytes show, when it is
  // one the reader does not read (isOtherPictureFormat), for the tools to
  // name; Unknown otherwise.
  FileFormat otherFormat = FileFormat::Unknown;
};

// What picsound prints for a NotAPicture refusal, as it always has.
constexpr const char* NOT_A_PICTURE_MESSAGE = "tga file is not of uncompressed palette type";

// How the caller wants the pixels. Colour-mapped pictures give their
// indices either way, with the colour map beside them.
enum class PixelForm {
  IndexOrBrightness,  // other pictures: one byte per pixel, the brightness
  IndexOrRgb,         // other pictures: three bytes per pixel, red, green, blue
};

// What one pixel's bytes in Picture::pixels are.
enum class PixelLayout {
  Index,       // one byte, an index into Picture::colours
  Brightness,  // one byte: the floor of the mean of red, green and blue; for grey the grey value
  Rgb,         // three bytes: red, green, blue
};

// The part of a picture to keep: columns counted from the left end, rows in
// stored order. Clipped to the picture; parts beyond it are not kept.
struct PixelWindow {
  std::uint16_t firstColumn = 0;
  std::uint16_t firstRow = 0;
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
};

struct PixelRequest {
  PixelForm form = PixelForm::IndexOrBrightness;
  // nullopt: the whole picture, refused unless complete. A window: only its
  // pixels, decoded as far as the file goes (Picture::decodedPixels).
  std::optional<PixelWindow> window;
};

struct Picture {
  PictureHeader header;
  // header.hasColourMap: the colour map, colours it does not give black (a
  // map that starts past 0 or is short, PNG indices beyond the palette);
  // otherwise all black. 5-bit components are widened as (v << 3) | (v >> 2).
  ColourMap colours{};
  PixelLayout layout = PixelLayout::Index;
  // The part kept: the requested window clipped to the picture, or all of it.
  std::uint16_t firstColumn = 0;
  std::uint16_t firstRow = 0;
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  // rows x columns pixels of bytesPerPixel(layout) bytes, rows in stored
  // order, each from its left end.
  std::vector<std::uint8_t> pixels;
  // How many pixels, counted row by row from the start of the store, hold
  // the picture's own: all of them in a complete picture. After a refusal
  // the rest are 0 or, in a row not decoded whole, partly decoded; a window
  // always has its whole store, a whole picture only what was decoded.
  std::size_t decodedPixels = 0;
};

// 1 for Index and Brightness, 3 for Rgb.
std::size_t bytesPerPixel(PixelLayout layout);

class PictureDecoder;

// A picture whose header openPicture has read, ready for readPicture. Refers
// to the PictureFile it was opened from, which must outlive it.
struct OpenedPicture {
  PictureHeader header;
  std::string name;
  std::unique_ptr<PictureDecoder> decoder;

  OpenedPicture();
  OpenedPicture(OpenedPicture&&) noexcept;
  OpenedPicture& operator=(OpenedPicture&&) noexcept;
  ~OpenedPicture();
};

// Reads and checks the header of the picture at the start of `file`, named
// `name` in messages, into `opened`. Returns nullopt when the picture can be
// read on, else the refusal, with opened.header.format saying what the file
// was taken for. After a refusal the file stands where the reader stopped
// (file.position()); for a TGA after the first 18 bytes, or at its end when
// it is shorter.
std::optional<PictureRefusal> openPicture(PictureFile& file, const std::string& name,
                                          OpenedPicture& opened);

// Reads the colour map and the pixels `request` asks for from a picture that
// openPicture accepted, into `picture`; once per OpenedPicture. Returns
// nullopt when every pixel asked for was decoded, else the refusal, with
// `picture` holding the header, the colours read and the pixels decoded
// before it. A whole picture from a regular file that cannot hold it is
// refused before any store is allocated (decodedPixels 0). Reading a whole
// PNG also reads its chunks after the image data, to its end.
std::optional<PictureRefusal> readPicture(OpenedPicture& opened, const PixelRequest& request,
                                          Picture& picture);

// Instead of readPicture, for a plain palette picture (isPlainPalettePicture)
// whose pixels the caller reads at their file offsets itself: reads the image
// ID and the colour map into `colours` and nothing after them, so the file
// stands at the first pixel byte, pixelDataOffset(header.tga), when the map
// is whole. Once per OpenedPicture. Returns nullopt when the map is whole,
// else the refusal (TooShort, ReadError; NotAPicture for another kind), with
// the entries read until then in `colours`.
std::optional<PictureRefusal> readColourMapOnly(OpenedPicture& opened, ColourMap& colours);

// Both steps at once, for callers with nothing to do between them.
std::optional<PictureRefusal> readPicture(PictureFile& file, const std::string& name,
                                          const PixelRequest& request, Picture& picture);

// The picture as picsound's synthesis reads it: its pixels (indices or
// brightness) moved into the image, with the colour map's brightness table or,
// for brightness pixels, the table that gives each value itself. For a whole
// picture read in the IndexOrBrightness form.
PaletteImage toPaletteImage(Picture&& picture);
