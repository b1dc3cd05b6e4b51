#include "animation/anim_file.h"

#include "system/little_endian.h"

namespace {

constexpr char SIGNATURE[] = "MURVO";
constexpr std::size_t SIGNATURE_BYTES = sizeof SIGNATURE - 1;
constexpr std::uint8_t END_OF_TEXT = 0x1A;  // stops a text dump of the file after the signature

constexpr std::size_t LOOP_FRAMES_OFFSET = 40;
constexpr std::size_t START_FRAMES_OFFSET = 42;
constexpr std::size_t PALETTE_BYTES_OFFSET = 50;

// Palette components are 6-bit: the two lowest bits of an 8-bit component go.
constexpr unsigned COMPONENT_SHIFT = 2;

// The palette and the shifted frames together cover every pixel value once.
static_assert(COLOUR_BASE + PALETTE_COLOURS == COLOUR_MAP_ENTRIES);
// The lengths the file format gives: 772 bytes and 16002 more per frame.
static_assert(animFileLength(0) == 772 && animFileLength(1) == 772 + 16002);

}  // namespace

std::array<std::uint8_t, ANIM_HEADER_BYTES> AnimHeader::encode() const {
  // Bytes 6..39 (two zero bytes and 32 reserved) and 44..49 (three reserved
  // fields) stay zero.
  std::array<std::uint8_t, ANIM_HEADER_BYTES> bytes{};
  for (std::size_t i = 0; i < SIGNATURE_BYTES; ++i)
    bytes[i] = static_cast<std::uint8_t>(SIGNATURE[i]);
  bytes[SIGNATURE_BYTES] = END_OF_TEXT;
  putLe16(bytes, LOOP_FRAMES_OFFSET, loopFrames);
  putLe16(bytes, START_FRAMES_OFFSET, startFrames);
  putLe16(bytes, PALETTE_BYTES_OFFSET, paletteBytes);
  return bytes;
}

AnimHeader AnimHeader::decode(std::span<const std::uint8_t, ANIM_HEADER_BYTES> bytes) {
  AnimHeader header;
  header.loopFrames = le16At(bytes, LOOP_FRAMES_OFFSET);
  header.startFrames = le16At(bytes, START_FRAMES_OFFSET);
  header.paletteBytes = le16At(bytes, PALETTE_BYTES_OFFSET);
  return header;
}

bool hasAnimSignature(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < SIGNATURE_BYTES + 1) return false;
  for (std::size_t i = 0; i < SIGNATURE_BYTES; ++i)
    if (bytes[i] != static_cast<std::uint8_t>(SIGNATURE[i])) return false;
  return bytes[SIGNATURE_BYTES] == END_OF_TEXT;
}

std::vector<std::uint8_t> encodeFrameBytesTable(std::uint16_t frames) {
  std::vector<std::uint8_t> table(static_cast<std::size_t>(frames) * FRAME_BYTES_ENTRY_BYTES);
  for (std::size_t i = 0; i < frames; ++i)
    putLe16(table, i * FRAME_BYTES_ENTRY_BYTES, static_cast<std::uint16_t>(FRAME_BYTES));
  return table;
}

PaletteBlock convertPalette(const ColourMap& colours, bool shift) {
  const std::size_t first = shift ? 0 : COLOUR_BASE;
  PaletteBlock palette{};
  for (std::size_t p = 0; p < PALETTE_COLOURS; ++p) {
    const Colour& colour = colours[first + p];
    palette[3 * p] = static_cast<std::uint8_t>(colour.red >> COMPONENT_SHIFT);
    palette[3 * p + 1] = static_cast<std::uint8_t>(colour.green >> COMPONENT_SHIFT);
    palette[3 * p + 2] = static_cast<std::uint8_t>(colour.blue >> COMPONENT_SHIFT);
  }
  return palette;
}

void shiftFrame(const FrameBlock& raw, FrameBlock& shifted) {
  for (std::size_t i = 0; i < FRAME_BYTES; ++i)
    shifted[i] = static_cast<std::uint8_t>(raw[i] + COLOUR_BASE);
}
