/*
 * Turns the first bytes of a file into a choice of decoder, then runs that decoder on request.
 * openPicture reads one header's worth of bytes, picks the format from them and leaves a decoder
 * in OpenedPicture; readPicture takes that decoder out and lets it fill a Picture; toPaletteImage
 * reduces the result to one byte per pixel plus a brightness table. The file position is shared
 * between the steps, so nothing else may read from the PictureFile between opening and decoding.
 */
#include "picture/picture.h"

#include <array>
#include <new>
#include <utility>

#include "picture/bmp_reader.h"
#include "picture/gif_frames.h"
#include "picture/gif_picture.h"
#include "picture/jpeg_reader.h"
#include "picture/offset_reader.h"
#include "picture/picture_decoder.h"
#include "picture/png_reader.h"
#include "picture/tga_reader.h"
#include "picture/webp_reader.h"

bool isPlainPalettePicture(const PictureHeader& header) {
  return header.format == PictureFormat::Tga && header.tga.imageType == PALETTE_IMAGE_TYPE &&
         header.tga.pixelDepth == 8;
}

std::string pictureKind(const PictureHeader& header) {
  switch (header.format) {
    case PictureFormat::Bmp: {
      const bool colourMapped = header.bmp.bitsPerPixel <= 8;
      // Compression 1 and 2 are the BMP format's 8-bit and 4-bit run-length encodings.
      const bool runLength = header.bmp.compression == 1 || header.bmp.compression == 2;
      return std::string(runLength ? "a run-length encoded " : "a ") +
             (colourMapped ? "colour-mapped" : "true-colour") + " BMP";
    }
    case PictureFormat::Jpeg:
      return header.jpeg.progressive ? "a progressive JPEG" : "a JPEG";
    case PictureFormat::WebP:
      return header.animated ? "an animated WebP" : "a WebP";
    case PictureFormat::Gif:
      return "a GIF";
    // Both leave the switch to be worded below, where a second field of their header decides.
    case PictureFormat::Tga:
    case PictureFormat::Png:
      break;
  }
  if (header.format == PictureFormat::Png) {
    switch (header.png.colourType) {
      case 0:
        return "a grey PNG";
      case 3:
        return "an indexed PNG";
      case 4:
        return "a grey PNG with alpha";
      case 6:
        return "a true-colour PNG with alpha";
      // Colour type 2, the one remaining type the PNG standard defines, lands here.
      default:
        return "a true-colour PNG";
    }
  }
  // Run-length types are the plain ones plus RUN_LENGTH_TYPE_OFFSET, so the remainder gives the
  // kind and the comparison gives the encoding: type 10 leaves 2 and reads "a run-length encoded
  // true-colour TGA".
  const std::uint8_t type = header.tga.imageType;
  const char* kind = type % RUN_LENGTH_TYPE_OFFSET == PALETTE_IMAGE_TYPE       ? "colour-mapped"
                     : type % RUN_LENGTH_TYPE_OFFSET == TRUE_COLOUR_IMAGE_TYPE ? "true-colour"
                                                                               : "grey";
  return std::string(type > RUN_LENGTH_TYPE_OFFSET ? "a run-length encoded " : "a ") + kind +
         " TGA";
}

// Defaulted here and not in picture.h, where PictureDecoder is only declared: destroying the
// unique_ptr needs the complete type.
OpenedPicture::OpenedPicture() = default;
OpenedPicture::OpenedPicture(OpenedPicture&&) noexcept = default;
OpenedPicture& OpenedPicture::operator=(OpenedPicture&&) noexcept = default;
OpenedPicture::~OpenedPicture() = default;

namespace {

// Chooses the decoder of a TGA whose header `checked` judged, as `reading`
// asks.
Done chooseTgaDecoder(PictureFile& file, const TgaHeader& tga, Done checked, PaletteReading reading,
                      OpenedPicture& opened) {
  const std::string& name = opened.name;
  try {
    // Must come before the plain test of `checked`: with AtFileOffsets a refused header is no
    // failure. The refusal moves into unfollowedHeader, the fixed offsets of the plain layout
    // replace the header's, and Done is returned.
    if (reading == PaletteReading::AtFileOffsets && !checked) {
      opened.source = PixelSource::PlainLayout;
      opened.unfollowedHeader = checked.takeRefusal();
      opened.header.hasColourMap = true;  // the plain layout's
      opened.coloursOffset = COLOUR_MAP_OFFSET;
      opened.pixelsOffset = PIXEL_DATA_OFFSET;
      opened.decoder = makePlainLayoutDecoder(file, name);
      return {};
    }
    if (!checked) return checked;
    if (reading == PaletteReading::AtFileOffsets && isPlainPalettePicture(opened.header)) {
      opened.source = PixelSource::FileOffsets;
      // The colour map follows the header and the image ID: an ID of 4 bytes puts it at 18 + 4 =
      // 22.
      opened.coloursOffset = TGA_HEADER_BYTES + tga.idLength;
      opened.pixelsOffset = pixelDataOffset(tga);
      opened.decoder = makeFileOffsetDecoder(file, name, tga);
      return {};
    }
    opened.decoder = makeTgaDecoder(file, name, tga);
  } catch (const std::bad_alloc&) {
    throwOutOfMemory(name);
  }
  return {};
}

}  // namespace

