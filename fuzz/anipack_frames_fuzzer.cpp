// Fuzzes anipack's frame reading on arbitrary file contents, from a regular
// file and from a pipe: the frame mode, the template's colours and palette,
// and the frame block in both modes, read as the template (after its colour
// map) and as a later frame (straight after its header). Every block must
// hold exactly the file's bytes at the places the mode takes them from, and
// what the file lacks must keep what the block held.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "animation/anim_file.h"
#include "anipack/frame_reader.h"
#include "fuzz_input.h"
#include "picture/tga_header.h"

namespace {

// What the block holds before a read, so bytes left alone can be told apart.
constexpr std::uint8_t UNREAD = 0xA5;

// The block readFramePixels must leave in a block of UNREAD for `mode`.
FrameBlock expectedBlock(std::span<const std::uint8_t> data, const TgaHeader& header,
                         FrameMode mode) {
  const std::uint64_t pixelsAt =
      unreadableHeader(header) ? PIXEL_DATA_OFFSET : pixelDataOffset(header);
  FrameBlock block;
  block.fill(UNREAD);
  for (std::size_t row = 0; row < FRAME_HEIGHT; ++row)
    for (std::size_t column = 0; column < FRAME_WIDTH; ++column) {
      const std::uint64_t at = mode == FrameMode::Small
                                   ? pixelsAt + row * FRAME_WIDTH + column
                                   : pixelsAt + (CROP_FIRST_ROW + row) * LARGE_PICTURE_WIDTH +
                                         CROP_FIRST_COLUMN + column;
      if (at < data.size()) block[row * FRAME_WIDTH + column] = data[at];
    }
  return block;
}

// Whether the file holds every byte the mode takes.
bool holdsFrame(std::span<const std::uint8_t> data, const TgaHeader& header, FrameMode mode) {
  const std::uint64_t pixelsAt =
      unreadableHeader(header) ? PIXEL_DATA_OFFSET : pixelDataOffset(header);
  const std::uint64_t end = mode == FrameMode::Small
                                ? pixelsAt + FRAME_BYTES
                                : pixelsAt +
                                      (CROP_FIRST_ROW + FRAME_HEIGHT - 1) * LARGE_PICTURE_WIDTH +
                                      CROP_FIRST_COLUMN + FRAME_WIDTH;
  return data.size() >= end;
}

void checkFrame(std::span<const std::uint8_t> data, FramePicture& picture, FrameMode mode) {
  FrameBlock block;
  block.fill(UNREAD);
  const bool complete = readFramePixels(picture, mode, block);
  require(complete == holdsFrame(data, picture.header, mode),
          "a frame is complete exactly when the file holds it");
  require(block == expectedBlock(data, picture.header, mode),
          "the block holds the file's bytes where the mode takes them, and nothing else");
}

FramePicture open(const FuzzFile& source) {
  std::string error;
  std::optional<FramePicture> picture = openFramePicture(source.name(), error);
  require(picture.has_value(), "the fuzz file opens");
  return std::move(*picture);
}

void readAsTemplate(std::span<const std::uint8_t> data, FileKind kind) {
  const std::string name = "walk000.tga";
  FuzzFile source(data, kind);
  FramePicture picture = open(source);
  const TgaHeader& header = picture.header;
  const auto head = data.first(std::min<std::size_t>(data.size(), TGA_HEADER_BYTES));
  require(header.encode() == TgaHeader::decode(head).encode(), "the header is the first 18 bytes");
  const std::optional<std::string> problem = unreadableHeader(header);
  require(problem.has_value() == (!isUncompressedPalette(header) || headerProblem(header)),
          "a header is followed exactly when it is a readable palette picture's");

  const ModeChoice choice = chooseFrameMode(name, header, picture.file.length());
  if (choice.warning)
    require(choice.warning->find(name) != std::string::npos, "a warning names the file");
  if (!problem && header.width == FRAME_WIDTH && header.height == FRAME_HEIGHT)
    require(choice.mode == FrameMode::Small && !choice.warning, "160 x 100 is small");

  ColourMap colours{};
  const bool coloursComplete = readColours(picture, colours);
  ColourMap expected{};
  if (problem) {
    for (std::size_t c = 0; c < COLOUR_MAP_ENTRIES; ++c) {
      const std::size_t at = COLOUR_MAP_OFFSET + 3 * c;
      if (at + 3 <= data.size()) expected[c] = Colour{data[at], data[at + 1], data[at + 2]};
    }
    require(coloursComplete == (data.size() >= PIXEL_DATA_OFFSET),
            "the plain colour map is complete when the file holds it");
  } else {
    expected = colourMapOf(data, header);
    require(coloursComplete == (data.size() >= pixelDataOffset(header) ||
                                pixelDataOffset(header) == TGA_HEADER_BYTES),
            "the colour map is complete when the file holds it");
  }
  for (std::size_t c = 0; c < COLOUR_MAP_ENTRIES; ++c)
    require(colours[c].blue == expected[c].blue && colours[c].green == expected[c].green &&
                colours[c].red == expected[c].red,
            "colours come from their place in the file");
  for (bool shift : {false, true}) {
    const PaletteBlock palette = convertPalette(colours, shift);
    for (std::size_t p = 0; p < PALETTE_COLOURS; ++p) {
      const Colour& c = colours[(shift ? 0 : COLOUR_BASE) + p];
      require(palette[3 * p] == c.red / 4 && palette[3 * p + 1] == c.green / 4 &&
                  palette[3 * p + 2] == c.blue / 4,
              "palette entries are red, green, blue of 0..63");
    }
  }
  checkFrame(data, picture, choice.mode);
}

void readAsLaterFrame(std::span<const std::uint8_t> data, FileKind kind, FrameMode mode) {
  const std::string name = "walk001.tga";
  FuzzFile source(data, kind);
  FramePicture picture = open(source);
  TgaHeader plainTemplate;
  plainTemplate.colourMapType = COLOUR_MAP_PRESENT;
  plainTemplate.imageType = PALETTE_IMAGE_TYPE;
  plainTemplate.colourMapLength = COLOUR_MAP_ENTRIES;
  plainTemplate.entrySize = 24;
  plainTemplate.width = FRAME_WIDTH;
  plainTemplate.height = FRAME_HEIGHT;
  plainTemplate.pixelDepth = 8;
  for (const TgaHeader& templateHeader : {plainTemplate, picture.header})
    for (const FrameWarning& warning :
         frameHeaderWarnings(name, picture.header, picture.headerComplete, mode, templateHeader))
      require(warning.text.find(name) != std::string::npos, "a warning names the file");
  checkFrame(data, picture, mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::span<const std::uint8_t> data(bytes, std::min(size, PIPE_INPUT_LIMIT));
  for (FileKind kind : {FileKind::Regular, FileKind::Pipe}) {
    readAsTemplate(data, kind);
    for (FrameMode mode : {FrameMode::Small, FrameMode::Large}) readAsLaterFrame(data, kind, mode);
  }
  return 0;
}
