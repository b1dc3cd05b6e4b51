#include "picture/tga_header.h"

#include "picture/little_endian.h"

namespace {

std::uint8_t byteAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return offset < bytes.size() ? bytes[offset] : 0;
}

std::uint16_t le16At(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(byteAt(bytes, offset) | (byteAt(bytes, offset + 1) << 8));
}

}  // namespace

TgaHeader TgaHeader::decode(std::span<const std::uint8_t> bytes) {
  TgaHeader header;
  header.idLength = byteAt(bytes, 0);
  header.colourMapType = byteAt(bytes, 1);
  header.imageType = byteAt(bytes, 2);
  header.firstEntry = le16At(bytes, 3);
  header.colourMapLength = le16At(bytes, 5);
  header.entrySize = byteAt(bytes, 7);
  header.xOrigin = le16At(bytes, 8);
  header.yOrigin = le16At(bytes, 10);
  header.width = le16At(bytes, 12);
  header.height = le16At(bytes, 14);
  header.pixelDepth = byteAt(bytes, 16);
  header.descriptor = byteAt(bytes, 17);
  return header;
}

std::array<std::uint8_t, TGA_HEADER_BYTES> TgaHeader::encode() const {
  std::array<std::uint8_t, TGA_HEADER_BYTES> bytes{};
  bytes[0] = idLength;
  bytes[1] = colourMapType;
  bytes[2] = imageType;
  putLe16(bytes, 3, firstEntry);
  putLe16(bytes, 5, colourMapLength);
  bytes[7] = entrySize;
  putLe16(bytes, 8, xOrigin);
  putLe16(bytes, 10, yOrigin);
  putLe16(bytes, 12, width);
  putLe16(bytes, 14, height);
  bytes[16] = pixelDepth;
  bytes[17] = descriptor;
  return bytes;
}

std::optional<std::string> headerProblem(const TgaHeader& header) {
  if (header.colourMapType != COLOUR_MAP_PRESENT)
    return "it has no colour map (colour-map type " + std::to_string(header.colourMapType) + ")";
  if (header.entrySize != 24 && header.entrySize != 32)
    return "its colour map has " + std::to_string(header.entrySize) +
           "-bit entries; only 24-bit and 32-bit colour maps are supported";
  if (header.pixelDepth != 8)
    return "it has " + std::to_string(header.pixelDepth) + "-bit pixels, not 8-bit";
  return std::nullopt;
}

std::uint64_t colourMapEntryBytes(const TgaHeader& header) {
  return (static_cast<std::uint64_t>(header.entrySize) + 7) / 8;
}

std::uint64_t pixelDataOffset(const TgaHeader& header) {
  std::uint64_t offset = TGA_HEADER_BYTES + header.idLength;
  if (header.colourMapType != 0) offset += header.colourMapLength * colourMapEntryBytes(header);
  return offset;
}

std::uint64_t declaredFileLength(const TgaHeader& header) {
  return pixelDataOffset(header) + static_cast<std::uint64_t>(header.width) * header.height;
}
