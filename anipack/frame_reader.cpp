#include "anipack/frame_reader.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

std::string sizeOf(const TgaHeader& header) {
  return std::to_string(header.width) + " x " + std::to_string(header.height) + " pixels";
}

bool isSmallSize(const TgaHeader& header) {
  return header.width == FRAME_WIDTH && header.height == FRAME_HEIGHT;
}

std::string endsInsideHeader(const std::string& name) {
  return name + " ends inside its " + std::to_string(TGA_HEADER_BYTES) + "-byte header";
}

bool isLargeSize(const TgaHeader& header) {
  return header.width == LARGE_PICTURE_WIDTH && header.height >= LARGE_PICTURE_HEIGHT;
}

std::uint64_t pixelOffset(const TgaHeader& header) {
  return unreadableHeader(header) ? PIXEL_DATA_OFFSET : pixelDataOffset(header);
}

}  // namespace

std::optional<FramePicture> openFramePicture(const std::string& name, std::string& error) {
  std::optional<PictureFile> file = PictureFile::open(name);
  if (!file) {
    error = "could not open " + name + ": " + std::strerror(errno);
    return std::nullopt;
  }
  FramePicture picture{std::move(*file), {}};
  picture.header = readTgaHeader(picture.file);
  picture.headerComplete = picture.file.position() == TGA_HEADER_BYTES;
  return picture;
}

std::optional<std::string> shortHeaderProblem(const std::string& name,
                                              const FramePicture& picture) {
  if (picture.headerComplete || !isUncompressedPalette(picture.header)) return std::nullopt;
  return endsInsideHeader(name);
}

std::optional<std::string> unreadableHeader(const TgaHeader& header) {
  if (!isUncompressedPalette(header))
    return "its image type is " + std::to_string(header.imageType) +
           ", not 1 (uncompressed, colour-mapped)";
  return headerProblem(header);
}

ModeChoice chooseFrameMode(const std::string& name, const TgaHeader& header,
                           std::optional<std::uint64_t> length) {
  const bool readable = !unreadableHeader(header);
  if (readable && isSmallSize(header)) return {FrameMode::Small, std::nullopt};
  if (readable && isLargeSize(header)) return {FrameMode::Large, std::nullopt};

  // Many writers append a footer, so the length rule is only the last resort.
  ModeChoice choice;
  std::string why = readable ? name + " is " + sizeOf(header) +
                                   ", neither 160 x 100 nor 320 wide and at least 200 high"
                             : name + " has no picture size the packer can use";
  if (!length) {
    choice.warning = why + "; its length is unknown, so the frames are read as 160 x 100";
  } else if (*length > SMALL_PICTURE_LIMIT) {
    choice.mode = FrameMode::Large;
    choice.warning = why + "; it is longer than " + std::to_string(SMALL_PICTURE_LIMIT) +
                     " bytes, so the frames are cut from 320-wide pictures";
  } else {
    choice.warning = why + "; it is no longer than " + std::to_string(SMALL_PICTURE_LIMIT) +
                     " bytes, so the frames are read as 160 x 100";
  }
  return choice;
}

bool readColours(FramePicture& picture, ColourMap& colours) {
  if (!unreadableHeader(picture.header)) {
    return readColourMap(picture.file, picture.header, colours);
  }
  // The plain layout: 256 entries of blue, green, red right after the header.
  std::array<std::uint8_t, COLOUR_MAP_BYTES> bytes{};
  std::size_t got = picture.file.read(bytes);
  for (std::size_t c = 0; c < got / 3; ++c)
    colours[c] = Colour{bytes[3 * c], bytes[3 * c + 1], bytes[3 * c + 2]};
  return got == bytes.size();
}

bool readFramePixels(FramePicture& picture, FrameMode mode, FrameBlock& frame) {
  const std::uint64_t offset = pixelOffset(picture.header);
  const std::uint64_t position = picture.file.position();
  if (offset < position) return false;  // the reader never goes back
  if (!picture.file.skip(offset - position)) return false;

  if (mode == FrameMode::Small) return picture.file.read(frame) == frame.size();
  constexpr std::uint64_t CROP_START = CROP_FIRST_ROW * LARGE_PICTURE_WIDTH + CROP_FIRST_COLUMN;
  constexpr std::uint64_t ROW_GAP = LARGE_PICTURE_WIDTH - FRAME_WIDTH;
  if (!picture.file.skip(CROP_START)) return false;
  for (std::size_t row = 0; row < FRAME_HEIGHT; ++row) {
    if (row > 0 && !picture.file.skip(ROW_GAP)) return false;
    std::size_t got = picture.file.read(std::span(frame.data() + row * FRAME_WIDTH, FRAME_WIDTH));
    if (got < FRAME_WIDTH) return false;
  }
  return true;
}

std::vector<FrameWarning> frameHeaderWarnings(const std::string& name, const TgaHeader& header,
                                              bool headerComplete, FrameMode mode,
                                              const TgaHeader& templateHeader) {
  // The bytes of a header cut short read as 0, so its fields say nothing.
  if (!headerComplete && isUncompressedPalette(header))
    return {{WarningKind::FrameHeader, endsInsideHeader(name)}};
  if (std::optional<std::string> problem = unreadableHeader(header))
    return {{WarningKind::FrameHeader, name + ": " + *problem + "; its pixels are read from byte " +
                                           std::to_string(PIXEL_DATA_OFFSET)}};

  std::vector<FrameWarning> warnings;
  if (mode == FrameMode::Small && !isSmallSize(header))
    warnings.push_back({WarningKind::FrameSize,
                        name + " is " + sizeOf(header) + ", not 160 x 100 as small frames are"});
  if (mode == FrameMode::Large && !isLargeSize(header))
    warnings.push_back(
        {WarningKind::FrameSize,
         name + " is " + sizeOf(header) +
             ", not 320 wide and at least 200 high; its middle is cut as if it were"});
  // The animation file records no row order, so a frame stored the other way
  // round plays upside down.
  if (!unreadableHeader(templateHeader) && header.rowsBottomUp() != templateHeader.rowsBottomUp())
    warnings.push_back(
        {WarningKind::RowOrder, name + " stores its " + (header.rowsBottomUp() ? "bottom" : "top") +
                                    " row first and the template its " +
                                    (templateHeader.rowsBottomUp() ? "bottom" : "top") +
                                    " row first; its rows are packed as stored"});
  return warnings;
}
