#include "picture/picture.h"

#include <array>
#include <cstring>
#include <utility>

#include "picture/picture_decoder.h"
#include "picture/png_reader.h"
#include "picture/tga_reader.h"

PictureRefusal readErrorRefusal(const std::string& name, int error) {
  return {PictureProblem::ReadError, "could not read " + name + ": " + std::strerror(error)};
}

PictureRefusal outOfMemoryRefusal() {
  return {PictureProblem::OutOfMemory, "could not alloc memory. Perhaps the picture is too large?"};
}

std::optional<PictureRefusal> PictureDecoder::readColourMapOnly(const std::string& name,
                                                                ColourMap&) {
  return PictureRefusal{PictureProblem::NotAPicture,
                        name + " has no colour map in front of its pixels"};
}

bool isPlainPalettePicture(const PictureHeader& header) {
  return header.format == PictureFormat::Tga && header.tga.imageType == PALETTE_IMAGE_TYPE &&
         header.tga.pixelDepth == 8;
}

std::string pictureKind(const PictureHeader& header) {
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
      default:
        return "a true-colour PNG";
    }
  }
  const std::uint8_t type = header.tga.imageType;
  const char* kind = type % RUN_LENGTH_TYPE_OFFSET == PALETTE_IMAGE_TYPE       ? "colour-mapped"
                     : type % RUN_LENGTH_TYPE_OFFSET == TRUE_COLOUR_IMAGE_TYPE ? "true-colour"
                                                                               : "grey";
  return std::string(type > RUN_LENGTH_TYPE_OFFSET ? "a run-length encoded " : "a ") + kind +
         " TGA";
}

std::size_t bytesPerPixel(PixelLayout layout) { return layout == PixelLayout::Rgb ? 3 : 1; }

OpenedPicture::OpenedPicture() = default;
OpenedPicture::OpenedPicture(OpenedPicture&&) noexcept = default;
OpenedPicture& OpenedPicture::operator=(OpenedPicture&&) noexcept = default;
OpenedPicture::~OpenedPicture() = default;

std::optional<PictureRefusal> openPicture(PictureFile& file, const std::string& name,
                                          OpenedPicture& opened) {
  opened = OpenedPicture{};
  opened.name = name;
  // Enough for a TGA header and for every signature fileFormatOf knows.
  static_assert(FILE_FORMAT_BYTES <= TGA_HEADER_BYTES);
  std::array<std::uint8_t, TGA_HEADER_BYTES> bytes{};
  const std::size_t got = file.read(bytes);
  if (got < bytes.size() && file.readError() != 0) return readErrorRefusal(name, file.readError());
  const std::span<const std::uint8_t> start(bytes.data(), got);
  if (startsWithPngSignature(start)) {
    opened.header.format = PictureFormat::Png;  // kept when the header is refused
    return openPng(file, name, start, opened.header, opened.decoder);
  }
  // Decided from the bytes already read, so a pipe is read once.
  if (const FileFormat format = fileFormatOf(start, file.length()); isOtherPictureFormat(format)) {
    PictureRefusal refusal{
        PictureProblem::NotAPicture,
        name + " is a " + std::string(fileFormatName(format)) + " picture, not a TGA or PNG"};
    refusal.otherFormat = format;
    return refusal;
  }
  const TgaHeader tga = TgaHeader::decode(start);
  if (std::optional<PictureRefusal> refused = checkTgaHeader(tga, got, name, opened.header))
    return refused;
  try {
    opened.decoder = makeTgaDecoder(file, name, tga);
  } catch (const std::bad_alloc&) {
    return outOfMemoryRefusal();
  }
  return std::nullopt;
}

std::optional<PictureRefusal> readPicture(OpenedPicture& opened, const PixelRequest& request,
                                          Picture& picture) {
  picture = Picture{};
  picture.header = opened.header;
  if (!opened.decoder)
    return PictureRefusal{PictureProblem::NotAPicture,
                          opened.name + " was not opened as a picture"};
  // Each decoder reads its file once, front to back.
  std::unique_ptr<PictureDecoder> decoder = std::move(opened.decoder);
  return decoder->decode(request, picture);
}

std::optional<PictureRefusal> readColourMapOnly(OpenedPicture& opened, ColourMap& colours) {
  if (!opened.decoder)
    return PictureRefusal{PictureProblem::NotAPicture,
                          opened.name + " was not opened as a picture"};
  std::unique_ptr<PictureDecoder> decoder = std::move(opened.decoder);
  return decoder->readColourMapOnly(opened.name, colours);
}

std::optional<PictureRefusal> readPicture(PictureFile& file, const std::string& name,
                                          const PixelRequest& request, Picture& picture) {
  OpenedPicture opened;
  if (std::optional<PictureRefusal> refused = openPicture(file, name, opened)) {
    picture = Picture{};
    picture.header = opened.header;
    return refused;
  }
  return readPicture(opened, request, picture);
}

PaletteImage toPaletteImage(Picture&& picture) {
  PaletteImage image;
  image.width = picture.columns;
  image.height = picture.rows;
  image.rowsBottomUp = picture.header.rowsBottomUp;
  image.pixels = std::move(picture.pixels);
  if (picture.layout == PixelLayout::Index) {
    image.brightness = brightnessTable(picture.colours);
  } else {
    for (std::size_t v = 0; v < image.brightness.size(); ++v)
      image.brightness[v] = static_cast<std::uint8_t>(v);
  }
  return image;
}
