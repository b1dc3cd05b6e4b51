// The records of reading a picture, shared by the reader (picture.h) and its
// decoders (picture_decoder.h): what a header says, what a caller asks for,
// and the picture it gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "picture/palette_picture.h"
#include "picture/tga_header.h"

enum class PictureFormat { Tga, Png, Bmp, Jpeg, WebP, Gif };

// What the IHDR chunk of a PNG says beyond the size.
struct PngHeader {
  std::uint8_t bitDepth = 0;  // bits per sample: 1, 2, 4, 8 or 16
  std::uint8_t colourType =
      0;  // 0 grey, 2 true colour, 3 indexed, 4 grey + alpha, 6 true colour + alpha
  bool interlaced = false;  // Adam7
};

// What a BMP's headers say beyond the size.
struct BmpHeader {
  std::uint32_t headerBytes = 0;   // 12 (OS/2), 40, 52, 56, 64, 108 or 124
  std::uint16_t bitsPerPixel = 0;  // 1, 4, 8, 16, 24 or 32
  std::uint32_t compression = 0;   // 0 none, 1 RLE8, 2 RLE4, 3 or 6 bit fields
};

// What a JPEG's header says beyond the size.
struct JpegHeader {
  bool progressive = false;
  bool arithmetic = false;
  std::uint8_t components = 0;  // 1 grey, 3 YCbCr (or RGB), 4 CMYK or YCCK
  // The EXIF orientation, 1..8 (1 when there is none); the size given is the
  // picture upright.
  std::uint8_t orientation = 1;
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
  // The pixels are colour-map indices: TGA image types 1 and 9, indexed PNG,
  // and a file read as the plain layout.
  bool hasColourMap = false;
  TgaHeader tga;          // format Tga: the 18 header bytes as read
  PngHeader png;          // format Png
  BmpHeader bmp;          // format Bmp
  JpegHeader jpeg;        // format Jpeg
  bool animated = false;  // format WebP or Gif: more than the first frame, which is the one read
};

// How a caller wants the pixels of a palette picture found; openPicture
// chooses the decoder by it.
enum class PaletteReading {
  // Every picture decoded as its header says; a header that cannot be
  // followed is refused.
  Decode,
  // An uncompressed 8-bit colour-mapped TGA read at its file offsets, its
  // stored rows as long as the caller asks (PixelRequest::storedRowPixels),
  // whatever size its header declares; a TGA header that cannot be followed
  // read as the plain layout (colours from byte 18, pixels from byte 786)
  // instead of refused. Every other picture decoded.
  AtFileOffsets,
};

// How the pixels of an opened picture are found, decided by openPicture.
enum class PixelSource {
  Decoded,      // by the picture's decoder (TGA or PNG), as its header says
  FileOffsets,  // an uncompressed 8-bit colour-mapped TGA: its bytes where its header puts them
  PlainLayout,  // a TGA header that cannot be followed: the plain layout's bytes
};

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

// 1 for Index and Brightness, 3 for Rgb.
constexpr std::size_t bytesPerPixel(PixelLayout layout) {
  return layout == PixelLayout::Rgb ? 3 : 1;
}

// The part of a picture to keep: columns counted from the left end, rows in
// stored order. Clipped to the picture; parts beyond it are not kept.
struct PixelWindow {
  std::uint16_t firstColumn = 0;
  std::uint16_t firstRow = 0;
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
};

struct Picture;

// Told by the pixel store, on the decoding thread, each time more of the
// stored rows from the first are whole: the picture (its header, layout and
// colours are settled by then), where the rows begin and how many are whole.
// Only for a whole picture (no window) whose store has its full size, so
// that the rows stay where they are until the picture's pixels are moved or
// freed.
class RowsObserver {
 public:
  virtual void rowsComplete(const Picture& picture, const std::uint8_t* pixels,
                            std::size_t rows) = 0;

 protected:
  ~RowsObserver() = default;
};

struct PixelRequest {
  PixelForm form = PixelForm::IndexOrBrightness;
  // nullopt: the whole picture, refused unless complete. A window: only its
  // pixels, decoded as far as the file goes (Picture::decodedPixels).
  std::optional<PixelWindow> window;
  // FileOffsets and PlainLayout: the pixels of one stored row, whatever the
  // header declares (0: the header's width); such a picture is taken to be
  // that wide and as high as the window asks. Other sources ignore it.
  std::uint16_t storedRowPixels = 0;
  // Told of the rows as they become whole, if set (whole pictures only).
  RowsObserver* rowsObserver = nullptr;
};

struct Picture {
  PictureHeader header;
  // header.hasColourMap: the colour map, colours it does not give black (a
  // map that starts past 0 or is short, PNG indices beyond the palette);
  // otherwise all black. 5-bit components are widened as (v << 3) | (v >> 2).
  ColourMap colours{};
  // True once the colour map has been read to its end (or passed, in a
  // picture without one); while it is false, no pixel has been read.
  bool coloursComplete = false;
  PixelLayout layout = PixelLayout::Index;
  // The part kept: the requested window clipped to the picture, or all of it.
  std::uint16_t firstColumn = 0;
  std::uint16_t firstRow = 0;
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  // rows x columns pixels of bytesPerPixel(layout) bytes, rows in stored
  // order, each from its left end.
  std::vector<std::uint8_t> pixels;
  // How many pixels hold the picture's own, counted row by row from the
  // start of the store and within a row in the order the file stores them
  // (from the right end when header.columnsRightToLeft): all of them in a
  // complete picture. After a refusal the rest are 0 or, in a row not
  // decoded whole, partly decoded; a window always has its whole store, a
  // whole picture only what was decoded.
  std::size_t decodedPixels = 0;
};