Done openPicture(PictureFile& file, const std::string& name, OpenedPicture& opened,
                 PaletteReading reading) {
  // Drops whatever an earlier opening left, its decoder included, so a refusal below can't leave a
  // stale one for readPicture.
  opened = OpenedPicture{};
  opened.name = name;
  // Enough for a TGA header and for every signature fileFormatOf knows.
  static_assert(FILE_FORMAT_BYTES <= TGA_HEADER_BYTES);
  std::array<std::uint8_t, TGA_HEADER_BYTES> bytes{};
  // A pipe can't give these bytes again, so each format's opener is handed them as `start` and
  // goes on from the file's current position.
  const std::size_t got = file.read(bytes);
  // A short read without an error is just a small file; it goes on, and the format's own check
  // judges its length.
  if (got < bytes.size() && file.readError() != 0) return readErrorRefusal(name, file.readError());
  const std::span<const std::uint8_t> start(bytes.data(), got);
  if (startsWithPngSignature(start)) {
    opened.header.format = PictureFormat::Png;  // kept when the header is refused
    return openPng(file, name, start, opened.header, opened.decoder);
  }
  // Decided from the bytes already read, so a pipe is read once.
  const FileFormat format = fileFormatOf(start, file.length());
  switch (format) {
    case FileFormat::Bmp:
      opened.header.format = PictureFormat::Bmp;
      return openBmp(file, name, start, opened.header, opened.decoder);
    case FileFormat::Jpeg:
      opened.header.format = PictureFormat::Jpeg;
      return openJpeg(file, name, start, opened.header, opened.decoder);
    case FileFormat::WebP:
      opened.header.format = PictureFormat::WebP;
      return openWebP(file, name, start, opened.header, opened.decoder);
    case FileFormat::Gif:
      opened.header.format = PictureFormat::Gif;
      // Copied because `start` points into a local array that ends with this call.
      opened.firstBytes.assign(start.begin(), start.end());
      return openGifPicture(file, name, start, opened.header, opened.decoder);
    default:
      break;
  }
  if (isOtherPictureFormat(format)) {
    opened.otherFormat = format;
    opened.firstBytes.assign(start.begin(), start.end());
    return Refusal{RefusalKind::NotAPicture,
                   name + " is a " + std::string(fileFormatName(format)) +
                       " picture, not a TGA, PNG, BMP, JPEG, WebP or GIF"};
  }
  const TgaHeader tga = TgaHeader::decode(start);
  // The check receives opened.header as an argument, so it has finished before chooseTgaDecoder
  // looks at that header.
  return chooseTgaDecoder(file, tga, checkTgaHeader(tga, got, name, opened.header), reading,
                          opened);
}

Done readPicture(OpenedPicture& opened, const PixelRequest& request, Picture& picture) {
  picture = Picture{};
  picture.header = opened.header;
  // Also the answer to a second call, since the first one moves the decoder out, whether or not
  // its decoding succeeds.
  if (!opened.decoder)
    return Refusal{RefusalKind::NotAPicture, opened.name + " was not opened as a picture"};
  // Each decoder reads its file once, front to back.
  std::unique_ptr<PictureDecoder> decoder = std::move(opened.decoder);
  return decoder->decode(request, picture);
}

PaletteImage toPaletteImage(Picture&& picture) {
  PaletteImage image;
  image.width = picture.columns;
  image.height = picture.rows;
  image.rowsBottomUp = picture.header.rowsBottomUp;
  // Moved, not copied: the picture gives up its pixel store.
  image.pixels = std::move(picture.pixels);
  if (picture.layout == PixelLayout::Index) {
    image.brightness = brightnessTable(picture.colours);
  } else {
    // Pixels that already are brightness get the identity table, so 200 stays 200 and readers need
    // no second case.
    for (std::size_t v = 0; v < image.brightness.size(); ++v)
      image.brightness[v] = static_cast<std::uint8_t>(v);
  }
  return image;
}
